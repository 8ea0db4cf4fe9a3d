#include "invitation_slot.h"

namespace {
std::atomic<int> g_taken{0};
}

std::optional<InvitationSlot> InvitationSlot::Take()
{
    int taken = g_taken.load();
    do {
        if (taken >= MAX_PENDING_INVITATIONS)
            return std::nullopt;
    } while (!g_taken.compare_exchange_weak(taken, taken + 1));
    return InvitationSlot(true);
}

int InvitationSlot::Taken()
{
    return g_taken.load();
}

InvitationSlot& InvitationSlot::operator=(InvitationSlot&& other) noexcept
{
    if (this != &other) {
        Release();
        m_held = other.m_held;
        other.m_held = false;
    }
    return *this;
}

void InvitationSlot::Release()
{
    if (m_held)
        g_taken.fetch_sub(1);
    m_held = false;
}
