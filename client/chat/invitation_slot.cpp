/*
 * Counts taken places in one shared atomic; each slot holds a reference to it and lowers it once.
 */
#include "invitation_slot.h"

std::optional<InvitationSlot> InvitationSlots::Take()
{
    int taken = m_taken->load();
    do {
        // A failed exchange reloads taken, so the limit is checked again before the next try.
        if (taken >= m_limit)
            return std::nullopt;
    } while (!m_taken->compare_exchange_weak(taken, taken + 1));
    return InvitationSlot(m_taken);
}

InvitationSlot& InvitationSlot::operator=(InvitationSlot&& other) noexcept
{
    if (this != &other) {
        Release();
        m_taken = std::move(other.m_taken);
    }
    return *this;
}

void InvitationSlot::Release()
{
    if (m_taken)
        m_taken->fetch_sub(1);
    // Dropping the pointer makes a second Release, such as the destructor's, do nothing.
    m_taken.reset();
}
