#pragma once
// What the client remembers between runs, in one place (QSettings under the
// application's organisation and name).

#include <QString>

namespace ClientSettings {

// The "서버" field as last used; "127.0.0.1" before the first login.
QString LastServer();
void SetLastServer(const QString& server);
// The ID field as last used; empty before the first login.
QString LastId();
void SetLastId(const QString& id);

} // namespace ClientSettings
