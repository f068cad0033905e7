// Handlers of the singer web app's JSON routes under /api.
#include "requests/RequestServer.h"

#include <algorithm>

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include "core/Logging.h"
#include "core/VisibleText.h"
#include "db/Database.h"

namespace {

constexpr int maxSingerNameLength = 40;
constexpr int maxDisplayNameLength = 40;
constexpr int songSearchLimit = 50;
// Largest shift in either direction; handleRequest limits the wanted key change to -6 to 6.
constexpr int maxKeyChange = 6;

// Rounds up so that the user isn't told to come back too early: 1 and 60 seconds give 1 minute, 61
// seconds give 2. Zero would stay 0, but callers use it only for a positive waiting time.
int minutesRoundedUp(int seconds)
{
    return (seconds + 59) / 60;
}

QJsonObject successObject()
{
    return QJsonObject{{QStringLiteral("success"), true}};
}

} // namespace

QHttpServerResponse RequestServer::handleStatus(const QHttpServerRequest &)
{
    return jsonResponse(QJsonObject{{QStringLiteral("accepting"), acceptingRequests}});
}

// Answers everyone, signed in or not. A valid token only adds the "isYou" marks; with a missing or
// expired one the same rotation is sent without them.
QHttpServerResponse RequestServer::handleRotation(const QHttpServerRequest &request)
{
    QString ownName;
    const int accountId = accountIdForToken(queryValue(request, QStringLiteral("token")));
    if (accountId >= 0) {
        // The account may no longer exist although its session does. ownName then stays empty, and
        // the test below marks nobody.
        if (const auto account = database->findAccountById(accountId))
            ownName = account->displayName;
    }
    const QList<RotationEntry> rotation = database->activeRotation();
    const QHash<int, QList<QueueEntry>> queues = database->unplayedQueuesForActiveRotation();
    QJsonArray entries;
    int position = 1;
    // The singer's own entry is recognized by name, ignoring case, because the rotation entry is
    // compared with the account's display name and not with its id. An entry named "john s" is
    // therefore marked for the account "John S".
    for (const RotationEntry &entry : rotation) {
        const QList<QueueEntry> queue = queues.value(entry.singerId);
        // Guards the calls to first() below, which must not be made on an empty list. A singer
        // without songs is sent with empty artist and title texts.
        const bool hasSong = !queue.isEmpty();
        entries.append(QJsonObject{
            {QStringLiteral("position"), position++},
            {QStringLiteral("singerName"), entry.singerName},
            {QStringLiteral("isYou"),
             !ownName.isEmpty() && QString::compare(entry.singerName, ownName, Qt::CaseInsensitive) == 0},
            {QStringLiteral("hasSong"), hasSong},
            {QStringLiteral("songArtist"), hasSong ? queue.first().artist : QString()},
            {QStringLiteral("songTitle"), hasSong ? queue.first().title : QString()},
        });
    }
    return jsonResponse(QJsonObject{{QStringLiteral("rotation"), entries}});
}

// Creates an account and signs it in at once. The order matters: the form is checked first so that
// typing mistakes don't use up sign-ups, then the limit for the address, and only then the
// database.
QHttpServerResponse RequestServer::handleRegister(const QJsonObject &body, const QString &address)
{
    static const QRegularExpression emailPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[^\\s@]+@[^\\s@]+\\.[^\\s@]+")));
    // Exactly six digits: "12345" and "1234567" both fail. The PIN isn't trimmed, so a space
    // around it fails too.
    static const QRegularExpression pinPattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{6}")));

    const QString email = body.value(QStringLiteral("email")).toString().trimmed();
    const QString displayName = body.value(QStringLiteral("displayName")).toString().trimmed();
    const QString password = body.value(QStringLiteral("password")).toString();
    const QString confirmPassword = body.value(QStringLiteral("confirmPassword")).toString();

    // The length is tested first, which keeps overlong input away from the pattern match.
    if (email.length() > maxEmailLength || !isCleanText(email) || !emailPattern.match(email).hasMatch())
        return singerApiError(tr("Enter a valid email address."));
    // The blank test is separate from trimming because VisibleText judges whether a name has
    // anything to show, not just whether it has characters.
    if (VisibleText::isBlank(displayName) || displayName.length() > maxDisplayNameLength || !isCleanText(displayName))
        return singerApiError(tr("Enter a name (up to 40 characters)."));
    if (!pinPattern.match(password).hasMatch())
        return singerApiError(tr("Password must be a 6-digit PIN (numbers only)."));
    if (confirmPassword != password)
        return singerApiError(tr("Passwords do not match."));

    // The attempt table serves here as a plain counter of sign-ups per address, including those
    // that succeed.
    const int locked = secondsLockedOut(failedSignUps, address, signUpMaxAttempts, signUpWindowSeconds, now());
    if (locked > 0) {
        spdlog::warn("[RequestServer] Sign-up refused for {} - too many sign-ups from that phone", address);
        return singerApiError(
            tr("Too many new accounts from this phone. Please try again in %1 minute(s).").arg(minutesRoundedUp(locked)));
    }
    // Every sign-up that passed the form counts from here on, whatever follows.
    recordFailedAttempt(failedSignUps, address, signUpWindowSeconds, now());

    // Asked before creating the account so that the user learns which field to change.
    // createAccount reports only that it failed, and that gets the general text below.
    if (database->accountEmailExists(email))
        return singerApiError(tr("An account with that email already exists."));
    if (database->accountDisplayNameExists(displayName))
        return singerApiError(tr("That name is already taken - try adding your last initial (e.g. \"John S\")."));
    const auto accountId = database->createAccount(email, displayName, password);
    if (!accountId)
        return singerApiError(tr("Something went wrong creating your account - please try again."));

    // The token saves the new singer a separate login. The display name is sent back as stored,
    // after trimming.
    return jsonResponse(QJsonObject{{QStringLiteral("success"), true},
                                    {QStringLiteral("token"), startSingerSession(*accountId)},
                                    {QStringLiteral("displayName"), displayName}});
}

// Passes three limits before the PIN is checked: wrong tries from the address over all e-mails,
// wrong tries for this e-mail from the address, and successful sign-ins from the address. All
// three use the same window length. A refusal by a limit isn't counted as another try.
QHttpServerResponse RequestServer::handleLogin(const QJsonObject &body, const QString &address)
{
    const QString email = body.value(QStringLiteral("email")).toString().trimmed();
    const QString password = body.value(QStringLiteral("password")).toString();

    // Across all e-mails from the address first, then for the one account.
    int locked = secondsLockedOut(failedSingerLoginsByAddress, address, singerLoginAddressMaxFailures,
                                  singerLoginWindowSeconds, now());
    // An overlong or unclean e-mail can't belong to an account created by handleRegister. It is
    // kept out of the database and out of the keys of the attempt table, but the failure still
    // counts for the address.
    const bool emailUsable = email.length() <= maxEmailLength && isCleanText(email);
    // The limit for the address takes precedence; the one for the e-mail is consulted only if the
    // first leaves the caller free.
    if (locked == 0 && emailUsable)
        locked = singerLoginSecondsLockedOut(address, email);
    if (locked > 0) {
        spdlog::warn("[RequestServer] Singer login refused for {} - too many wrong PINs", address);
        return singerApiError(
            tr("Too many wrong tries. Please wait %1 minute(s) and try again.").arg(minutesRoundedUp(locked)));
    }
    // Limits how many sessions one address can open, since each successful login adds one to the
    // session table even for the same account.
    const int signInsLocked =
        secondsLockedOut(singerSignIns, address, singerSignInsMaxPerAddress, singerLoginWindowSeconds, now());
    if (signInsLocked > 0) {
        spdlog::warn("[RequestServer] Singer login refused for {} - too many sign-ins", address);
        return singerApiError(tr("Too many sign-ins from this phone. Please wait %1 minute(s) and try again.")
                                  .arg(minutesRoundedUp(signInsLocked)));
    }
    // An unusable e-mail ends in the same "Incorrect email or password." as an unknown one or a
    // wrong PIN, so the reply doesn't tell which part was wrong.
    const auto account = emailUsable ? verifySingerLogin(email, password) : std::nullopt;
    if (!account) {
        // Both counters must be raised. The one for the e-mail stops repeated guesses at one
        // account, and the one for the address stops tries spread over many e-mails.
        if (emailUsable)
            recordFailedSingerLogin(address, email);
        recordFailedAttempt(failedSingerLoginsByAddress, address, singerLoginWindowSeconds, now());
        return singerApiError(tr("Incorrect email or password."));
    }
    // Clears only the count for this e-mail. The count for the address stays, or signing in to
    // one's own account would reset the limit on tries at others.
    clearFailedSingerLogins(address, email);
    // Not a failure: the function is used as a counter, and singerSignIns holds successful logins.
    recordFailedAttempt(singerSignIns, address, singerLoginWindowSeconds, now());
    return jsonResponse(QJsonObject{{QStringLiteral("success"), true},
                                    {QStringLiteral("token"), startSingerSession(account->id)},
                                    {QStringLiteral("displayName"), account->displayName}});
}

// Checks the PIN of an existing account, and for an unknown e-mail does comparable hashing work
// before answering nothing. Without that work, unknown e-mails would be answered noticeably
// faster, which would reveal which ones have an account.
std::optional<SingerAccount> RequestServer::verifySingerLogin(const QString &email, const QString &pin)
{
    if (database->accountEmailExists(email))
        return database->verifyAccountLogin(email, pin);
    // A fixed salt and a hash no PIN gives, derived the same way as a real account's.
    static const QString dummySalt = QStringLiteral("5f3c1e9a7b2d4c6e8f0a1b3c5d7e9f20");
    static const QString dummyHash(64, QLatin1Char('0'));
    // The result is dropped on purpose; the call is made for the time it takes.
    Database::hashesMatch(Database::hashPassword(pin, dummySalt), dummyHash);
    return std::nullopt;
}

// Lets the web app find out whether its stored token still works. A session whose account can't be
// found is reported as not logged in, just like an expired token.
QHttpServerResponse RequestServer::handleAccount(const QHttpServerRequest &request)
{
    const int accountId = accountIdForToken(queryValue(request, QStringLiteral("token")));
    if (accountId >= 0) {
        if (const auto account = database->findAccountById(accountId)) {
            return jsonResponse(QJsonObject{{QStringLiteral("loggedIn"), true},
                                            {QStringLiteral("email"), account->email},
                                            {QStringLiteral("displayName"), account->displayName}});
        }
    }
    return jsonResponse(QJsonObject{{QStringLiteral("loggedIn"), false}});
}

QHttpServerResponse RequestServer::handleLogout(const QHttpServerRequest &request)
{
    // Reads the token from the body, while the routes that only read take it from the query. An
    // unknown or missing token removes nothing and still gets the success reply.
    singerSessions.remove(jsonBody(request).value(QStringLiteral("token")).toString());
    return jsonResponse(successObject());
}

// Puts a reply aside so that it is worked out later, on a turn of the timer, and not inside the
// route. The answer function runs after this call has returned, so it must own the data it uses
// and not refer to the caller's locals.
void RequestServer::queueReply(QHttpServerResponder &&responder, std::function<QHttpServerResponse()> answer)
{
    // Taken before the responder is moved into the queue. The QPointer becomes null when the
    // socket is deleted, which a plain pointer wouldn't show.
    QPointer<QTcpSocket> socket = responder.socket();
    queuedReplies.push_back({socket, std::move(responder), std::move(answer)});
    // Starting an active timer would restart its interval, so a steady flow of new requests could
    // keep pushing the next reply back.
    if (!replyTimer.isActive())
        replyTimer.start();
}

void RequestServer::answerNextQueued()
{
    // A search can take tens of milliseconds on a big library and a sign-in's key derivation
    // about fifty, and Qt hands every waiting connection to its route in one pass: one reply a
    // turn lets timers, painting and playback run between them. Qt deletes a socket (later) once
    // its phone disconnects, and the responder does not know: answer only through a socket that
    // is still there and connected.
    while (!queuedReplies.empty()) {
        // Moved out and removed from the queue before the answer runs, so the queue is already
        // consistent if that work adds another reply.
        QueuedReply next = std::move(queuedReplies.front());
        queuedReplies.pop_front();
        // A phone that has gone costs no turn: its entry is dropped without doing the search or
        // login, and the loop goes on to the next one.
        if (!next.socket || next.socket->state() != QAbstractSocket::ConnectedState)
            continue;
        next.answer().write(std::move(next.responder));
        // Ends the turn after one real reply. The rest wait for the timer started below.
        break;
    }
    if (!queuedReplies.empty())
        replyTimer.start();
}

// Searches the songs for anyone and marks the favorites of a signed-in singer. The token is looked
// up even for a query that is too short, which also renews the session.
QHttpServerResponse RequestServer::handleSongs(const QString &query, const QString &token)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    const QString q = query.trimmed();
    const int accountId = accountIdForToken(token);
    QSet<int> favorites;
    if (accountId >= 0) {
        const QList<int> ids = database->favoriteSongIdsForAccount(accountId);
        // Turned into a set because each song found is looked up in it below, and searching the
        // list every time would be slower with many favorites.
        favorites = QSet<int>(ids.begin(), ids.end());
    }
    QJsonArray songs;
    // Counted after trimming, so "ab" is searched while " a " returns an empty list and no error.
    if (q.length() >= 2) {
        const QStringList words = q.split(whiteSpace, Qt::SkipEmptyParts);
        for (const SongListItem &song : database->searchKaraokeSongs(words, songSearchLimit)) {
            songs.append(QJsonObject{{QStringLiteral("id"), song.id},
                                     {QStringLiteral("artist"), song.artist},
                                     {QStringLiteral("title"), song.title},
                                     {QStringLiteral("favorited"), favorites.contains(song.id)}});
        }
    }
    return jsonResponse(QJsonObject{{QStringLiteral("songs"), songs}});
}

QHttpServerResponse RequestServer::handleFavorites(const QHttpServerRequest &request)
{
    const int accountId = accountIdForToken(queryValue(request, QStringLiteral("token")));
    QJsonArray favorites;
    // Without a valid token the list stays empty. "loggedIn" is sent along so the app can tell
    // that case from a singer who has no favorites yet.
    if (accountId >= 0) {
        for (const Favorite &favorite : database->favoritesForAccount(accountId)) {
            favorites.append(QJsonObject{{QStringLiteral("favoriteId"), favorite.id},
                                         {QStringLiteral("songId"), favorite.songId},
                                         {QStringLiteral("artist"), favorite.artist},
                                         {QStringLiteral("title"), favorite.title}});
        }
    }
    return jsonResponse(QJsonObject{{QStringLiteral("loggedIn"), accountId >= 0}, {QStringLiteral("favorites"), favorites}});
}

// Login is checked before the song, so a signed-out singer is asked to log in even when the song
// id is wrong too.
QHttpServerResponse RequestServer::handleAddFavorite(const QHttpServerRequest &request)
{
    const QJsonObject body = jsonBody(request);
    const int accountId = accountIdForToken(body.value(QStringLiteral("token")).toString());
    const int songId = body.value(QStringLiteral("songId")).toInt(-1);
    if (accountId < 0)
        return singerApiError(tr("Log in to save favorites."));
    // Ids of 0 or less, including the -1 for a missing field, are refused without a query. The
    // lookup catches a song that has left the library since the search.
    if (songId <= 0 || !database->findSongById(songId))
        return singerApiError(tr("That song couldn't be found - please search and pick one again."));
    const auto favoriteId = database->addFavorite(accountId, songId);
    if (!favoriteId)
        return singerApiError(tr("Something went wrong saving that favorite - please try again."));
    // The app needs this id to remove the favorite again, because handleRemoveFavorite takes the
    // favorite's id and not the song's.
    return jsonResponse(QJsonObject{{QStringLiteral("success"), true}, {QStringLiteral("favoriteId"), *favoriteId}});
}

QHttpServerResponse RequestServer::handleRemoveFavorite(const QHttpServerRequest &request)
{
    const QJsonObject body = jsonBody(request);
    const int accountId = accountIdForToken(body.value(QStringLiteral("token")).toString());
    const int favoriteId = body.value(QStringLiteral("favoriteId")).toInt(-1);
    if (accountId < 0)
        return singerApiError(tr("Log in to manage favorites."));
    // The account id comes from the session and not from the request body, so the caller can't
    // name another account. The reply doesn't depend on the outcome, which lets a repeated removal
    // get the same answer.
    database->removeFavorite(favoriteId, accountId);
    return jsonResponse(successObject());
}

// Sends the singer's whole thread with the two states that decide whether writing is possible,
// "muted" and "accepting". Without a login the reply holds "loggedIn" alone.
QHttpServerResponse RequestServer::handleChat(const QHttpServerRequest &request)
{
    const int accountId = accountIdForToken(queryValue(request, QStringLiteral("token")));
    if (accountId < 0)
        return jsonResponse(QJsonObject{{QStringLiteral("loggedIn"), false}});
    const auto account = database->findAccountById(accountId);
    QJsonArray messages;
    for (const ChatMessage &message : database->chatThreadForAccount(accountId)) {
        messages.append(QJsonObject{{QStringLiteral("id"), message.id},
                                    {QStringLiteral("fromKj"), message.fromKj},
                                    {QStringLiteral("messageText"), message.messageText},
                                    {QStringLiteral("sentAt"), qint64(message.sentAt)}});
    }
    // If the account can't be found, "muted" is false; the test for the account must stay in front
    // because it may be empty.
    return jsonResponse(QJsonObject{{QStringLiteral("loggedIn"), true},
                                    {QStringLiteral("muted"), account && account->muted},
                                    {QStringLiteral("accepting"), acceptingRequests},
                                    {QStringLiteral("messages"), messages}});
}

// Counts the KJ's messages that are newer than the last one the app has seen. Nothing is stored as
// read; the app keeps that id and sends it as "since".
QHttpServerResponse RequestServer::handleChatUnread(const QHttpServerRequest &request)
{
    const int accountId = accountIdForToken(queryValue(request, QStringLiteral("token")));
    int unread = 0;
    if (accountId >= 0) {
        // A missing or unreadable value becomes 0, which counts all KJ messages with a positive
        // id.
        const int since = queryValue(request, QStringLiteral("since")).toInt();
        for (const ChatMessage &message : database->chatThreadForAccount(accountId)) {
            // The comparison is strict, so the message named by "since" counts as read: with KJ
            // messages 4, 7 and 9 and since=7, the result is 1. The singer's own messages don't
            // count.
            if (message.fromKj && message.id > since)
                ++unread;
        }
    }
    return jsonResponse(QJsonObject{{QStringLiteral("loggedIn"), accountId >= 0}, {QStringLiteral("unread"), unread}});
}

// Stores a singer's message for the KJ after checking the login, whether the KJ is accepting, and
// the mute, in that order. The first obstacle decides which text the singer gets.
QHttpServerResponse RequestServer::handleChatSend(const QHttpServerRequest &request)
{
    const QJsonObject body = jsonBody(request);
    const int accountId = accountIdForToken(body.value(QStringLiteral("token")).toString());
    const QString message = body.value(QStringLiteral("message")).toString();
    if (accountId < 0)
        return singerApiError(tr("Log in to message the KJ."));
    if (!acceptingRequests)
        return singerApiError(tr("The KJ is not currently accepting messages right now."));
    const auto account = database->findAccountById(accountId);
    // Read from the database for every message, so a mute takes effect at once without ending the
    // singer's session.
    if (account && account->muted)
        return singerApiError(tr("You have been muted and cannot send further messages."));
    if (!isCleanText(message, true) || !database->sendChatMessage(accountId, message, false))
        return singerApiError(tr("Message was empty - please type something and try again."));
    // Sent only when the message has been stored, so a listener that reads the chat on this signal
    // finds it there.
    emit chatMessageReceived();
    return jsonResponse(successObject());
}

// Takes a song request without a login: the singer is identified only by the typed name, which may
// differ from any account's name.
QHttpServerResponse RequestServer::handleRequest(const QHttpServerRequest &request)
{
    // Refused before the body is read.
    if (!acceptingRequests)
        return singerApiError(tr("Sorry, the KJ isn't accepting requests right now."));
    const QJsonObject body = jsonBody(request);
    const QString singerName = body.value(QStringLiteral("singerName")).toString().trimmed();
    const int songId = body.value(QStringLiteral("songId")).toInt(-1);
    // Optional, unlike the song id: a missing or fractional value means 0, the original key.
    const int keyChange = body.value(QStringLiteral("keyChange")).toInt(0);
    if (VisibleText::isBlank(singerName) || singerName.length() > maxSingerNameLength || !isCleanText(singerName))
        return singerApiError(tr("Please enter your name (up to 40 characters)."));
    // Checked again here although the app picks from search results, because the id comes from the
    // request and the song may have been removed meanwhile.
    if (songId <= 0 || !database->findSongById(songId))
        return singerApiError(tr("That song couldn't be found - please search and pick one again."));
    // A key change out of range is limited and not refused: 9 is stored as 6 and -8 as -6.
    if (!database->addRequest(singerName, songId, std::clamp(keyChange, -maxKeyChange, maxKeyChange)))
        return singerApiError(tr("Something went wrong saving your request - please try again."));
    // Follows the successful save, so the request is already in the database when listeners react.
    emit requestReceived();
    return jsonResponse(successObject());
}
