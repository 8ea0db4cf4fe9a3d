#pragma once
// Helpers shared by the tests: waiting on conditions with a bound, and a
// presenter that records message boxes instead of showing them.

#include "message_box.h"
#include "socket.h"

#include <QFont>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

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
