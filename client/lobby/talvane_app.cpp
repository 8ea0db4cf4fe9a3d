#include "talvane_app.h"

#include "app_folders.h"
#include "chat_lines.h"
#include "client_settings.h"
#include "list_dlg.h"
#include "talvane_dlg.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QSettings>
#include <QTimer>

namespace {

Q_LOGGING_CATEGORY(lcFolders, "talvane.folders", QtInfoMsg)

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
    // The menu entry's id, so that a desktop matches the windows to it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.talvane.talvane"));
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
