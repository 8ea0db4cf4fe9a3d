#pragma once
// The user-list push, off the window's thread: one thread drives non-blocking
// connections on one epoll loop, several destinations at once, each with its
// own time limits (connect, then the whole send).
//
// Pushes fold per registry row: a row gets at most one connection at a time,
// and while one is under way or waiting, newer registries only mark the row
// as due again. A connection takes the newest registry when it starts
// sending, so every row ends with the latest list, each list whole on a
// connection of its own.
//
// The thread is a std::jthread whose stop request wakes its epoll loop
// through the same eventfd that new registries use. It never touches the window: outcomes come back as one queued
// signal per loop turn, and the document decides what they mean.

#include "user_registry.h"

#include <QObject>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct PushOutcome {
    enum class Result {
        Delivered,
        Refused, // nothing listens on the destination's port
        TimedOut,
        Failed, // any other error on the way
        NoDescriptor, // socket() found the process out of descriptors; the row waits
    };
    std::uint64_t key = 0;
    Result result = Result::Delivered;
    const char* caption = ""; // the failed call: "socket()", "connect()", "send()"
    int error = 0;
    std::u16string ip;
    std::int32_t port = 0;
};

struct PushLimits {
    std::chrono::milliseconds connect{2000};
    std::chrono::milliseconds send{5000}; // the whole list, from its first byte
};

class CListPusher : public QObject {
    Q_OBJECT
public:
    explicit CListPusher(QObject* parent = nullptr);
    // Stops the thread; lists not yet started are dropped, connections closed.
    ~CListPusher() override;

    // Every row of the snapshot gets this registry, or a newer one; rows no
    // longer in it get nothing more.
    void Push(std::shared_ptr<const RegistrySnapshot> snapshot);
    void SetLimits(PushLimits limits);
    // True when no list is waiting or under way.
    bool Idle() const;

signals:
    void Finished(const std::vector<PushOutcome>& outcomes);

private:
    friend class PushLoop;
    // What the window's thread hands to the push thread; under m_mutex.
    struct Shared {
        std::shared_ptr<const RegistrySnapshot> latest;
        std::uint64_t nPushes = 0;
        PushLimits limits;
        bool bIdle = true;
    };

    void Wake();
    void Report(std::vector<PushOutcome> outcomes);

    mutable std::mutex m_mutex;
    Shared m_shared;
    int m_wakeFd = -1;
    std::unique_ptr<class PushLoop> m_pLoop;
    std::jthread m_thread;
};
