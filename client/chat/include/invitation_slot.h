#pragma once
// Chat invitations that have opened a window but not yet reached their
// inviter. A flood of invitations must not open a window each: only so many
// may wait at once, and the rest are refused.

#include <atomic>
#include <memory>
#include <optional>

constexpr int MAX_PENDING_INVITATIONS = 10;

class InvitationSlot;

// The places of one lobby listener. Slots may outlive it (their windows
// do): they share the count.
class InvitationSlots {
public:
    // A slot, or nullopt when MAX_PENDING_INVITATIONS are taken. Any thread.
    std::optional<InvitationSlot> Take();
    int Taken() const { return m_taken->load(); }

private:
    std::shared_ptr<std::atomic<int>> m_taken = std::make_shared<std::atomic<int>>(0);
};

// One waiting invitation; given back when destroyed (the invited chat has
// reached its inviter, given up, or its window is gone).
class InvitationSlot {
public:
    InvitationSlot() = default; // holds nothing
    ~InvitationSlot() { Release(); }
    InvitationSlot(InvitationSlot&& other) noexcept = default;
    InvitationSlot& operator=(InvitationSlot&& other) noexcept;
    InvitationSlot(const InvitationSlot&) = delete;
    InvitationSlot& operator=(const InvitationSlot&) = delete;

    void Release();

private:
    friend class InvitationSlots;
    explicit InvitationSlot(std::shared_ptr<std::atomic<int>> taken) : m_taken(std::move(taken)) {}
    std::shared_ptr<std::atomic<int>> m_taken; // null once given back
};
