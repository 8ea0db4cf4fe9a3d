/*
 * Builds the main window in its constructor and changes it afterwards through small setters.
 * AddCommand files an action in m_commands under its number; the toolbar, status bar and setters
 * fetch that same action through Action, so one enabled or checked state serves menu, button and
 * key. CreateMenus therefore runs first, since the later steps use what Action returns. The user
 * table and the log share a splitter, and closing asks m_mayClose when one is set.
 */
#include "main_frame.h"

#include "hangul_font.h"
#include "quenrow_view.h"
#include "resource.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>

namespace {

// Toolbar pictures for the commands the style has none for: small line drawings.
QIcon DrawnIcon(int nCommandId)
{
    QPixmap pixmap(16, 16);
    // A new pixmap's pixels are undefined, so it is cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QPen(Qt::black, 1));
    switch (nCommandId) {
    case CMD_EDIT_CUT:
        p.drawEllipse(2, 10, 4, 4);
        p.drawEllipse(10, 10, 4, 4);
        p.drawLine(5, 10, 11, 1);
        p.drawLine(11, 10, 5, 1);
        break;
    case CMD_EDIT_COPY:
        p.drawRect(1, 1, 8, 10);
        // The fill hides the part of the back sheet that lies under the front one. A 1-pixel pen
        // makes drawRect cover one pixel more each way than its arguments, so the 8 by 10 outline
        // needs a 9 by 11 fill.
        p.fillRect(6, 4, 9, 11, Qt::white);
        p.drawRect(6, 4, 8, 10);
        break;
    case CMD_EDIT_PASTE:
        p.drawRect(2, 3, 10, 12);
        p.fillRect(5, 1, 4, 3, Qt::darkGray);
        p.fillRect(7, 7, 8, 8, Qt::white);
        p.drawRect(7, 7, 7, 7);
        break;
    case CMD_FILE_PRINT:
        p.drawRect(3, 1, 9, 5);
        p.fillRect(1, 6, 14, 6, Qt::gray);
        p.drawRect(1, 6, 13, 6);
        p.drawRect(3, 10, 9, 5);
        break;
    case CMD_VIEW_LARGE_ICONS:
        for (int x : {1, 9})
            for (int y : {1, 9})
                p.fillRect(x, y, 6, 6, Qt::darkBlue);
        break;
    case CMD_VIEW_SMALL_ICONS:
        for (int x : {1, 6, 11})
            for (int y : {2, 7, 12})
                p.fillRect(x, y, 3, 3, Qt::darkBlue);
        break;
    case CMD_VIEW_LIST:
        for (int y : {2, 7, 12}) {
            p.fillRect(1, y, 3, 3, Qt::darkBlue);
            // The line runs level with the middle of its square: for y = 7 the square covers rows
            // 7 to 9 and the line is on row 8.
            p.drawLine(6, y + 1, 14, y + 1);
        }
        break;
    case CMD_VIEW_DETAILS:
        p.drawRect(0, 1, 15, 13);
        for (int y : {5, 9})
            p.drawLine(0, y, 15, y);
        p.drawLine(6, 1, 6, 14);
        break;
    // An unknown number leaves the pixmap untouched and gives a transparent icon.
    default:
        break;
    }
    return QIcon(pixmap);
}

QIcon ToolIcon(int nCommandId)
{
    QStyle* style = QApplication::style();
    switch (nCommandId) {
    case CMD_FILE_NEW:
        return style->standardIcon(QStyle::SP_FileIcon);
    case CMD_FILE_OPEN:
        return style->standardIcon(QStyle::SP_DialogOpenButton);
    case CMD_FILE_SAVE:
        return style->standardIcon(QStyle::SP_DialogSaveButton);
    case CMD_APP_ABOUT:
        return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    default:
        return DrawnIcon(nCommandId);
    }
}

} // namespace

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent)
{
    PreCreateWindow();
    OnCreate();
}

void CMainFrame::PreCreateWindow()
{
    // Always this text: no document name is ever added to it.
    setWindowTitle(STR_FRAME_CAPTION);
}

bool CMainFrame::OnCreate()
{
    auto* split = new QSplitter(Qt::Vertical, this);
    m_pView = new CQuenrowView(split);
    m_pLogPane = new QPlainTextEdit(split);
    m_pLogPane->setObjectName(QStringLiteral("logPane"));
    m_pLogPane->setReadOnly(true);
    // Addresses and system messages (Latin) beside Korean lines: one family.
    m_pLogPane->setFont(WithHangulFamily(m_pLogPane->font()));
    // A server that runs for months must not grow without bound.
    m_pLogPane->setMaximumBlockCount(LOG_PANE_LINES);
    // The order of these calls sets the indexes used below: the table is 0, the log 1. Factors 4
    // and 1 favour the table when the window grows.
    split->addWidget(m_pView);
    split->addWidget(m_pLogPane);
    split->setStretchFactor(0, 4);
    split->setStretchFactor(1, 1);
    setCentralWidget(split);
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();
    return true;
}

// Creates an action owned by the window and files it under its number. Add each number once: a
// second call would replace the map entry while the first action stayed alive with its keys.
QAction* CMainFrame::AddCommand(int nCommandId, const QString& text, const QList<QKeySequence>& keys)
{
    auto* action = new QAction(text, this);
    action->setData(nCommandId);
    action->setShortcuts(keys);
    // A prompt is the status tip, a newline and the tool tip. Without a newline the one text
    // serves as both.
    const QStringList prompt = CommandPrompt(nCommandId).split(u'\n');
    action->setStatusTip(prompt.value(0));
    action->setToolTip(prompt.value(1, prompt.value(0)));
    // Keys work while the menu is closed.
    addAction(action);
    m_commands[nCommandId] = action;
    return action;
}

// Gives null for a number that was never added. The callers here use the result unchecked, so
// their numbers must have gone through AddCommand first.
QAction* CMainFrame::Action(int nCommandId) const
{
    const auto it = m_commands.find(nCommandId);
    return it == m_commands.end() ? nullptr : it->second;
}

void CMainFrame::CreateMenus()
{
    using QKS = QKeySequence;
    m_pFileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    // The text after the tab is only what the menu displays; the working keys come from the list.
    // Change both together.
    m_pFileMenu->addAction(AddCommand(CMD_FILE_NEW, QStringLiteral("&New\tCtrl+N"), {QKS(Qt::CTRL | Qt::Key_N)}));
    m_pFileMenu->addAction(AddCommand(CMD_FILE_OPEN, QStringLiteral("&Open...\tCtrl+O"), {QKS(Qt::CTRL | Qt::Key_O)}));
    m_pFileMenu->addAction(AddCommand(CMD_FILE_SAVE, QStringLiteral("&Save\tCtrl+S"), {QKS(Qt::CTRL | Qt::Key_S)}));
    m_pFileMenu->addAction(AddCommand(CMD_FILE_SAVE_AS, QStringLiteral("Save &As...")));
    m_pFileMenu->addSeparator();
    // Holds the place of an empty list. SetRecentFiles hides it once there are files and inserts
    // their entries before the separator kept below.
    QAction* recent = AddCommand(CMD_FILE_RECENT, QStringLiteral("Recent File"));
    recent->setEnabled(false);
    m_pFileMenu->addAction(recent);
    m_pRecentSeparator = m_pFileMenu->addSeparator();
    m_pFileMenu->addAction(AddCommand(CMD_APP_EXIT, QStringLiteral("E&xit")));

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->addAction(AddCommand(CMD_EDIT_UNDO, QStringLiteral("&Undo\tCtrl+Z"),
                               {QKS(Qt::CTRL | Qt::Key_Z), QKS(Qt::ALT | Qt::Key_Backspace)}));
    edit->addSeparator();
    edit->addAction(AddCommand(CMD_EDIT_CUT, QStringLiteral("Cu&t\tCtrl+X"),
                               {QKS(Qt::CTRL | Qt::Key_X), QKS(Qt::SHIFT | Qt::Key_Delete)}));
    edit->addAction(AddCommand(CMD_EDIT_COPY, QStringLiteral("&Copy\tCtrl+C"),
                               {QKS(Qt::CTRL | Qt::Key_C), QKS(Qt::CTRL | Qt::Key_Insert)}));
    edit->addAction(AddCommand(CMD_EDIT_PASTE, QStringLiteral("&Paste\tCtrl+V"),
                               {QKS(Qt::CTRL | Qt::Key_V), QKS(Qt::SHIFT | Qt::Key_Insert)}));

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    QAction* toolbar = AddCommand(CMD_VIEW_TOOLBAR, QStringLiteral("&Toolbar"));
    QAction* statusBarCmd = AddCommand(CMD_VIEW_STATUS_BAR, QStringLiteral("&Status Bar"));
    toolbar->setCheckable(true);
    statusBarCmd->setCheckable(true);
    view->addAction(toolbar);
    view->addAction(statusBarCmd);
    // The toolbar can also be closed from its own context menu: check marks
    // follow what is shown.
    connect(view, &QMenu::aboutToShow, this, [this, toolbar, statusBarCmd] {
        // isVisibleTo leaves out whether the window itself is shown, so a bar that was not hidden
        // counts as visible even before the window appears.
        toolbar->setChecked(m_pToolBar->isVisibleTo(this));
        statusBarCmd->setChecked(statusBar()->isVisibleTo(this));
    });

    QMenu* accounts = menuBar()->addMenu(QStringLiteral("계정(&A)"));
    accounts->addAction(AddCommand(CMD_ACCOUNT_LIST, QStringLiteral("계정 목록(&L)...")));
    QAction* accountsOnly = AddCommand(CMD_ACCOUNTS_ONLY, QStringLiteral("계정 사용자만 받기(&O)"));
    accountsOnly->setCheckable(true);
    accounts->addAction(accountsOnly);
    // Only accounts-only mode closes sign-up, so only then is there anything to allow.
    QAction* allowSignUp = AddCommand(CMD_ALLOW_SIGN_UP, QStringLiteral("가입 허용(&S)"));
    allowSignUp->setCheckable(true);
    allowSignUp->setEnabled(false);
    // toggled also follows a setChecked made in code, so sign-up is enabled or greyed even when
    // the mode changes without a click. Greying leaves its check mark as it was.
    connect(accountsOnly, &QAction::toggled, allowSignUp, &QAction::setEnabled);
    accounts->addAction(allowSignUp);
    accounts->addSeparator();
    accounts->addAction(AddCommand(CMD_ACCOUNTS_RESTORE, QStringLiteral("손상된 계정 파일 복구(&R)")));
    accounts->addAction(AddCommand(CMD_ACCOUNTS_START_EMPTY, QStringLiteral("빈 계정 목록으로 시작(&E)")));

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(AddCommand(CMD_APP_ABOUT, QStringLiteral("&About Quenrow...")));

    // Commands on the toolbar or the keys only.
    AddCommand(CMD_FILE_PRINT, QString());
    AddCommand(CMD_VIEW_LARGE_ICONS, QString());
    AddCommand(CMD_VIEW_SMALL_ICONS, QString());
    AddCommand(CMD_VIEW_LIST, QString());
    AddCommand(CMD_VIEW_DETAILS, QString());
    AddCommand(CMD_NEXT_PANE, QString(), {QKS(Qt::Key_F6)});
    AddCommand(CMD_PREV_PANE, QString(), {QKS(Qt::SHIFT | Qt::Key_F6)});

    // No handlers: greyed, their keys do nothing.
    for (int id : {CMD_EDIT_UNDO, CMD_EDIT_CUT, CMD_EDIT_COPY, CMD_EDIT_PASTE, CMD_FILE_PRINT,
                   CMD_VIEW_LARGE_ICONS, CMD_VIEW_SMALL_ICONS, CMD_VIEW_LIST, CMD_VIEW_DETAILS,
                   CMD_NEXT_PANE, CMD_PREV_PANE})
        Action(id)->setEnabled(false);
}

void CMainFrame::CreateToolBar()
{
    m_pToolBar = new QToolBar(QStringLiteral("Toolbar"), this);
    m_pToolBar->setObjectName(QStringLiteral("toolbar%1").arg(IDW_TOOLBAR));
    m_pToolBar->setMovable(true);
    m_pToolBar->setFloatable(true);
    m_pToolBar->setAllowedAreas(Qt::AllToolBarAreas);
    m_pToolBar->setIconSize(QSize(16, 16));
    // Zero marks a separator, so a command numbered 0 could not be placed here.
    const int layout[] = {CMD_FILE_NEW,         CMD_FILE_OPEN,        CMD_FILE_SAVE, 0,
                          CMD_EDIT_CUT,         CMD_EDIT_COPY,        CMD_EDIT_PASTE, 0,
                          CMD_FILE_PRINT,       0,                    CMD_VIEW_LARGE_ICONS,
                          CMD_VIEW_SMALL_ICONS, CMD_VIEW_LIST,        CMD_VIEW_DETAILS,
                          CMD_APP_ABOUT};
    for (int id : layout) {
        if (id == 0) {
            m_pToolBar->addSeparator();
            continue;
        }
        QAction* action = Action(id);
        // The icon is set on the shared action, so the menu entry of the same command can show it
        // too.
        action->setIcon(ToolIcon(id));
        m_pToolBar->addAction(action);
    }
    addToolBar(Qt::TopToolBarArea, m_pToolBar);

    QAction* toggle = Action(CMD_VIEW_TOOLBAR);
    toggle->setChecked(true);
    // triggered comes from activating the command, not from setChecked. Updating the check mark
    // when the View menu opens therefore does not show or hide the bar again.
    connect(toggle, &QAction::triggered, m_pToolBar, &QToolBar::setVisible);
}

void CMainFrame::CreateStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("statusbar%1").arg(IDW_STATUS_BAR));
    // A normal widget: status tips cover it while a command is highlighted.
    m_pMessagePane = new QLabel(STR_IDLE_MESSAGE, bar);
    // With stretch 1 the message takes the width that the permanent panes leave.
    bar->addWidget(m_pMessagePane, 1);
    // A permanent widget, so that no status tip covers it.
    m_accountsPane = new QLabel(STR_ACCOUNTS_DAMAGED, bar);
    m_accountsPane->setObjectName(QStringLiteral("accountsPane"));
    m_accountsPane->setStyleSheet(QStringLiteral("color: #b00000"));
    bar->addPermanentWidget(m_accountsPane);
    // Where clients on other machines find the lobby; set once the port is served.
    m_pListenPane = new QLabel(bar);
    m_pListenPane->setObjectName(QStringLiteral("listenPane"));
    m_pListenPane->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bar->addPermanentWidget(m_pListenPane);
    const std::pair<int, const char*> indicators[] = {
        {IDS_INDICATOR_CAPS, "CAP"}, {IDS_INDICATOR_NUM, "NUM"}, {IDS_INDICATOR_SCRL, "SCRL"}};
    for (const auto& [id, text] : indicators) {
        auto* pane = new QLabel(QString::fromLatin1(text), bar);
        pane->setObjectName(QStringLiteral("indicator%1").arg(id));
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pane->setAlignment(Qt::AlignCenter);
        // The lock keys' state cannot be read portably: the panes stay greyed.
        pane->setEnabled(false);
        bar->addPermanentWidget(pane);
        m_indicators.append(pane);
    }

    // Starts with the warning hidden and both recovery commands greyed. It needs the pane and the
    // actions, so it cannot run earlier.
    SetAccountsDamaged(false);

    QAction* toggle = Action(CMD_VIEW_STATUS_BAR);
    toggle->setChecked(true);
    connect(toggle, &QAction::triggered, bar, &QStatusBar::setVisible);
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // Calling an empty std::function would throw, so it is tested first; with no question set, the
    // window closes.
    if (m_mayClose && !m_mayClose())
        event->ignore();
    else
        event->accept();
}

void CMainFrame::SetListenText(const QString& text)
{
    m_pListenPane->setText(text);
}

// The pane and both recovery commands change together, so the commands can be chosen only while
// the damage is reported.
void CMainFrame::SetAccountsDamaged(bool damaged)
{
    m_accountsPane->setVisible(damaged);
    Action(CMD_ACCOUNTS_RESTORE)->setEnabled(damaged);
    Action(CMD_ACCOUNTS_START_EMPTY)->setEnabled(damaged);
}

void CMainFrame::AppendLog(const QString& strLine)
{
    // A line break inside strLine starts another block, which counts towards LOG_PANE_LINES; past
    // that limit the oldest blocks are dropped.
    m_pLogPane->appendPlainText(strLine);
}

QList<QLabel*> CMainFrame::IndicatorPanes() const
{
    return m_indicators;
}

void CMainFrame::SetRecentFiles(const QStringList& files)
{
    for (QAction* a : m_recentActions) {
        m_pFileMenu->removeAction(a);
        // This may run from the triggered signal of one of these actions, when choosing a file
        // changes the list. Deleting the action at once would destroy it during its own signal.
        a->deleteLater();
    }
    m_recentActions.clear();
    QAction* placeholder = Action(CMD_FILE_RECENT);
    placeholder->setVisible(files.isEmpty());
    for (int i = 0; i < files.size(); ++i) {
        // Numbering starts at 1: the first file shows as 1 and carries CMD_FILE_RECENT, the second
        // as 2 with CMD_FILE_RECENT + 1. These actions stay out of m_commands, so
        // Action(CMD_FILE_RECENT) still finds the placeholder.
        auto* a = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(files[i]), this);
        a->setData(CMD_FILE_RECENT + i);
        a->setStatusTip(CommandPrompt(CMD_FILE_RECENT).section(u'\n', 0, 0));
        const QString path = files[i];
        connect(a, &QAction::triggered, this, [this, path] { emit RecentFileChosen(path); });
        // Inserting before the fixed separator puts each entry below the previous one, which keeps
        // the order of files.
        m_pFileMenu->insertAction(m_pRecentSeparator, a);
        m_recentActions.append(a);
    }
}
