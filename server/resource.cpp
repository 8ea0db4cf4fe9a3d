/*
 * Looks up the text of a menu or toolbar command by its number. The table is built once, on the
 * first call, and only read afterwards.
 */
#include "resource.h"

#include <map>

// An unknown number gives a null QString, so a caller that splits at the newline gets no text and
// no tooltip. CMD_FILE_SAVE, for example, splits into "Save the document" and "Save".
QString CommandPrompt(int nCommandId)
{
    // Each text needs exactly one newline between its two parts. A number listed twice would keep
    // only its first text, as std::map ignores a later duplicate key. The Korean texts need this
    // source compiled as UTF-8, because fromUtf8 decodes them below.
    static const std::map<int, const char*> kPrompts = {
        {CMD_FILE_NEW, "Start a new, empty document\nNew"},
        {CMD_FILE_OPEN, "Open a saved document\nOpen"},
        {CMD_FILE_SAVE, "Save the document\nSave"},
        {CMD_FILE_SAVE_AS, "Save the document under another name\nSave As"},
        {CMD_FILE_PRINT, "Print the document\nPrint"},
        {CMD_FILE_RECENT, "Open this recently used document\nOpen"},
        {CMD_APP_EXIT, "Close the server and end the program\nExit"},
        {CMD_EDIT_UNDO, "Take back the last action\nUndo"},
        {CMD_EDIT_CUT, "Move the selection to the clipboard\nCut"},
        {CMD_EDIT_COPY, "Copy the selection to the clipboard\nCopy"},
        {CMD_EDIT_PASTE, "Insert the clipboard's contents\nPaste"},
        {CMD_VIEW_TOOLBAR, "Show or hide the toolbar\nToggle Toolbar"},
        {CMD_VIEW_STATUS_BAR, "Show or hide the status bar\nToggle Status Bar"},
        {CMD_VIEW_LARGE_ICONS, "Show the users as large icons\nLarge Icons"},
        {CMD_VIEW_SMALL_ICONS, "Show the users as small icons\nSmall Icons"},
        {CMD_VIEW_LIST, "Show the users as a list\nList"},
        {CMD_VIEW_DETAILS, "Show the users with their details\nDetails"},
        {CMD_APP_ABOUT, "Show the program's name and version\nAbout"},
        {CMD_NEXT_PANE, "Switch to the next pane\nNext Pane"},
        {CMD_PREV_PANE, "Switch back to the previous pane\nPrevious Pane"},
        {CMD_ACCOUNT_LIST, "가입한 계정을 보고 지웁니다\n계정 목록"},
        {CMD_ACCOUNTS_ONLY, "계정 없이 하는 로그인(LOGIN)을 받지 않습니다\n계정 사용자만 받기"},
        {CMD_ALLOW_SIGN_UP, "계정 사용자만 받을 때에도 새 가입을 받습니다\n가입 허용"},
        {CMD_ACCOUNTS_RESTORE, "손상된 계정 파일에서 읽을 수 있는 계정을 모두 새 파일로 옮깁니다\n계정 파일 복구"},
        {CMD_ACCOUNTS_START_EMPTY, "손상된 계정 파일을 옆으로 옮기고 계정 없이 새로 시작합니다\n빈 계정 목록으로 시작"},
    };
    const auto it = kPrompts.find(nCommandId);
    return it == kPrompts.end() ? QString() : QString::fromUtf8(it->second);
}
