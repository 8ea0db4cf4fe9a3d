#include "talvane_app.h"

#include "chat_lines.h"
#include "client_settings.h"
#include "list_dlg.h"
#include "talvane_dlg.h"
#include "termination.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

namespace {

const QString SERVER_OPTION = QStringLiteral("server");

} // namespace

void AddCommandLineOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral("메신저 클라이언트"));
    parser.addOption({SERVER_OPTION, QStringLiteral("로그인할 서버 (주소 또는 호스트 이름, :포트 선택)"),
                      QStringLiteral("HOST[:PORT]")});
    parser.addHelpOption();
    parser.addVersionOption();
}

QString ServerArgument(const QStringList& arguments)
{
    QCommandLineParser parser;
    AddCommandLineOptions(parser);
    // parse() and not process(): an option the program does not know is
    // passed over, and --server without a value names no server.
    parser.parse(QStringList{QStringLiteral("Talvane")} + arguments);
    return parser.value(SERVER_OPTION);
}

bool CTalvaneApp::InitInstance(const QStringList& arguments)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
    QCoreApplication::setApplicationName(QStringLiteral("Talvane"));

    CTalvaneDlg dlg;
    dlg.SetIdText(ClientSettings::LastId());
    const QString server = ServerArgument(arguments);
    dlg.SetServerText(server.isEmpty() ? ClientSettings::LastServer() : server);
    // Test hook: TALVANE_AUTO_LOGIN presses OK once, as soon as the dialog runs.
    if (qEnvironmentVariableIsSet("TALVANE_AUTO_LOGIN"))
        QTimer::singleShot(0, &dlg, &QDialog::accept);
    // A server that cannot be reached brings the dialog back, fields as typed.
    while (dlg.exec() == QDialog::Accepted) {
        SetOwnChatName(dlg.IdText());
        CListDlg list(dlg.Server());
        if (list.DoModal() == CListDlg::SERVER_NOT_REACHED) {
            // A signal while the box was up ends the program instead.
            if (TerminationRequested())
                break;
            continue;
        }
        ClientSettings::SetLastServer(dlg.ServerText().trimmed());
        ClientSettings::SetLastId(dlg.IdText());
        break;
    }
    return false;
}
