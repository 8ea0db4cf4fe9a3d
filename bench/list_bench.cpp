// Time from a USER_LIST leaving a sender until the real list window shows all
// of its rows (listener read, model built off the window's thread, one call
// that replaces the rows, one repaint). Runs offscreen, against a stand-in
// server on a loopback port the system picks, which answers the window's
// LOGIN with the port it came from.

#include "list_dlg.h"
#include "server_address.h"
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

// Answers one LOGIN with the port the request came from, as the server does.
class LoginAnswerer {
public:
    LoginAnswerer()
    {
        m_listen.Bind(LoopbackAddress(0));
        m_listen.Listen();
        m_thread = std::thread([this] {
            Socket c = m_listen.Accept();
            std::uint8_t request[LOGIN_BYTES];
            if (c.RecvAll(request, sizeof request) == RecvStatus::Complete)
                c.SendAll(EncodeLoginReply(c.PeerPort().value_or(0)));
        });
    }
    ~LoginAnswerer() { m_thread.join(); }
    std::uint16_t Port() const { return m_listen.LocalPort().value_or(0); }

private:
    Socket m_listen = Socket::CreateTcp();
    std::thread m_thread;
};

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
        const UserEntry& self = dlg.Session().Self();
        if (s.Connect(MakeAddress(self.ip, self.port)))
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

    LoginAnswerer server;
    QString error;
    CListDlg dlg(*ChooseServer(QStringLiteral("127.0.0.1:%1").arg(server.Port()), &error));
    dlg.OnInitDialog();
    while (!dlg.Session().LoggedIn())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    auto* view = dlg.findChild<QTableView*>(QStringLiteral("userList"));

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
