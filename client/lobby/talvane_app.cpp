#include "talvane_app.h"

#include "app_folders.h"
#include "chat_lines.h"
#include "client_settings.h"
#include "list_dlg.h"
#include "talvane_dlg.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSettings>
#include <QTimer>

namespace {

Q_LOGGING_CATEGORY(lcFolders, "talvane.folders", QtInfoMsg)

} // namespace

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

QStringList MoveOldClientFiles()
{
    const QString app = QCoreApplication::applicationName();
    const QList<OldPlace> places{
        {QSettings(QSettings::UserScope, OLD_ORGANISATION_NAME, app).fileName(), QSettings().fileName()},
        {OldProgramDataFolder(app), ProgramDataFolder(app)},
    };
    const QStringList lines = MoveReport(places, MoveOldPlaces(places));
    for (const QString& line : lines)
        qCInfo(lcFolders).noquote() << line;
    return lines;
}

bool CTalvaneApp::InitInstance(const QStringList& arguments)
{
    // Settings in ~/.config/Talvane/Talvane.conf: the folder is named after the program.
    QCoreApplication::setOrganizationName(QStringLiteral("Talvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Talvane"));
    MoveOldClientFiles();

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
