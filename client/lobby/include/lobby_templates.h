#pragma once
// Templates of the login dialog (102) and the list window (129): sizes and
// control rectangles in dialog units, turned into pixels with DluRect.

#include "dialog_units.h"

#include <QFont>
#include <QString>
#include <QStringList>

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

constexpr int IDR_MAINFRAME = 128; // the application icon
constexpr int IDD_TALVANE_DIALOG = 102;
constexpr int IDC_ID_EDIT = 1000;
constexpr int IDC_PASSWORD_EDIT = 1001;
constexpr int IDC_SIGNUP_BUTTON = 1002;
constexpr int IDC_SERVER_EDIT = 1004;

constexpr int IDD_LIST_DIALOG = 129;
constexpr int IDC_USER_LIST = 1003;
constexpr int IDC_SETTINGS_BUTTON = 1006;

struct DialogTemplate {
    const char* caption;
    int width; // dialog units
    int height;
    const char* face; // of the dialog font, which the units are measured in
    int pointSize;
};

struct ControlTemplate {
    int id; // 0: a static without id
    const char* text;
    int x, y, width, height; // dialog units
    const char* name = nullptr; // the object name tests look it up by; none for statics
};

// The server row sits below the ID row; the rows under it moved down by 18.
constexpr DialogTemplate TALVANE_DIALOG = {"Talvane", 135, 123, "MS Shell Dlg", 8};
constexpr ControlTemplate TALVANE_OK = {IDOK, "OK", 7, 74, 50, 16, "okButton"};
constexpr ControlTemplate TALVANE_CANCEL = {IDCANCEL, "Cancel", 75, 74, 50, 16, "cancelButton"};
constexpr ControlTemplate TALVANE_ID_EDIT = {IDC_ID_EDIT, "", 45, 17, 79, 13, "idEdit"};
constexpr ControlTemplate TALVANE_SERVER_EDIT = {IDC_SERVER_EDIT, "", 45, 35, 79, 13, "serverEdit"};
constexpr ControlTemplate TALVANE_PASSWORD_EDIT = {IDC_PASSWORD_EDIT, "", 45, 53, 79, 12, "passwordEdit"};
constexpr ControlTemplate TALVANE_ID_LABEL = {0, "ID", 22, 19, 9, 9};
constexpr ControlTemplate TALVANE_SERVER_LABEL = {0, "서버", 22, 37, 20, 9};
constexpr ControlTemplate TALVANE_PASSWORD_LABEL = {0, "PassWord", 9, 54, 33, 9};
constexpr ControlTemplate TALVANE_SIGNUP = {IDC_SIGNUP_BUTTON, "가입하기", 7, 95, 118, 16, "signUpButton"};

constexpr DialogTemplate LIST_DIALOG = {"Messenger MainDlg", 186, 210, "MS Shell Dlg", 8};
constexpr ControlTemplate LIST_USER_LIST = {IDC_USER_LIST, "", 7, 7, 172, 181, "userList"};
// "설정" shares the exit button's row, on its left.
constexpr ControlTemplate LIST_SETTINGS = {IDC_SETTINGS_BUTTON, "설정", 7, 189, 84, 14, "settingsButton"};
constexpr ControlTemplate LIST_EXIT = {IDCANCEL, "종료", 95, 189, 84, 14, "exitButton"};

constexpr QRect DluRect(const ControlTemplate& c) { return DluRect(c.x, c.y, c.width, c.height); }
constexpr QSize DluSize(const DialogTemplate& d) { return {DluToPixelsX(d.width), DluToPixelsY(d.height)}; }

// The template's font. Its face is the system's dialog alias, which maps to
// the first of these faces that is installed.
inline QFont DialogFont(const DialogTemplate& d)
{
    static const bool mapped = [] {
        QFont::insertSubstitutions(QStringLiteral("MS Shell Dlg"),
                                   {QStringLiteral("NanumGothic"),
                                    QStringLiteral("Nimbus Sans"), QStringLiteral("Liberation Sans")});
        return true;
    }();
    (void)mapped;
    return QFont(QString::fromUtf8(d.face), d.pointSize);
}
