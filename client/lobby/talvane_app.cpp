#include "talvane_app.h"

#include "chat_lines.h"
#include "client_settings.h"
#include "list_dlg.h"
#include "talvane_dlg.h"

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
    // The dialog is accepted once the server has answered LOGIN; a server
    // that cannot be reached keeps it up, fields as typed.
    if (dlg.exec() != QDialog::Accepted)
        return false;
    ClientSettings::SetLastServer(dlg.ServerText().trimmed());
    ClientSettings::SetLastId(dlg.IdText());
    CListDlg list(dlg.TakeSession());
    list.DoModal();
    if (list.LogoutFailed())
        m_nExitCode = EXIT_LOGOUT_FAILED;
    return false;
}
