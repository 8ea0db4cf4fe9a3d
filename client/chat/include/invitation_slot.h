#pragma once
// Chat invitations that have opened a window but not yet reached their
// inviter. A flood of invitations must not open a window each: only so many
// may wait at once, and the rest are refused.

#include <atomic>
#include <optional>

constexpr int MAX_PENDING_INVITATIONS = 10;

// One waiting invitation; given back when destroyed (the invited chat has
// reached its inviter, given up, or its window is gone).
class InvitationSlot {
public:
    // A slot, or nullopt when MAX_PENDING_INVITATIONS are taken.
    static std::optional<InvitationSlot> Take();
    static int Taken();

    InvitationSlot() = default; // holds nothing
    ~InvitationSlot() { Release(); }
    InvitationSlot(InvitationSlot&& other) noexcept : m_held(other.m_held) { other.m_held = false; }
    InvitationSlot& operator=(InvitationSlot&& other) noexcept;
    InvitationSlot(const InvitationSlot&) = delete;
    InvitationSlot& operator=(const InvitationSlot&) = delete;

    void Release();

private:
    explicit InvitationSlot(bool held) : m_held(held) {}
    bool m_held = false;
};
