#include "quenrow_app.h"

#include "about_dlg.h"
#include "accounts_dlg.h"
#include "app_folders.h"
#include "descriptor_limit.h"
#include "login_address.h"
#include "main_frame.h"
#include "message_box.h"
#include "net_address.h"
#include "quenrow_doc.h"
#include "quenrow_view.h"
#include "qt_translations.h"
#include "resource.h"
#include "server_icon.h"
#include "state_store.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

namespace {

const QString kRecentGroup = QStringLiteral("RecentFiles");
// Beside Accounts/AccountsOnly in the settings file; written with its default
// when missing, so that it can be found there.
const QString kRowsPerSourceKey = QStringLiteral("Lobby/RowsPerAddress");

// The organisation stays STR_SETTINGS_KEY; the file is named after the program.
QSettings AppSettings()
{
    return QSettings(QSettings::UserScope, STR_APP_TITLE, STR_APP_TITLE);
}

// Settings and registry of older builds, from the old organisation's folders.
// The registry only when it is kept in the server's own data folder.
QList<OldPlace> OldPlaces()
{
    QList<OldPlace> places{{QSettings(QSettings::UserScope, OLD_ORGANISATION_NAME, STR_APP_TITLE).fileName(),
                            ServerSettingsFile()}};
    if (qEnvironmentVariableIsEmpty("QUENROW_STATE_DIR"))
        places.append({OldProgramDataFolder(STR_APP_TITLE), ProgramDataFolder(STR_APP_TITLE)});
    return places;
}

} // namespace

QString ServerSettingsFile()
{
    return AppSettings().fileName();
}

CQuenrowApp::CQuenrowApp(std::uint16_t nLobbyPort) : m_nLobbyPort(nLobbyPort)
{
}

CQuenrowApp::~CQuenrowApp() = default;

bool CQuenrowApp::InitInstance(const QStringList& arguments)
{
    QCoreApplication::setOrganizationName(STR_SETTINGS_KEY);
    QCoreApplication::setApplicationName(STR_APP_TITLE);
    // Before anything reads them; said in the log pane once it exists.
    const QList<OldPlace> places = OldPlaces();
    const QStringList moved = MoveReport(places, MoveOldPlaces(places));
    // The program's icon, the window's and the About box's: the installed one.
    // Before any descriptor is open: every connection of a crowd needs one.
    const DescriptorLimit descriptors = RaiseDescriptorLimit();
    QApplication::setWindowIcon(ServerIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("org.talvane.quenrow"));
    // Qt's own buttons and dialogs (Yes/No, Save As) in the user's language,
    // Korean when the system names none, as the rest of the window is.
    InstallQtTranslations();
    LoadStdProfileSettings();

    m_pMainFrame = std::make_unique<CMainFrame>();
    m_pDoc = std::make_unique<CQuenrowDoc>(m_nLobbyPort);
    m_pMainFrame->View()->SetRegistry(m_pDoc->Registry());
    connect(m_pDoc.get(), &CQuenrowDoc::Logged, m_pMainFrame.get(), &CMainFrame::AppendLog);
    connect(m_pDoc.get(), &CQuenrowDoc::accountsStateChanged, m_pMainFrame.get(),
            [this] { m_pMainFrame->SetAccountsDamaged(m_pDoc->AccountsDamaged()); });
    for (const QString& line : moved)
        m_pDoc->Log(line);
    if (descriptors.error != 0)
        m_pDoc->Log(QStringLiteral("디스크립터 한도를 %1개로 올리지 못해 %2개로 받습니다 (끝나지 않은 연결은 %3개까지): %4")
                        .arg(descriptors.hard)
                        .arg(descriptors.soft)
                        .arg(m_pDoc->PendingLimit())
                        .arg(QString::fromStdString(SocketErrorText(descriptors.error))));
    ConnectCommands();
    m_pMainFrame->SetRecentFiles(m_recentFiles);

    // The lobby port is served whether or not a file was named.
    if (!m_pDoc->OnNewDocument())
        return false;
    m_pMainFrame->SetListenText(ListeningText(LocalIPv4Addresses(), m_pDoc->ListenPort()));
    // The clients of a server that ended without telling them are listed again.
    m_pDoc->OpenStateStore(StateFolder());
    m_pDoc->OpenAccountStore(StateFolder());
    const bool bAccountsOnly = AppSettings().value(STR_ACCOUNTS_ONLY_KEY, false).toBool();
    m_pDoc->SetAccountsOnly(bAccountsOnly);
    m_pMainFrame->Action(CMD_ACCOUNTS_ONLY)->setChecked(bAccountsOnly);
    const bool allowSignUp = AppSettings().value(STR_ALLOW_SIGN_UP_KEY, false).toBool();
    m_pDoc->SetSignUpAllowed(allowSignUp);
    m_pMainFrame->Action(CMD_ALLOW_SIGN_UP)->setChecked(allowSignUp);
    {
        // Written out, so that the operator finds the setting to change.
        QSettings settings = AppSettings();
        if (!settings.contains(STR_MAX_ACCOUNTS_KEY))
            settings.setValue(STR_MAX_ACCOUNTS_KEY, MAX_ACCOUNTS);
        bool valid = false;
        const int maxAccounts = settings.value(STR_MAX_ACCOUNTS_KEY).toInt(&valid);
        m_pDoc->SetMaxAccounts(valid && maxAccounts >= 0 ? maxAccounts : MAX_ACCOUNTS);
    }
    ApplyRowsPerSource();
    if (!arguments.isEmpty())
        OpenDocumentFile(arguments.first());
    m_pMainFrame->View()->OnInitialUpdate();

    // 520 x 600 is the whole window, its frame included (as far as the
    // window system has told us the frame by now).
    // Placed before it is shown too, so that a window manager takes the
    // position as asked for instead of placing the window itself.
    m_pMainFrame->move(0, 0);
    m_pMainFrame->resize(520, 600);
    m_pMainFrame->show();
    const QSize frame = m_pMainFrame->frameGeometry().size() - m_pMainFrame->geometry().size();
    m_pMainFrame->move(0, 0);
    m_pMainFrame->resize(QSize(520, 600) - frame);
    m_pMainFrame->update();
    return true;
}

void CQuenrowApp::ConnectCommands()
{
    CMainFrame* frame = m_pMainFrame.get();
    const std::pair<int, void (CQuenrowApp::*)()> handlers[] = {
        {CMD_FILE_NEW, &CQuenrowApp::OnFileNew},       {CMD_FILE_OPEN, &CQuenrowApp::OnFileOpen},
        {CMD_FILE_SAVE, &CQuenrowApp::OnFileSave},     {CMD_FILE_SAVE_AS, &CQuenrowApp::OnFileSaveAs},
        {CMD_APP_ABOUT, &CQuenrowApp::OnAppAbout},
    };
    for (const auto& [id, handler] : handlers)
        connect(frame->Action(id), &QAction::triggered, this, handler);
    connect(frame->Action(CMD_APP_EXIT), &QAction::triggered, frame, &QWidget::close);
    connect(frame->Action(CMD_ACCOUNT_LIST), &QAction::triggered, this, &CQuenrowApp::OnAccountList);
    // The menu entry is the choice itself: no box that Enter could answer.
    connect(frame->Action(CMD_ACCOUNTS_RESTORE), &QAction::triggered, this, [this] { m_pDoc->RestoreAccounts(); });
    connect(frame->Action(CMD_ACCOUNTS_START_EMPTY), &QAction::triggered, this, [this] { m_pDoc->StartAccountsEmpty(); });
    connect(frame->Action(CMD_ACCOUNTS_ONLY), &QAction::toggled, this, [this](bool bOnly) {
        m_pDoc->SetAccountsOnly(bOnly);
        AppSettings().setValue(STR_ACCOUNTS_ONLY_KEY, bOnly);
    });
    connect(frame->Action(CMD_ALLOW_SIGN_UP), &QAction::toggled, this, [this](bool allowed) {
        m_pDoc->SetSignUpAllowed(allowed);
        AppSettings().setValue(STR_ALLOW_SIGN_UP_KEY, allowed);
    });
    // Closing the window ends the server: those online lose their lobby.
    frame->SetCloseQuestion([this] {
        return m_pDoc->UserCount() == 0 || AskQuestion(STR_APP_TITLE, STR_CLOSE_WITH_USERS);
    });
    connect(frame, &CMainFrame::RecentFileChosen, this, &CQuenrowApp::OpenDocumentFile);
}

void CQuenrowApp::ApplyRowsPerSource()
{
    QSettings settings = AppSettings();
    const QVariant value = settings.value(kRowsPerSourceKey);
    bool bNumber = false;
    const int rows = value.toInt(&bNumber);
    if (!value.isValid())
        settings.setValue(kRowsPerSourceKey, DEFAULT_ROWS_PER_SOURCE);
    else if (!bNumber || rows < 1)
        m_pDoc->Log(QStringLiteral("설정 %1 의 값 \"%2\" 을(를) 쓸 수 없어 %3 (으)로 합니다")
                        .arg(kRowsPerSourceKey, value.toString())
                        .arg(DEFAULT_ROWS_PER_SOURCE));
    m_pDoc->SetRowsPerSource(bNumber && rows >= 1 ? rows : DEFAULT_ROWS_PER_SOURCE);
}

void CQuenrowApp::OnFileNew()
{
    // The port stays served, the registry as it is, the table four columns wide.
    if (!m_pDoc->OnNewDocument())
        return;
    m_strPathName.clear();
    m_pMainFrame->View()->OnInitialUpdate();
}

void CQuenrowApp::OnFileOpen()
{
    const QString path = PromptFileName(true);
    if (!path.isEmpty())
        OpenDocumentFile(path);
}

bool CQuenrowApp::OpenDocumentFile(const QString& strPathName)
{
    // The saved form is empty: nothing is read and the registry stays.
    if (!QFileInfo(strPathName).isReadable()) {
        ShowMessageBox(STR_APP_TITLE, QStringLiteral("Cannot open %1.").arg(strPathName), BoxIcon::Error);
        m_recentFiles.removeAll(strPathName);
        SaveRecentFiles();
        return false;
    }
    m_strPathName = strPathName;
    AddToRecentFileList(strPathName);
    m_pMainFrame->View()->OnInitialUpdate();
    return true;
}

void CQuenrowApp::OnFileSave()
{
    if (m_strPathName.isEmpty())
        OnFileSaveAs();
    else
        DoSave(m_strPathName);
}

void CQuenrowApp::OnFileSaveAs()
{
    const QString path = PromptFileName(false);
    if (!path.isEmpty())
        DoSave(path);
}

bool CQuenrowApp::DoSave(const QString& strPathName)
{
    if (!m_pDoc->OnSaveDocument(strPathName))
        return false;
    m_strPathName = strPathName;
    AddToRecentFileList(strPathName);
    return true;
}

void CQuenrowApp::OnAccountList()
{
    if (m_pAccountsDlg)
        return m_pAccountsDlg->raise();
    m_pAccountsDlg = new CAccountsDlg(m_pDoc.get(), m_pMainFrame.get());
    m_pAccountsDlg->setAttribute(Qt::WA_DeleteOnClose);
    m_pAccountsDlg->show();
}

QWidget* CQuenrowApp::AccountsDialog() const
{
    return m_pAccountsDlg;
}

void CQuenrowApp::OnAppAbout()
{
    CAboutDlg dlg(m_pMainFrame.get());
    dlg.exec();
}

QString CQuenrowApp::PromptFileName(bool bOpen)
{
    if (m_prompt)
        return m_prompt(bOpen);
    return bOpen ? QFileDialog::getOpenFileName(m_pMainFrame.get())
                 : QFileDialog::getSaveFileName(m_pMainFrame.get(), QString(), m_strPathName);
}

void CQuenrowApp::LoadStdProfileSettings()
{
    QSettings settings = AppSettings();
    settings.beginGroup(kRecentGroup);
    m_recentFiles.clear();
    for (int i = 1; i <= RECENT_FILE_COUNT; ++i) {
        const QString file = settings.value(QStringLiteral("File%1").arg(i)).toString();
        if (!file.isEmpty())
            m_recentFiles.append(file);
    }
}

void CQuenrowApp::AddToRecentFileList(const QString& strPathName)
{
    const QString path = QFileInfo(strPathName).absoluteFilePath();
    m_recentFiles.removeAll(path);
    m_recentFiles.prepend(path);
    while (m_recentFiles.size() > RECENT_FILE_COUNT)
        m_recentFiles.removeLast();
    SaveRecentFiles();
}

void CQuenrowApp::SaveRecentFiles()
{
    QSettings settings = AppSettings();
    settings.beginGroup(kRecentGroup);
    for (int i = 1; i <= RECENT_FILE_COUNT; ++i) {
        const QString key = QStringLiteral("File%1").arg(i);
        if (i <= m_recentFiles.size())
            settings.setValue(key, m_recentFiles[i - 1]);
        else
            settings.remove(key);
    }
    if (m_pMainFrame)
        m_pMainFrame->SetRecentFiles(m_recentFiles);
}
