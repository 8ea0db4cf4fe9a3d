#include "termination.h"

#include "list_dlg.h"
#include "talvane_dlg.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};
std::atomic<int> g_signalCount{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

void OnSignal(int signal)
{
    // A second signal does not wait for a close that is held up (a box, say).
    if (g_signalCount.fetch_add(1) > 0)
        _exit(128 + signal);
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

void CloseLobbyWindows()
{
    char drained[16];
    while (::read(g_signalPipe[0], drained, sizeof drained) > 0) {
    }
    // An open box or file dialog runs a loop of its own on top of the
    // lobby's: end those first, or the lobby would wait for someone to
    // close them. A fatal box that closes ends the process as it would.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog->isVisible() && dialog->isModal() && !qobject_cast<CTalvaneDlg*>(w))
            dialog->reject();
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible())
            continue;
        // A signal never asks: the list window logs out and ends, and a close
        // question that is up goes away unanswered.
        if (auto* list = qobject_cast<CListDlg*>(w)) {
            const bool asking = list->Asking();
            list->EndWithoutAsking();
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && asking)
                box->done(QMessageBox::No);
        }
        else if (qobject_cast<CTalvaneDlg*>(w))
            w->close();
    }
}

} // namespace

bool TerminationRequested()
{
    return g_signalCount.load() > 0;
}

void CloseLobbyOnTermination()
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { CloseLobbyWindows(); });
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}
