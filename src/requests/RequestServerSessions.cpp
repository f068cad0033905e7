/*
 * Keeps sign-in state in memory: session tokens for singers and KJ remotes, and tables of counted
 * attempts that decide when a caller is locked out. A login handler asks for the lockout first,
 * records a failure or starts a session, and later requests exchange their token for an account id
 * or a yes or no. Using a token renews it, so sessions end after a time without use. Attempt
 * windows don't slide; they run from their first attempt. The code takes the time from one
 * replaceable clock.
 */
#include "requests/RequestServer.h"

#include <QUuid>

#include "core/Logging.h"
#include "requests/KjRemoteAuth.h"

namespace {

constexpr int singerSessionDays = 183;
constexpr int maxSingerSessions = 2000;
constexpr int kjRemoteIdleSeconds = 1800;

} // namespace

QDateTime RequestServer::now() const
{
    return clock();
}

QString RequestServer::newToken()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString RequestServer::startSingerSession(int accountId)
{
    // Done before the insert so that there is room: a table with 2000 sessions is cut to 1999 and
    // ends at 2000 again.
    pruneSingerSessions();
    const QString token = newToken();
    singerSessions.insert(token, SingerSession{accountId, now()});
    return token;
}

void RequestServer::pruneSingerSessions()
{
    const QDateTime cutoff = now().addDays(-singerSessionDays);
    for (auto it = singerSessions.begin(); it != singerSessions.end();) {
        if (it->lastUsed < cutoff)
            it = singerSessions.erase(it);
        else
            ++it;
    }
    // Runs only if dropping expired sessions wasn't enough, and then removes the least recently
    // used ones.
    while (singerSessions.size() >= maxSingerSessions) {
        auto oldest = singerSessions.begin();
        for (auto it = singerSessions.begin(); it != singerSessions.end(); ++it) {
            if (it->lastUsed < oldest->lastUsed)
                oldest = it;
        }
        singerSessions.erase(oldest);
    }
}

int RequestServer::accountIdForToken(const QString &token)
{
    if (token.isEmpty() || singerSessions.isEmpty())
        return -1;
    auto it = singerSessions.find(token);
    if (it == singerSessions.end())
        return -1;
    const QDateTime current = now();
    // Expired sessions are pruned only when a new one starts, so age is checked here too. daysTo
    // counts calendar days, and day 183 is still accepted.
    if (it->lastUsed.daysTo(current) <= singerSessionDays) {
        it->lastUsed = current;
        return it->accountId;
    }
    singerSessions.erase(it);
    return -1;
}

QString RequestServer::startKjRemoteSession()
{
    const QString token = newToken();
    kjRemoteSessions.insert(token, now());
    return token;
}

QString RequestServer::kjTokenFromRequest(const QHttpServerRequest &request)
{
    return QString::fromUtf8(request.value("X-KJ-Token")).trimmed();
}

void RequestServer::pruneKjRemoteSessions()
{
    const QDateTime cutoff = now().addSecs(-kjRemoteIdleSeconds);
    for (auto it = kjRemoteSessions.begin(); it != kjRemoteSessions.end();) {
        if (it.value() < cutoff)
            it = kjRemoteSessions.erase(it);
        else
            ++it;
    }
}

// Also renews the session, so call it once per request as the access check and not as a mere
// query. Pruning must come before the lookup, or an idle token would be found and renewed.
bool RequestServer::isKjRemoteAuthorized(const QHttpServerRequest &request)
{
    if (!KjRemoteAuth::isEnabled())
        return false;
    pruneKjRemoteSessions();
    const QString token = kjTokenFromRequest(request);
    if (token.isEmpty())
        return false;
    auto it = kjRemoteSessions.find(token);
    if (it == kjRemoteSessions.end())
        return false;
    it.value() = now();
    return true;
}

void RequestServer::signOutKjRemoteSessions()
{
    if (kjRemoteSessions.isEmpty())
        return;
    spdlog::info("[RequestServer] Signed out {} KJ remote session(s)", kjRemoteSessions.size());
    kjRemoteSessions.clear();
}

void RequestServer::purgeAttempts(AttemptTable &table, int windowSeconds, const QDateTime &now)
{
    for (auto it = table.begin(); it != table.end();) {
        // An attempt record expires exactly when its window is over: at 300 of 300 seconds it is
        // removed.
        if (it->windowStart.secsTo(now) >= windowSeconds)
            it = table.erase(it);
        else
            ++it;
    }
}

void RequestServer::recordFailedAttempt(AttemptTable &table, const QString &key, int windowSeconds,
                                        const QDateTime &now)
{
    // Only a new key can make the table grow. Expired records go first, and if it is still full,
    // the one with the oldest window makes room.
    if (!table.contains(key) && table.size() >= maxAttemptRecords) {
        purgeAttempts(table, windowSeconds, now);
        if (table.size() >= maxAttemptRecords) {
            auto oldest = table.begin();
            for (auto it = table.begin(); it != table.end(); ++it) {
                if (it->windowStart < oldest->windowStart)
                    oldest = it;
            }
            table.erase(oldest);
        }
    }
    // Creates an empty record for a new key. Its invalid windowStart makes the next test open a
    // window.
    FailedAttempts &record = table[key];
    if (!record.windowStart.isValid() || record.windowStart.secsTo(now) >= windowSeconds) {
        record.count = 0;
        record.windowStart = now;
    }
    ++record.count;
}

int RequestServer::secondsLockedOut(AttemptTable &table, const QString &key, int maxAttempts, int windowSeconds,
                                    const QDateTime &now)
{
    purgeAttempts(table, windowSeconds, now);
    const auto it = table.constFind(key);
    if (it == table.constEnd())
        return 0;
    const qint64 elapsed = it->windowStart.secsTo(now);
    if (elapsed >= windowSeconds || it->count < maxAttempts)
        return 0;
    // With a window of 300 seconds that began 100 seconds ago, this returns 200.
    return int(windowSeconds - elapsed);
}

QString RequestServer::singerLoginKey(const QString &address, const QString &email)
{
    // Trimmed and lower-cased, so different spellings of one e-mail share a count.
    return address + QLatin1Char(' ') + email.trimmed().toLower();
}

int RequestServer::singerLoginSecondsLockedOut(const QString &address, const QString &email)
{
    return secondsLockedOut(failedSingerLogins, singerLoginKey(address, email), singerLoginMaxAttempts,
                            singerLoginWindowSeconds, now());
}

void RequestServer::recordFailedSingerLogin(const QString &address, const QString &email)
{
    recordFailedAttempt(failedSingerLogins, singerLoginKey(address, email), singerLoginWindowSeconds, now());
}

void RequestServer::clearFailedSingerLogins(const QString &address, const QString &email)
{
    failedSingerLogins.remove(singerLoginKey(address, email));
}
