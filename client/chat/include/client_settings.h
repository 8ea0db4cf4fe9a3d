#pragma once
// What the client remembers between runs, in one place (QSettings under the
// application's organisation and name).

#include <QPoint>
#include <QString>
#include <optional>

namespace ClientSettings {

// The "서버" field as last used; "127.0.0.1" before the first login.
QString LastServer();
void SetLastServer(const QString& server);
// The ID field as last used; empty before the first login.
QString LastId();
void SetLastId(const QString& id);

// "알림 표시": the tray notice and the window flag when a chat wants attention. On by default.
bool ShowNotifications();
void SetShowNotifications(bool on);
// "대화 기록 저장": conversation lines appended to the history files. On by default.
bool SaveHistory();
void SetSaveHistory(bool on);

// "파일 받기 전에 묻기": a peer's file offer waits for "받기" or "거절". Off by default.
bool AskBeforeReceiving();
void SetAskBeforeReceiving(bool on);

// Where the list window was last (its frame's top-left corner); nullopt before.
std::optional<QPoint> ListWindowPos();
void SetListWindowPos(QPoint pos);

} // namespace ClientSettings
