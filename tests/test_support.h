#pragma once
// Helpers shared by the tests: waiting on conditions with a bound, a
// presenter that records message boxes instead of showing them, loopback
// ports and pieces of byte strings.

#include "message_box.h"
#include "socket.h"

#include "wire.h"
#include <QFont>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Processes events until pred() holds or the timeout passes; returns pred().
bool WaitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Installs a RecordingPresenter for the lifetime of the object.
class ScopedBoxRecorder {
public:
    ScopedBoxRecorder();
    ~ScopedBoxRecorder();
    RecordingPresenter& operator*() { return *m_recorder; }
    RecordingPresenter* operator->() { return m_recorder.get(); }

private:
    std::shared_ptr<MessagePresenter> m_previous;
    std::shared_ptr<RecordingPresenter> m_recorder;
};

// The families whose glyphs draw the text in this font, in order of use: more
// than one means font fallback mixed families in the line.
QStringList FamiliesDrawing(const QFont& font, const QString& text);

// A loopback listener on a port the system picks (or the given one).
Socket ListenOnLoopback(std::uint16_t port = 0);
Socket ConnectToLoopback(std::uint16_t port);
// The same from another loopback address, which stands for another machine:
// this machine's own connections leave from 127.0.0.1.
constexpr const char* OTHER_MACHINE = "127.0.0.2";
Socket ConnectToLoopbackFrom(const char* source, std::uint16_t port);

// A loopback port the system picked and let go again: nothing listens there.
std::uint16_t FreePort();
// A loopback listener on the port, if it can be had.
std::optional<Socket> TryListen(std::uint16_t port);
// A port that nothing uses right now, outside the ephemeral range.
std::uint16_t FreeLoopbackPort();

// The process's open descriptors, counted in /proc/self/fd.
int OpenDescriptors();

// Sets the soft limit on descriptors while it lives (capped at the hard one).
class ScopedDescriptorLimit {
public:
    explicit ScopedDescriptorLimit(std::size_t soft);
    ~ScopedDescriptorLimit();
    ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
    ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;
    std::size_t Hard() const { return m_hard; }

private:
    std::size_t m_before = 0;
    std::size_t m_hard = 0;
};

// The first n bytes.
Bytes Prefix(const Bytes& bytes, std::size_t n);
// n bytes from at.
Bytes Slice(const Bytes& bytes, std::size_t at, std::size_t n);
