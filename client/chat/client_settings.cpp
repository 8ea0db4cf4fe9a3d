/*
 * Reads and writes the client's remembered values, each under one fixed key. Every getter and
 * setter builds its own short-lived QSettings, so no value is cached here and a later read sees
 * what was set before. A getter brings its own fallback, so nothing needs initialising first.
 */
#include "client_settings.h"

#include <QSettings>

namespace {

// Stored values are found by these exact strings: after a key is changed, users' saved choices
// read as never set.
const QString kServerKey = QStringLiteral("Login/Server");
const QString kIdKey = QStringLiteral("Login/Id");
const QString kNotificationsKey = QStringLiteral("Options/Notifications");
const QString kHistoryKey = QStringLiteral("Options/History");
const QString kListPosKey = QStringLiteral("Windows/List");
const QString kAskBeforeReceivingKey = QStringLiteral("Chat/AskBeforeReceiving");

} // namespace

namespace ClientSettings {

QString LastServer()
{
    return QSettings().value(kServerKey, QStringLiteral("127.0.0.1")).toString();
}

void SetLastServer(const QString& server)
{
    QSettings().setValue(kServerKey, server);
}

QString LastId()
{
    return QSettings().value(kIdKey).toString();
}

void SetLastId(const QString& id)
{
    QSettings().setValue(kIdKey, id);
}

bool ShowNotifications()
{
    return QSettings().value(kNotificationsKey, true).toBool();
}

void SetShowNotifications(bool on)
{
    QSettings().setValue(kNotificationsKey, on);
}

bool SaveHistory()
{
    return QSettings().value(kHistoryKey, true).toBool();
}

void SetSaveHistory(bool on)
{
    QSettings().setValue(kHistoryKey, on);
}

bool AskBeforeReceiving()
{
    return QSettings().value(kAskBeforeReceivingKey, false).toBool();
}

void SetAskBeforeReceiving(bool on)
{
    QSettings().setValue(kAskBeforeReceivingKey, on);
}

std::optional<QPoint> ListWindowPos()
{
    // A value edited by hand into something else counts as none.
    const QVariant pos = QSettings().value(kListPosKey);
    // toPoint() would turn an unrelated type into (0,0), which looks like a real position. A
    // missing key gives an invalid QVariant and fails here too.
    if (pos.typeId() != QMetaType::QPoint)
        return std::nullopt;
    return pos.toPoint();
}

void SetListWindowPos(QPoint pos)
{
    QSettings().setValue(kListPosKey, pos);
}

} // namespace ClientSettings
