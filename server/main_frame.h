#pragma once
// The main window: fixed caption, menu, toolbar, status bar and the table of
// online users as its client area. Commands are found by their numbers; the
// application connects the ones that have handlers.

#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <map>

class CQuenrowView;
class QAction;
class QPlainTextEdit;
class QLabel;
class QMenu;
class QToolBar;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(QWidget* parent = nullptr);

    CQuenrowView* View() const { return m_pView; }
    // Below the table: what went wrong while serving, one line each.
    QPlainTextEdit* LogPane() const { return m_pLogPane; }
    void AppendLog(const QString& strLine);
    QToolBar* ToolBar() const { return m_pToolBar; }
    QAction* Action(int nCommandId) const;
    // The message pane's idle text and the three key panes.
    QLabel* MessagePane() const { return m_pMessagePane; }
    QList<QLabel*> IndicatorPanes() const;
    // The status bar's pane of the addresses the lobby port listens on.
    QLabel* ListenPane() const { return m_pListenPane; }
    void SetListenText(const QString& text);
    // While set, the status bar says that sign-up and sign-in are closed
    // and the 계정 menu offers the two ways out.
    void SetAccountsDamaged(bool damaged);
    QLabel* AccountsPane() const { return m_accountsPane; }

    // Shows the recent-files list in the File menu (the placeholder, greyed,
    // while it is empty).
    void SetRecentFiles(const QStringList& files);

    // Asked when the window is about to close (close box or Exit); false
    // keeps it open. A termination signal does not come here.
    void SetCloseQuestion(std::function<bool()> mayClose) { m_mayClose = std::move(mayClose); }

signals:
    void RecentFileChosen(const QString& path);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void PreCreateWindow();
    bool OnCreate();
    QAction* AddCommand(int nCommandId, const QString& text, const QList<QKeySequence>& keys = {});
    void CreateMenus();
    void CreateToolBar();
    void CreateStatusBar();

    CQuenrowView* m_pView = nullptr;
    QPlainTextEdit* m_pLogPane = nullptr;
    QToolBar* m_pToolBar = nullptr;
    QLabel* m_pMessagePane = nullptr;
    QLabel* m_pListenPane = nullptr;
    QLabel* m_accountsPane = nullptr;
    QList<QLabel*> m_indicators;
    QMenu* m_pFileMenu = nullptr;
    QAction* m_pRecentSeparator = nullptr;
    QList<QAction*> m_recentActions;
    std::map<int, QAction*> m_commands;
    std::function<bool()> m_mayClose;
};
