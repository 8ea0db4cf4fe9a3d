#pragma once
// The statements that read whole accounts: the check at opening compiles
// one to prove the table has every column, and the reads use them.

#include "account_store.h"

#include <QString>
#include <optional>

class QSqlQuery;

// Columns in the order that AccountOf reads them.
inline const QString kSelectById = QStringLiteral(
    "SELECT id, nickname, iterations, salt, stored_key, server_key, created, last_sign_in"
    " FROM accounts WHERE id_folded = ?");
inline const QString kSelectAll = QStringLiteral(
    "SELECT id, nickname, iterations, salt, stored_key, server_key, created, last_sign_in"
    " FROM accounts ORDER BY id_folded");
inline const QString kSelectAllBackwards = kSelectAll + QStringLiteral(" DESC");

// The account of the current row of one of these; nullopt for a row whose
// keys are not 32 bytes: it must never let anyone in.
std::optional<Account> AccountOf(const QSqlQuery& q);
