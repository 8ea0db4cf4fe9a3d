#include "talvane_app.h"

#include "chat_lines.h"
#include "list_dlg.h"
#include "talvane_dlg.h"

#include <QCoreApplication>
#include <QTimer>

bool CTalvaneApp::InitInstance()
{
    // Settings would live under this key; the client stores nothing there.
    QCoreApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
    QCoreApplication::setApplicationName(QStringLiteral("Talvane"));

    CTalvaneDlg dlg;
    // Test hook: TALVANE_AUTO_LOGIN presses OK as soon as the dialog runs.
    if (qEnvironmentVariableIsSet("TALVANE_AUTO_LOGIN"))
        QTimer::singleShot(0, &dlg, &QDialog::accept);
    if (dlg.exec() == QDialog::Accepted) {
        SetOwnChatName(dlg.UserId());
        CListDlg list;
        list.DoModal();
    }
    return false;
}
