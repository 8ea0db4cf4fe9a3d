#include "test_support.h"

#include <QCoreApplication>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QThread>
#include <gtest/gtest.h>

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

ScopedBoxRecorder::ScopedBoxRecorder()
    : m_previous(CurrentMessagePresenter()), m_recorder(std::make_shared<RecordingPresenter>())
{
    SetMessagePresenter(m_recorder);
}

ScopedBoxRecorder::~ScopedBoxRecorder()
{
    SetMessagePresenter(m_previous);
}

Socket ListenOnLoopback(std::uint16_t port)
{
    Socket s = Socket::CreateTcp();
    s.SetReuseAddress();
    EXPECT_TRUE(s.Bind(LoopbackAddress(port))) << SocketErrorText(LastSocketError());
    EXPECT_TRUE(s.Listen());
    return s;
}

Socket ConnectToLoopback(std::uint16_t port)
{
    Socket s = Socket::CreateTcp();
    EXPECT_TRUE(s.Connect(LoopbackAddress(port), std::chrono::seconds(2)))
        << SocketErrorText(LastSocketError());
    return s;
}

QStringList FamiliesDrawing(const QFont& font, const QString& text)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun& run : layout.glyphRuns())
        if (const QString family = run.rawFont().familyName(); !families.contains(family))
            families << family;
    return families;
}
