#pragma once
// Command numbers, resource numbers and the fixed texts of the server window.

#include <QString>

// Resource numbers.
constexpr int IDR_MAINFRAME = 128; // menu, toolbar, accelerators, icon, document string
constexpr int IDD_ABOUTBOX = 100;

// Commands.
constexpr int CMD_FILE_NEW = 57600;
constexpr int CMD_FILE_OPEN = 57601;
constexpr int CMD_FILE_SAVE = 57603;
constexpr int CMD_FILE_SAVE_AS = 57604;
constexpr int CMD_FILE_PRINT = 57607;
constexpr int CMD_FILE_RECENT = 57616;
constexpr int CMD_EDIT_COPY = 57634;
constexpr int CMD_EDIT_CUT = 57635;
constexpr int CMD_EDIT_PASTE = 57637;
constexpr int CMD_EDIT_UNDO = 57643;
constexpr int CMD_APP_ABOUT = 57664;
constexpr int CMD_APP_EXIT = 57665;
constexpr int CMD_NEXT_PANE = 57680;
constexpr int CMD_PREV_PANE = 57681;
constexpr int CMD_VIEW_TOOLBAR = 59392;
constexpr int CMD_VIEW_STATUS_BAR = 59393;
constexpr int CMD_VIEW_SMALL_ICONS = 59408;
constexpr int CMD_VIEW_LARGE_ICONS = 59409;
constexpr int CMD_VIEW_LIST = 59410;
constexpr int CMD_VIEW_DETAILS = 59411;
constexpr int CMD_ACCOUNT_LIST = 32800;
constexpr int CMD_ACCOUNTS_ONLY = 32801;
constexpr int CMD_ALLOW_SIGN_UP = 32802;
constexpr int CMD_ACCOUNTS_RESTORE = 32803;
constexpr int CMD_ACCOUNTS_START_EMPTY = 32804;

// Control ids of the bars and status panes.
constexpr int IDW_TOOLBAR = 59392;
constexpr int IDW_STATUS_BAR = 59393;
constexpr int IDS_INDICATOR_CAPS = 59137;
constexpr int IDS_INDICATOR_NUM = 59138;
constexpr int IDS_INDICATOR_SCRL = 59139;

constexpr int RECENT_FILE_COUNT = 4;
// Lines the log pane keeps; older ones scroll away.
constexpr int LOG_PANE_LINES = 5000;

inline const QString STR_APP_TITLE = QStringLiteral("Quenrow"); // string 57344
inline const QString STR_IDLE_MESSAGE = QStringLiteral("Ready"); // string 57345
inline const QString STR_DOC_STRING =
    QStringLiteral("Quenrow\n\nQuenrow\n\n\nQuenrow.Document\nQuenrow.Document");
inline const QString STR_FRAME_CAPTION = QStringLiteral("로비 서버~~~~~현제 접속 리스트가 나옵니다.");
inline const QString STR_ACCOUNTS_DAMAGED =
    QStringLiteral("계정 파일 손상: 가입과 로그인을 받지 않습니다 (계정 메뉴에서 고르십시오)");
inline const QString STR_CLOSE_WITH_USERS = QStringLiteral("접속 중인 사용자가 있습니다. 서버를 끝낼까요?");
inline const QString STR_ACCOUNTS_ONLY_KEY = QStringLiteral("Accounts/AccountsOnly");
inline const QString STR_ALLOW_SIGN_UP_KEY = QStringLiteral("Accounts/AllowSignUp");
inline const QString STR_MAX_ACCOUNTS_KEY = QStringLiteral("Accounts/MaxAccounts");
inline const QString STR_SETTINGS_KEY = QStringLiteral("Local AppWizard-Generated Applications");

// The prompt of a command: the status-bar text, then after a newline its tooltip.
QString CommandPrompt(int nCommandId);
