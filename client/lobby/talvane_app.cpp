#include "talvane_app.h"

#include "chat_lines.h"
#include "client_settings.h"
#include "list_dlg.h"
#include "talvane_dlg.h"
#include "termination.h"

#include <QCoreApplication>
#include <QTimer>

QString ServerArgument(const QStringList& arguments)
{
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--server") && i + 1 < arguments.size())
            return arguments[i + 1];
        if (arguments[i].startsWith(QStringLiteral("--server=")))
            return arguments[i].section(u'=', 1);
    }
    return {};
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
