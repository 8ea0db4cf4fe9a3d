// Time from a USER_LIST leaving a sender until the real list window shows all
// of its rows (listener read, model built off the window's thread, one call
// that replaces the rows, one repaint). Runs offscreen, without a server: the
// window listens on a loopback port the system picks.

#include "list_dlg.h"
#include "lobby_state.h"
#include "lobby_templates.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

std::int32_t FreeLoopbackPort()
{
    Socket probe = Socket::CreateTcp();
    probe.SetReuseAddress();
    probe.Bind(LoopbackAddress(0));
    return probe.LocalPort().value_or(0);
}

Bytes ListOf(int count, int firstPort)
{
    std::vector<UserEntry> users;
    for (int i = 0; i < count; ++i)
        users.push_back({u"", u"", u"127.0.0.1", firstPort + i});
    return EncodeUserList(users);
}

double ShowOnce(CListDlg& dlg, QTableView* view, const Bytes& list, int count, int firstPort)
{
    QElapsedTimer timer;
    timer.start();
    std::thread sender([&] {
        Socket s = Socket::CreateTcp();
        if (s.Connect(MakeAddress(SelfInfo.Get().ip, SelfInfo.Get().port)))
            s.SendAll(list);
    });
    const QAbstractItemModel* model = view->model();
    while (model->rowCount() != count || model->index(0, 1).data().toInt() != firstPort)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    dlg.repaint();
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    sender.join();
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const std::int32_t port = FreeLoopbackPort();
    SelfInfo.Set({u"", u"", u"127.0.0.1", port});
    g_loginPort = port;
    CListDlg dlg;
    dlg.show();
    dlg.StartLobbyListener();
    auto* view = dlg.findChild<QTableView*>(ControlName(IDC_USER_LIST));

    std::printf("entries  bytes      best ms   median ms  (7 rounds)\n");
    for (int count : {100, 1000, 10000, 50000}) {
        std::vector<double> times;
        for (int round = 0; round < 7; ++round) {
            // Above 16 bits, so that no entry has the window's own port; every round changes the rows.
            const int firstPort = 70000 + (round % 2);
            const Bytes list = ListOf(count, firstPort);
            times.push_back(ShowOnce(dlg, view, list, count, firstPort));
        }
        std::sort(times.begin(), times.end());
        std::printf("%7d  %9zu  %8.2f  %9.2f\n", count, ListOf(count, 0).size(), times.front(), times[times.size() / 2]);
    }
    return 0;
}
