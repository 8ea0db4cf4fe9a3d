#pragma once
// Chat invitations that have opened a window but not yet reached their
// inviter. A flood of invitations must not open a window each: only so many
// may wait at once, and the rest are refused.

#include <atomic>
#include <memory>
#include <optional>

constexpr int MAX_PENDING_INVITATIONS = 10;
// Invited chats open at once, waiting or connected: each holds a window, a
// worker and sockets.
constexpr int MAX_INVITED_CHATS = 64;

class InvitationSlot;

// The places of one lobby listener. Slots may outlive it (their windows
// do): they share the count.
class InvitationSlots {
public:
    explicit InvitationSlots(int limit = MAX_PENDING_INVITATIONS) : m_limit(limit) {}
    // A slot, or nullopt when limit are taken. Any thread.
    std::optional<InvitationSlot> Take();
    int Taken() const { return m_taken->load(); }

private:
    const int m_limit;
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

// What an invited window holds: its place among the invitations that wait
// for their inviter, given back once it is reached, and its place among the
// invited chats, given back when the chat ends.
struct InvitedPlaces {
    InvitationSlot waiting;
    InvitationSlot chat;
};
