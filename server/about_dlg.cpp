/*
 * Builds the fixed-size About box in its constructor: an icon, a version line and an OK button
 * that closes it with accept.
 */
#include "about_dlg.h"

#include "dialog_units.h"
#include "resource.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dialog%1").arg(IDD_ABOUTBOX));
    setWindowTitle(QStringLiteral("About Quenrow"));
    setFont(QFont(QStringLiteral("MS Shell Dlg"), 8));
    // Sizes and positions are in dialog units, which DluRect turns into pixels; 235 by 55 is the
    // whole client area.
    setFixedSize(DluRect(0, 0, 235, 55).size());

    const QRect iconRect = DluRect(11, 17, 21, 20);
    m_pIcon = new QLabel(this);
    m_pIcon->setGeometry(iconRect);
    m_pIcon->setPixmap(QApplication::windowIcon().pixmap(32, 32));

    m_pVersion = new QLabel(QStringLiteral("Quenrow Version 1.0"), this);
    m_pVersion->setGeometry(DluRect(40, 10, 119, 8));

    m_pOk = new QPushButton(QStringLiteral("OK"), this);
    m_pOk->setGeometry(DluRect(178, 7, 50, 16));
    // Makes Enter press OK.
    m_pOk->setDefault(true);
    connect(m_pOk, &QPushButton::clicked, this, &QDialog::accept);
}
