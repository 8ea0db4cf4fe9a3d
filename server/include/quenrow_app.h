#pragma once
// The application: start-up, the document commands and the About box. It
// owns the main window (which owns the view) and the one document.

#include "lobby_protocol.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

class CMainFrame;
class CQuenrowDoc;

// Where the settings file is: ~/.config/Quenrow/Quenrow.conf (the user path
// that QSettings::setPath names, when set).
QString ServerSettingsFile();

class CQuenrowApp : public QObject {
public:
    // Asks for a file name (for opening when bOpen); empty when cancelled.
    using FileNamePrompt = std::function<QString(bool bOpen)>;

    // nLobbyPort other than the fixed one (0: the system picks) is for tests.
    explicit CQuenrowApp(std::uint16_t nLobbyPort = LOBBY_PORT);
    ~CQuenrowApp() override;

    // Creates the document (which opens the lobby port), the main window and
    // its view, then shows the window at (0, 0) in 520 x 600. False when the
    // program should end.
    bool InitInstance(const QStringList& arguments = {});

    CMainFrame* MainFrame() const { return m_pMainFrame.get(); }
    CQuenrowDoc* Document() const { return m_pDoc.get(); }
    QStringList RecentFiles() const { return m_recentFiles; }
    QString PathName() const { return m_strPathName; }
    void SetFileNamePrompt(FileNamePrompt prompt) { m_prompt = std::move(prompt); }

    void OnFileNew();
    void OnFileOpen();
    void OnFileSave();
    void OnFileSaveAs();
    void OnAppAbout();
    // The accounts window: the list, and removing one.
    void OnAccountList();
    QWidget* AccountsDialog() const;
    bool OpenDocumentFile(const QString& strPathName);

private:
    void ConnectCommands();
    // Rows per address other than loopback, from the settings file.
    void ApplyRowsPerSource();
    void LoadStdProfileSettings();
    void AddToRecentFileList(const QString& strPathName);
    void SaveRecentFiles();
    bool DoSave(const QString& strPathName);
    QString PromptFileName(bool bOpen);

    // The view shows the document's registry; a view whose model goes first
    // shows nothing, so the order of the two does not matter.
    std::unique_ptr<CMainFrame> m_pMainFrame;
    std::unique_ptr<CQuenrowDoc> m_pDoc;
    QStringList m_recentFiles;
    QString m_strPathName;
    FileNamePrompt m_prompt;
    QPointer<QWidget> m_pAccountsDlg;
    std::uint16_t m_nLobbyPort;
};
