// The request side of the song database: song requests, singer accounts, favourites and chat.
#include "db/Database.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>

#include "core/Logging.h"
#include "core/VisibleText.h"
#include "db/DatabaseQuery.h"

using DatabaseQuery::execOrLog;
using DatabaseQuery::flag;
using DatabaseQuery::prepared;
using DatabaseQuery::rowsOf;

namespace {

// Password hash and salt are left out, so no account record built from this list can carry them.
// The text stops before any WHERE or ORDER BY, which each caller appends.
const QString accountColumns =
    QStringLiteral("SELECT id, email, display_name, muted, created_at, last_login_at FROM singer_accounts");

// Fields are looked up by column name, so the order in accountColumns is free, but each name read
// here must appear there. A NULL last_login_at reads as 0.
SingerAccount accountFromQuery(const QSqlQuery &q)
{
    SingerAccount a;
    a.id = q.value(QStringLiteral("id")).toInt();
    a.email = q.value(QStringLiteral("email")).toString();
    a.displayName = q.value(QStringLiteral("display_name")).toString();
    a.muted = q.value(QStringLiteral("muted")).toLongLong() != 0;
    a.createdAt = q.value(QStringLiteral("created_at")).toLongLong();
    a.lastLoginAt = q.value(QStringLiteral("last_login_at")).toLongLong();
    return a;
}

// Needs the request's id under the alias request_id, as pendingRequests selects it, along with the
// title and artist from the joined song.
SongRequest requestFromQuery(const QSqlQuery &q)
{
    SongRequest r;
    r.id = q.value(QStringLiteral("request_id")).toInt();
    r.requestedSingerName = q.value(QStringLiteral("requested_singer_name")).toString();
    r.songId = q.value(QStringLiteral("song_id")).toInt();
    r.title = q.value(QStringLiteral("title")).toString();
    r.artist = q.value(QStringLiteral("artist")).toString();
    r.keyChange = q.value(QStringLiteral("key_change")).toInt();
    r.requestedAt = q.value(QStringLiteral("requested_at")).toLongLong();
    return r;
}

// The columns of the host's chat view, by position.
ChatMessage chatMessageWithNameFromQuery(const QSqlQuery &q)
{
    // Positions 0 to 6 mirror the SELECT in chatMessagesWithNames. Adding or moving a column there
    // must be matched here, since a wrong position would still convert without an error.
    ChatMessage m;
    m.id = q.value(0).toInt();
    m.accountId = q.value(1).toInt();
    m.fromKj = q.value(2).toLongLong() != 0;
    m.messageText = q.value(3).toString();
    m.hidden = q.value(4).toLongLong() != 0;
    m.sentAt = q.value(5).toLongLong();
    m.displayName = q.value(6).toString();
    return m;
}

// Answers whether `statement` with its one binding yields a row; logs under `method` on failure.
bool rowExists(const QSqlDatabase &db, const QString &statement, const char *placeholder, const QString &value,
               const char *method)
{
    // A false answer covers both "no such row" and a query that failed; only the log tells them
    // apart.
    QSqlQuery q = prepared(db, statement, {{placeholder, value}});
    return execOrLog(q, method) && q.next();
}

} // namespace

std::optional<int> Database::addRequest(const QString &singerName, int songId, int keyChange)
{
    QSqlQuery q = prepared(
        db,
        QStringLiteral(
            "INSERT INTO requests (requested_singer_name, song_id, key_change) VALUES (:name, :songId, :keyChange)"),
        {{":name", singerName}, {":songId", songId}, {":keyChange", keyChange}});
    if (!execOrLog(q, "addRequest"))
        return std::nullopt;
    // SQLite keeps the last inserted id per connection, so it is read straight after the insert,
    // before another insert can replace it.
    return q.lastInsertId().toInt();
}

// Because of the inner join, a request is listed only while its song row exists. Requests with the
// same requested_at have no fixed order among themselves.
QList<SongRequest> Database::pendingRequests()
{
    QSqlQuery q =
        prepared(db,
                 QStringLiteral("SELECT requests.id AS request_id, requests.requested_singer_name, requests.song_id, "
                                "requests.key_change, requests.requested_at, songs.title, songs.artist FROM "
                                "requests JOIN songs ON songs.id = requests.song_id ORDER BY requests.requested_at"));
    return rowsOf(q, nullptr, requestFromQuery);
}

bool Database::resolveRequest(int requestId)
{
    return execOrLog(db, QStringLiteral("DELETE FROM requests WHERE id = :id"), {{":id", requestId}}, "resolveRequest");
}

// Works in stages: read the request, settle which singer gets the song, queue it, delete the
// request, commit. The methods called on the way use the same connection, so their writes belong
// to this transaction and a rollback at any stage takes them back too.
AcceptRequestResult Database::acceptRequest(int requestId, int existingSingerId)
{
    // SQLite does not nest transactions, so this fails when one is already open on the connection.
    // At this point there is nothing of its own to roll back, hence the plain return instead of
    // failAt.
    if (!db.transaction()) {
        spdlog::error("[Database] acceptRequest: could not start transaction: {}", db.lastError().text());
        return AcceptRequestResult::Failed;
    }
    // Every failure after the transaction has begun must leave through here or refuse; a bare
    // return would leave the transaction open and later writes would join it.
    const auto failAt = [this](const char *stage) {
        spdlog::error("[Database] acceptRequest failed at: {}", stage);
        db.rollback();
        return AcceptRequestResult::Failed;
    };
    // A refusal by the rules: nothing was written, nothing is logged.
    const auto refuse = [this](QSqlQuery &q, AcceptRequestResult result) {
        // Ends the SELECT first, so that no statement is still reading when the rollback runs.
        q.finish();
        db.rollback();
        return result;
    };

    // Both values are copied out of the query, whose block then ends and destroys it, so this read
    // is over before the writes begin.
    QString singerName;
    int songId = -1;
    {
        QSqlQuery q = prepared(db, QStringLiteral("SELECT requested_singer_name, song_id FROM requests WHERE id = :id"),
                               {{":id", requestId}});
        if (!q.exec())
            return failAt("reading the request");
        if (!q.next())
            return refuse(q, AcceptRequestResult::RequestNotFound);
        singerName = q.value(0).toString();
        songId = q.value(1).toInt();
    }

    // Zero and above mean an existing singer, negative a new one. With 7, singer 7 must have an
    // active rotation row. With -1, a singer is added under the requested name; if that gives
    // rotation row 31 with singer_id 12, the song is queued for 12.
    int singerId = existingSingerId;
    if (singerId >= 0) {
        // The singer may have left the rotation since the host chose them, and leaving keeps the
        // row with is_active 0. Testing is_active, not just the singer's id, is what catches that.
        QSqlQuery q = prepared(db, QStringLiteral("SELECT id FROM rotation WHERE singer_id = :id AND is_active = 1"),
                               {{":id", singerId}});
        if (!q.exec())
            return failAt("finding the singer in the rotation");
        if (!q.next())
            return refuse(q, AcceptRequestResult::SingerNotInRotation);
    } else {
        // The answer is a rotation id, while the queue is keyed by singer id, so the new row is
        // read back below to get the singer.
        const std::optional<int> rotationId = addSingerToRotation(singerName, false, QString());
        if (!rotationId)
            return failAt("adding the singer");
        QSqlQuery q =
            prepared(db, QStringLiteral("SELECT singer_id FROM rotation WHERE id = :id"), {{":id", *rotationId}});
        if (!q.exec() || !q.next()) {
            q.finish();
            return failAt("finding the new singer");
        }
        singerId = q.value(0).toInt();
    }

    if (!addToSingerQueue(singerId, songId))
        return failAt("queueing the song");
    // Deleting in the same transaction as the queueing means a request cannot end up both queued
    // and still pending.
    if (!resolveRequest(requestId))
        return failAt("clearing the request");
    // A failed commit can leave the transaction open, so it is rolled back through failAt like the
    // earlier stages.
    if (!db.commit())
        return failAt("saving");
    return AcceptRequestResult::Accepted;
}

bool Database::accountEmailExists(const QString &email)
{
    // No collation is named here, unlike in the display name check, so how letter case is compared
    // depends on the column's definition in the schema.
    return rowExists(db, QStringLiteral("SELECT id FROM singer_accounts WHERE email = :email"), ":email",
                     email.trimmed(), "accountEmailExists");
}

bool Database::accountDisplayNameExists(const QString &name)
{
    return rowExists(db, QStringLiteral("SELECT id FROM singer_accounts WHERE display_name = :name COLLATE NOCASE"),
                     ":name", name.trimmed(), "accountDisplayNameExists");
}

std::optional<int> Database::createAccount(const QString &email, const QString &displayName, const QString &pin)
{
    // Trimmed before both the checks and the insert, so the value tested is exactly the value
    // stored.
    const QString address = email.trimmed();
    const QString name = displayName.trimmed();
    if (accountEmailExists(address) || accountDisplayNameExists(name))
        return std::nullopt;
    // Each account gets its own salt, stored beside the hash because verifyAccountLogin needs it
    // to derive the same hash from the PIN again.
    const QString salt = generateSalt();
    QSqlQuery q =
        prepared(db,
                 QStringLiteral("INSERT INTO singer_accounts (email, display_name, password_hash, password_salt) "
                                "VALUES (:email, :name, :hash, :salt)"),
                 {{":email", address}, {":name", name}, {":hash", hashPassword(pin, salt)}, {":salt", salt}});
    if (!execOrLog(q, "createAccount insert"))
        return std::nullopt;
    return q.lastInsertId().toInt();
}

// An unknown address, a wrong PIN and a failed read all give the same empty answer, so the caller
// cannot tell which it was.
std::optional<SingerAccount> Database::verifyAccountLogin(const QString &email, const QString &pin)
{
    int accountId = -1;
    {
        QSqlQuery q = prepared(
            db, QStringLiteral("SELECT id, password_hash, password_salt FROM singer_accounts WHERE email = :email"),
            {{":email", email.trimmed()}});
        if (!q.exec() || !q.next())
            return std::nullopt;
        // The PIN cannot be compared directly: it is hashed again with the account's stored salt,
        // and the two hashes are compared.
        const QString storedHash = q.value(1).toString();
        const QString salt = q.value(2).toString();
        // An empty hash means the derivation failed; it must never match an empty stored one.
        const QString hash = hashPassword(pin, salt);
        if (hash.isEmpty() || !hashesMatch(hash, storedHash))
            return std::nullopt;
        accountId = q.value(0).toInt();
    }
    QSqlQuery stamp = prepared(db, QStringLiteral("UPDATE singer_accounts SET last_login_at = :now WHERE id = :id"),
                               {{":now", QDateTime::currentSecsSinceEpoch()}, {":id", accountId}});
    stamp.exec();
    // Read only after the update, so the record returned carries the new sign-in time.
    return findAccountById(accountId);
}

std::optional<SingerAccount> Database::findAccountById(int accountId)
{
    QSqlQuery q = prepared(db, accountColumns + QLatin1String(" WHERE id = :id"), {{":id", accountId}});
    if (!q.exec() || !q.next())
        return std::nullopt;
    return accountFromQuery(q);
}

QList<SingerAccount> Database::allAccounts()
{
    QSqlQuery q = prepared(db, accountColumns + QLatin1String(" ORDER BY display_name COLLATE NOCASE"));
    return rowsOf(q, nullptr, accountFromQuery);
}

bool Database::resetAccountPassword(int accountId, const QString &pin)
{
    // A fresh salt and the hash made with it are written in one UPDATE. If only one of them
    // changed, no PIN would match the account any more.
    const QString salt = generateSalt();
    return execOrLog(
        db, QStringLiteral("UPDATE singer_accounts SET password_hash = :hash, password_salt = :salt WHERE id = :id"),
        {{":hash", hashPassword(pin, salt)}, {":salt", salt}, {":id", accountId}}, "resetAccountPassword");
}

bool Database::setAccountMuted(int accountId, bool muted)
{
    return execOrLog(db, QStringLiteral("UPDATE singer_accounts SET muted = :muted WHERE id = :id"),
                     {{":muted", flag(muted)}, {":id", accountId}}, "setAccountMuted");
}

bool Database::deleteAccount(int accountId)
{
    // Only the account row is named here; the removal of its favourites and chat is left to the
    // database schema.
    return execOrLog(db, QStringLiteral("DELETE FROM singer_accounts WHERE id = :id"), {{":id", accountId}},
                     "deleteAccount");
}

std::optional<int> Database::addFavorite(int accountId, int songId)
{
    // OR IGNORE skips a duplicate only if the table has a unique constraint on account and song. A
    // skipped insert leaves the connection's last inserted id unchanged, so the id is looked up by
    // the pair instead.
    QSqlQuery insert = prepared(
        db, QStringLiteral("INSERT OR IGNORE INTO favorites (account_id, song_id) VALUES (:accountId, :songId)"),
        {{":accountId", accountId}, {":songId", songId}});
    QSqlQuery lookup =
        prepared(db, QStringLiteral("SELECT id FROM favorites WHERE account_id = :accountId AND song_id = :songId"),
                 {{":accountId", accountId}, {":songId", songId}});
    return insertOrFind(insert, lookup, "addFavorite insert failed", "addFavorite lookup failed");
}

bool Database::removeFavorite(int favoriteId, int accountId)
{
    // The account condition keeps one singer from deleting another's favourite by its id. A
    // mismatch deletes no row and still counts as success.
    return execOrLog(db, QStringLiteral("DELETE FROM favorites WHERE id = :id AND account_id = :accountId"),
                     {{":id", favoriteId}, {":accountId", accountId}}, "removeFavorite");
}

QList<Favorite> Database::favoritesForAccount(int accountId)
{
    QSqlQuery q = prepared(
        db,
        QStringLiteral("SELECT favorites.id AS favorite_id, favorites.song_id, favorites.added_at, songs.title, "
                       "songs.artist FROM favorites JOIN songs ON songs.id = favorites.song_id WHERE "
                       "favorites.account_id = :accountId ORDER BY songs.artist COLLATE NOCASE, songs.title "
                       "COLLATE NOCASE"),
        {{":accountId", accountId}});
    return rowsOf(q, "favoritesForAccount", [accountId](const QSqlQuery &row) {
        Favorite f;
        f.id = row.value(QStringLiteral("favorite_id")).toInt();
        // Not selected by the query, as the WHERE clause already fixes it to the argument.
        f.accountId = accountId;
        f.songId = row.value(QStringLiteral("song_id")).toInt();
        f.title = row.value(QStringLiteral("title")).toString();
        f.artist = row.value(QStringLiteral("artist")).toString();
        f.addedAt = row.value(QStringLiteral("added_at")).toLongLong();
        return f;
    });
}

QList<int> Database::favoriteSongIdsForAccount(int accountId)
{
    QSqlQuery q = prepared(db, QStringLiteral("SELECT song_id FROM favorites WHERE account_id = :accountId"),
                           {{":accountId", accountId}});
    return rowsOf(q, "favoriteSongIdsForAccount", [](const QSqlQuery &row) { return row.value(0).toInt(); });
}

std::optional<int> Database::sendChatMessage(int accountId, const QString &text, bool fromKj)
{
    const QString message = VisibleText::cutToLength(text.trimmed(), maxChatMessageLength);
    if (VisibleText::isBlank(message))
        return std::nullopt;
    if (!fromKj) {
        const std::optional<SingerAccount> account = findAccountById(accountId);
        if (!account || account->muted)
            return std::nullopt;
    }
    QSqlQuery q = prepared(
        db,
        QStringLiteral(
            "INSERT INTO chat_messages (account_id, from_kj, message_text) VALUES (:accountId, :fromKj, :text)"),
        {{":accountId", accountId}, {":fromKj", flag(fromKj)}, {":text", message}});
    if (!execOrLog(q, "sendChatMessage"))
        return std::nullopt;
    return q.lastInsertId().toInt();
}

QList<ChatMessage> Database::chatThreadForAccount(int accountId)
{
    // Ordered by id, not sent_at, so messages written within the same second keep their order.
    QSqlQuery q =
        prepared(db,
                 QStringLiteral("SELECT id, from_kj, message_text, sent_at FROM chat_messages WHERE account_id = "
                                ":accountId AND hidden = 0 ORDER BY id ASC"),
                 {{":accountId", accountId}});
    return rowsOf(q, "chatThreadForAccount", [accountId](const QSqlQuery &row) {
        // Neither hidden nor displayName is filled in: the query returns visible rows only and
        // does not join the accounts.
        ChatMessage m;
        m.id = row.value(QStringLiteral("id")).toInt();
        m.accountId = accountId;
        m.fromKj = row.value(QStringLiteral("from_kj")).toLongLong() != 0;
        m.messageText = row.value(QStringLiteral("message_text")).toString();
        m.sentAt = row.value(QStringLiteral("sent_at")).toLongLong();
        return m;
    });
}

QList<ChatMessage> Database::chatMessagesWithNames()
{
    QSqlQuery q =
        prepared(db,
                 QStringLiteral("SELECT chat_messages.id, chat_messages.account_id, chat_messages.from_kj, "
                                "chat_messages.message_text, chat_messages.hidden, chat_messages.sent_at, "
                                "singer_accounts.display_name FROM chat_messages JOIN singer_accounts ON "
                                "singer_accounts.id = chat_messages.account_id ORDER BY chat_messages.id ASC"));
    return rowsOf(q, nullptr, chatMessageWithNameFromQuery);
}

bool Database::deleteChatThread(int accountId)
{
    return execOrLog(db, QStringLiteral("DELETE FROM chat_messages WHERE account_id = :accountId"),
                     {{":accountId", accountId}}, "deleteChatThread");
}

int Database::unansweredChatThreadCount()
{
    // A message counts when it is visible, from the singer, and has the highest visible id of its
    // account, so an account adds at most 1. With message 10 from the singer and 11 from the host,
    // the highest is 11 and nothing counts. A visible singer message 12 makes it 1; hiding 12
    // brings 11 back as the newest, and the count returns to 0.
    QSqlQuery q =
        prepared(db,
                 QStringLiteral("SELECT COUNT(*) FROM (  SELECT cm.account_id FROM chat_messages cm  WHERE cm.hidden = "
                                "0 AND cm.from_kj = 0 AND cm.id = (    SELECT MAX(id) FROM chat_messages cm2    "
                                "WHERE cm2.account_id = cm.account_id AND cm2.hidden = 0  ))"));
    if (q.exec() && q.next())
        return q.value(0).toInt();
    spdlog::error("[Database] unansweredChatThreadCount failed: {}", q.lastError().text());
    return 0;
}
