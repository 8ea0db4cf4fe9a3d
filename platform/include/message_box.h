#pragma once
// Every message box of both programs goes through one presenter: the real one
// shows a modal box on the GUI thread; tests put a recorder in its place so
// that nothing ever waits on a box nobody will close.

#include <QString>
#include <memory>
#include <mutex>
#include <vector>

enum class BoxIcon { Information, Error, Question };

struct BoxRequest {
    QString caption;
    QString text;
    BoxIcon icon = BoxIcon::Information;
};

class MessagePresenter {
public:
    virtual ~MessagePresenter() = default;
    // Returns when the user has closed the box.
    virtual void Present(const BoxRequest& box) = 0;
    // A question with the buttons Yes (the default, taken by Enter) and No
    // (taken by Esc); true for Yes. Presenters that show nothing take the
    // default answer.
    virtual bool Ask(const BoxRequest& box)
    {
        Present(box);
        return true;
    }
    // Presenters that show widgets are called on the GUI thread; others on the caller's.
    virtual bool ShowsWidgets() const { return false; }
};

// Keeps every box it is given; thread-safe.
class RecordingPresenter : public MessagePresenter {
public:
    void Present(const BoxRequest& box) override;
    // Records the question like a box and gives the answer set last (Yes at first).
    bool Ask(const BoxRequest& box) override;
    void SetAnswer(bool yes);
    std::vector<BoxRequest> Boxes() const;
    int Count(const QString& caption) const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<BoxRequest> m_boxes;
    bool m_answer = true;
};

void SetMessagePresenter(std::shared_ptr<MessagePresenter> presenter);
std::shared_ptr<MessagePresenter> CurrentMessagePresenter();

// When the environment variable BOX_LOG_FILE names a file, every box is
// appended to it as one line "caption<TAB>text" instead of being shown.
// Used by the tests that drive the programs as processes.
void InstallPresenterFromEnvironment();

// Callable from any thread. On the GUI thread it returns when the box is closed;
// a worker thread hands the box to the GUI thread and returns at once.
void ShowMessageBox(const QString& caption, const QString& text, BoxIcon icon = BoxIcon::Information);

// A yes/no question through the presenter, on the GUI thread; true for Yes.
// Logged to BOX_LOG_FILE like any box, where it takes the default answer, Yes.
bool AskQuestion(const QString& caption, const QString& text);

// Error box with no owner: the system's text for this thread's last socket
// error (or the given error number), captioned with the failed call.
void ShowSocketError(const char* caption);
void ShowSocketError(const char* caption, int error);

// The same box, then the process ends with exit code -1. For the GUI thread.
[[noreturn]] void FatalSocketError(const char* caption);
// For workers: hands the box to the GUI thread, which ends the process after
// it; returns at once, and the worker then ends its job.
void PostFatalSocketError(const char* caption);
