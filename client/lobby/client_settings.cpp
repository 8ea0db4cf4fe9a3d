/*
 * Stores the last server and ID through a QSettings object made for each call, so the
 * application's organisation and name must be set before the first one.
 */
#include "client_settings.h"

#include <QSettings>

namespace {

const QString kServerKey = QStringLiteral("Login/Server");
const QString kIdKey = QStringLiteral("Login/Id");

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

} // namespace ClientSettings
