/*
 * Routes message boxes, questions and socket errors to one replaceable presenter, which shows Qt
 * windows unless another is set. Messages go through Present: a widget box raised on a worker is
 * posted to the window thread, while a presenter without widgets runs at once on the calling
 * thread. Questions skip that hand-over and run where they are asked. A fatal box ends the process
 * from the same closure that shows it, so the exit can't overtake the message.
 */
#include "message_box.h"

#include "post_to_thread.h"
#include "socket.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTextStream>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

class WidgetPresenter : public MessagePresenter {
public:
    void Present(const BoxRequest& box) override
    {
        QMessageBox m(box.icon == BoxIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                      box.caption, box.text, QMessageBox::Ok);
        // No stay-on-top: a box without owner is transient for the whole
        // program, so the window manager keeps it above the program's windows
        // and talk panels, not above other programs.
        m.exec();
    }
    // Enter answers Yes; Escape or closing the window answers No.
    bool Ask(const BoxRequest& box) override
    {
        QMessageBox m(QMessageBox::Question, box.caption, box.text, QMessageBox::Yes | QMessageBox::No);
        m.setDefaultButton(QMessageBox::Yes);
        m.setEscapeButton(QMessageBox::No);
        return m.exec() == QMessageBox::Yes;
    }
    bool ShowsWidgets() const override { return true; }
};

class FileLogPresenter : public MessagePresenter {
public:
    explicit FileLogPresenter(QString path) : m_path(std::move(path)) {}
    void Present(const BoxRequest& box) override
    {
        // One write at a time, so lines from different threads can't mix. The file is opened anew
        // for each box, and a box is dropped if that fails.
        std::lock_guard lock(m_mutex);
        QFile file(m_path);
        if (file.open(QIODevice::Append | QIODevice::Text)) {
            QTextStream(&file) << box.caption << '\t' << box.text << '\n';
        }
    }

private:
    std::mutex m_mutex;
    QString m_path;
};

// Guards the pointer only, not the calls made through it: a presenter used from several threads
// needs its own lock.
std::mutex g_presenterMutex;
std::shared_ptr<MessagePresenter> g_presenter = std::make_shared<WidgetPresenter>();

} // namespace

void RecordingPresenter::Present(const BoxRequest& box)
{
    std::lock_guard lock(m_mutex);
    m_boxes.push_back(box);
}

bool RecordingPresenter::Ask(const BoxRequest& box)
{
    std::lock_guard lock(m_mutex);
    m_boxes.push_back(box);
    return m_answer;
}

void RecordingPresenter::SetAnswer(bool yes)
{
    std::lock_guard lock(m_mutex);
    m_answer = yes;
}

std::vector<BoxRequest> RecordingPresenter::Boxes() const
{
    std::lock_guard lock(m_mutex);
    return m_boxes;
}

int RecordingPresenter::Count(const QString& caption) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_boxes.begin(), m_boxes.end(),
                                          [&](const BoxRequest& b) { return b.caption == caption; }));
}

void RecordingPresenter::Clear()
{
    std::lock_guard lock(m_mutex);
    m_boxes.clear();
}

void SetMessagePresenter(std::shared_ptr<MessagePresenter> presenter)
{
    std::lock_guard lock(g_presenterMutex);
    g_presenter = std::move(presenter);
}

// The returned share keeps the presenter alive for its caller even if SetMessagePresenter swaps it
// meanwhile.
std::shared_ptr<MessagePresenter> CurrentMessagePresenter()
{
    std::lock_guard lock(g_presenterMutex);
    return g_presenter;
}

void InstallPresenterFromEnvironment()
{
    const QString path = qEnvironmentVariable("BOX_LOG_FILE");
    if (!path.isEmpty())
        SetMessagePresenter(std::make_shared<FileLogPresenter>(path));
}

namespace {

bool OnGuiThread(const QCoreApplication* app)
{
    return app->thread() == QThread::currentThread();
}

void Present(const BoxRequest& box, bool fatal)
{
    auto presenter = CurrentMessagePresenter();
    QCoreApplication* app = QCoreApplication::instance();
    // Captures by value, because a posted box is shown after this call has returned and the
    // caller's request is gone.
    const auto show = [presenter, box, fatal] {
        presenter->Present(box);
        if (fatal) {
            // _exit flushes no stdio buffers and runs no destructors, so pending output is written
            // first. A parent process sees status 255, the low eight bits of -1.
            std::fflush(nullptr);
            _exit(-1);
        }
    };
    if (!app || !presenter->ShowsWidgets() || OnGuiThread(app))
        show();
    else
        // A worker hands the box over and goes on: it never waits for the window thread.
        PostToWindowThread(app, show);
}

BoxRequest SocketErrorBox(const char* caption, int error)
{
    return {QString::fromUtf8(caption), QString::fromStdString(SocketErrorText(error)), BoxIcon::Error};
}

} // namespace

void ShowMessageBox(const QString& caption, const QString& text, BoxIcon icon)
{
    Present({caption, text, icon}, false);
}

// The answer is needed at once, so nothing is posted: with a widget presenter this must be called
// on the window thread.
bool AskQuestion(const QString& caption, const QString& text)
{
    return CurrentMessagePresenter()->Ask({caption, text, BoxIcon::Question});
}

void ShowSocketError(const char* caption)
{
    // Read before anything else runs, as a later system call on this thread could overwrite it.
    ShowSocketError(caption, LastSocketError());
}

void ShowSocketError(const char* caption, int error)
{
    Present(SocketErrorBox(caption, error), false);
}

// A worker is parked until the posted box ends the process, so none of its caller's code runs
// after the failure.
void FatalSocketError(const char* caption)
{
    Present(SocketErrorBox(caption, LastSocketError()), true);
    // Only a worker gets here: the window thread ends the process after the box.
    for (;;)
        QThread::sleep(3600);
}

// Unlike FatalSocketError this returns to a worker, which runs on until the box is closed.
void PostFatalSocketError(const char* caption)
{
    Present(SocketErrorBox(caption, LastSocketError()), true);
}
