// Handlers of the KJ remote's sign-in and show routes under /kj/api. Access (the enabled remote
// for login, a live token for the rest) is checked by the route table before a handler runs.
#include "requests/RequestServer.h"

#include <algorithm>
#include <optional>

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QRegularExpression>

#include "core/Logging.h"
#include "db/Database.h"
#include "requests/KjRemoteAuth.h"

namespace {

// Passed to searchKaraokeSongs as its limit, which caps how many matches one search asks the
// database for.
constexpr int kjSongSearchLimit = 40;
// Measured on the trimmed query, so "a " counts as one character and gets an empty list without a
// database search.
constexpr int kjSongSearchMinLength = 2;

// Reads the active rotation afresh and scans it for the entry id, so the answer reflects the
// rotation as it is now and not as the remote last displayed it. The entry is returned as a copy
// because the list is local to this function. Callers use it to get from a rotation id, which is
// what the remote sends, to the singer id that the queue and request calls need.
std::optional<RotationEntry> activeRotationEntry(Database *database, int rotationId)
{
    const QList<RotationEntry> rotation = database->activeRotation();
    const auto it = std::find_if(rotation.cbegin(), rotation.cend(),
                                 [rotationId](const RotationEntry &entry) { return entry.id == rotationId; });
    if (it == rotation.cend())
        return std::nullopt;
    return *it;
}

// The index a move in `direction` takes the entry at `index` to, or nothing for an unknown
// direction. Directions are compared exactly.
std::optional<qsizetype> moveTarget(const QString &direction, qsizetype index, qsizetype count)
{
    // Moves are clamped at the ends instead of refused: with 4 entries, "up" from index 0 stays at
    // 0 and "down" from index 3 stays at 3. The caller must have found the entry first, because
    // "down" and "bottom" would give -1 for a count of 0.
    if (direction == QLatin1String("up"))
        return std::max<qsizetype>(index - 1, 0);
    if (direction == QLatin1String("down"))
        return std::min<qsizetype>(index + 1, count - 1);
    if (direction == QLatin1String("top"))
        return 0;
    if (direction == QLatin1String("bottom"))
        return count - 1;
    return std::nullopt;
}

} // namespace

// Turns a correct password into a session token. Failures are counted per address, and the counter
// is consulted before the password is looked at, so even the right password is refused while the
// address is locked out.
QHttpServerResponse RequestServer::handleKjLogin(const QByteArray &body, const QString &address)
{
    const int lockedSeconds =
        secondsLockedOut(failedKjLogins, address, kjLoginMaxAttempts, kjLoginWindowSeconds, now());
    // A refused attempt returns before recordFailedAttempt, so trying during a lockout neither
    // raises the count nor extends the waiting time.
    if (lockedSeconds > 0) {
        spdlog::warn("[RequestServer] KJ remote login attempt from {} while it's locked out", address);
        return kjApiError(tr("Too many wrong passwords. Try again in %1 second(s).").arg(lockedSeconds));
    }

    // A body that isn't a JSON object, or has no string under "password", yields an empty string
    // here. It then goes through the same check as a typed password.
    const QString password = QJsonDocument::fromJson(body).object().value(QStringLiteral("password")).toString();
    if (KjRemoteAuth::checkPassword(password)) {
        // Earlier mistakes are forgotten on success, so the next wrong password from this address
        // starts again at one.
        failedKjLogins.remove(address);
        const QString token = startKjRemoteSession();
        spdlog::info("[RequestServer] KJ remote signed in");
        emit kjRemoteSignedIn();
        return jsonResponse(QJsonObject{{QStringLiteral("token"), token}});
    }

    // Recorded before the count is read, so the count includes this attempt. The attempt that
    // reaches the maximum is logged as a lockout but still answered with "Wrong password."; the
    // remaining seconds are first reported on the next try.
    recordFailedAttempt(failedKjLogins, address, kjLoginWindowSeconds, now());
    const int count = failedKjLogins.value(address).count;
    if (count < kjLoginMaxAttempts)
        spdlog::warn("[RequestServer] Failed KJ remote login from {} ({} of {})", address, count, kjLoginMaxAttempts);
    else
        spdlog::warn("[RequestServer] KJ remote locked out for {} after {} failed logins", address, kjLoginMaxAttempts);
    return kjApiError(tr("Wrong password."));
}

// Ends only the session whose token came with the request; other signed-in remotes keep theirs.
// The answer is an empty object whether or not a session was removed.
QHttpServerResponse RequestServer::handleKjLogout(const QHttpServerRequest &request)
{
    const QString token = kjTokenFromRequest(request);
    if (!token.isEmpty())
        kjRemoteSessions.remove(token);
    return jsonResponse(QJsonObject{});
}

// Builds one snapshot for the remote's main view from the rotation, the singers' queues, the
// pending requests and a few flags. It only reads, so it doesn't emit showChangedByRemote.
QHttpServerResponse RequestServer::handleKjOverview(const QHttpServerRequest &)
{
    const QList<RotationEntry> rotation = database->activeRotation();
    // All queues are fetched in one call and looked up by singer id below, which avoids a database
    // query for each singer in the loop.
    const QHash<int, QList<QueueEntry>> queues = database->unplayedQueuesForActiveRotation();
    QJsonArray rotationArray;
    for (qsizetype i = 0; i < rotation.size(); ++i) {
        const RotationEntry &entry = rotation.at(i);
        // A singer without an entry in the hash gets an empty list, and so appears with an empty
        // "queue" and 0 under "waiting".
        const QList<QueueEntry> queue = queues.value(entry.singerId);
        QJsonArray queueArray;
        for (const QueueEntry &queued : queue)
            queueArray.append(QJsonObject{{QStringLiteral("artist"), queued.artist},
                                          {QStringLiteral("title"), queued.title}});
        // The rotation id identifies the entry in later move, remove and queue calls, while the
        // position is only its place in this snapshot. The index is zero-based and the position
        // starts at 1, so index 0 is sent as position 1 with "upNext" true.
        rotationArray.append(QJsonObject{
            {QStringLiteral("rotationId"), entry.id},
            {QStringLiteral("position"), int(i + 1)},
            {QStringLiteral("name"), entry.singerName},
            {QStringLiteral("upNext"), i == 0},
            {QStringLiteral("queue"), queueArray},
            {QStringLiteral("waiting"), int(queue.size())},
        });
    }

    QJsonArray requestArray;
    for (const SongRequest &songRequest : database->pendingRequests()) {
        requestArray.append(QJsonObject{
            {QStringLiteral("id"), songRequest.id},
            {QStringLiteral("singer"), songRequest.requestedSingerName},
            {QStringLiteral("artist"), songRequest.artist},
            {QStringLiteral("title"), songRequest.title},
        });
    }

    // The status callback may not be installed, and calling an empty std::function throws. Without
    // it the overview reports that no song is playing.
    const bool songPlaying = playbackControls.status ? playbackControls.status().playing : false;
    return jsonResponse(QJsonObject{
        {QStringLiteral("rotation"), rotationArray},
        {QStringLiteral("requests"), requestArray},
        {QStringLiteral("acceptingRequests"), acceptingRequests},
        {QStringLiteral("unansweredChats"), database->unansweredChatThreadCount()},
        {QStringLiteral("songPlaying"), songPlaying},
    });
}

QHttpServerResponse RequestServer::handleKjSingerAdd(const QHttpServerRequest &request)
{
    // Trimming comes before the emptiness test, so a name made only of spaces is refused like a
    // missing one.
    const QString name = jsonBody(request).value(QStringLiteral("name")).toString().trimmed();
    if (name.isEmpty() || !isCleanText(name))
        return kjApiError(tr("Please enter a name."));
    if (!database->addSingerToRotation(name, false, QString()))
        return kjApiError(tr("Couldn't add that singer."));
    // Emitted only after the database call has succeeded. The other handlers that change the show
    // follow the same order, so listeners aren't told about a change that failed.
    emit showChangedByRemote();
    return kjApiOk();
}

QHttpServerResponse RequestServer::handleKjSingerRemove(const QHttpServerRequest &request)
{
    // A missing, non-numeric or fractional id becomes -1, which the next test refuses before the
    // database is asked to remove anything.
    const int rotationId = jsonBody(request).value(QStringLiteral("rotationId")).toInt(-1);
    if (rotationId < 0 || !database->removeFromRotation(rotationId))
        return kjApiError(tr("Couldn't remove that singer."));
    emit showChangedByRemote();
    return kjApiOk();
}

// Works out the new order as a list of entry ids and hands the whole list to the database. The
// position is taken from the current rotation, so a move is relative to where the singer stands
// now, even if the remote's view is older.
QHttpServerResponse RequestServer::handleKjSingerMove(const QHttpServerRequest &request)
{
    const QJsonObject body = jsonBody(request);
    const int rotationId = body.value(QStringLiteral("rotationId")).toInt(-1);
    const QString direction = body.value(QStringLiteral("direction")).toString();

    QList<int> ids;
    for (const RotationEntry &entry : database->activeRotation())
        ids.append(entry.id);
    // Must come before moveTarget, which expects a valid index and a rotation with at least one
    // entry.
    const qsizetype index = ids.indexOf(rotationId);
    if (index < 0)
        return kjApiError(tr("That singer isn't in the rotation anymore."));
    const std::optional<qsizetype> target = moveTarget(direction, index, ids.size());
    if (!target)
        return kjApiError(tr("Unknown move."));
    // Moving the first singer up or the last one down is a success with nothing to do, so neither
    // a database write nor a change signal follows.
    if (*target == index)
        return kjApiOk();

    // The entries in between shift by one and keep their order: with ids 7, 3, 9, sending 9 to the
    // "top" gives 9, 7, 3.
    ids.move(index, *target);
    if (!database->reorderRotation(ids))
        return kjApiError(tr("Couldn't move that singer."));
    emit showChangedByRemote();
    return kjApiOk();
}

// Accepts a pending request either for a singer already in the rotation or, when no rotation id is
// given, for the name on the request. Both ids are checked against current data first, because
// another remote or the main program may have changed either since the list was displayed.
QHttpServerResponse RequestServer::handleKjRequestAccept(const QHttpServerRequest &request)
{
    const QJsonObject body = jsonBody(request);
    const int requestId = body.value(QStringLiteral("requestId")).toInt(-1);
    const int rotationId = body.value(QStringLiteral("rotationId")).toInt(-1);

    const QList<SongRequest> pending = database->pendingRequests();
    const bool isPending = std::any_of(pending.cbegin(), pending.cend(),
                                       [requestId](const SongRequest &r) { return r.id == requestId; });
    if (!isPending)
        return kjApiError(tr("That request has already been dealt with."));

    // A negative rotation id asks the database to add the requested name as a new singer.
    int singerId = -1;
    // The remote sends the id of a rotation entry, but acceptRequest takes a singer id, so it is
    // translated here. An id that is no longer in the rotation must stop the call: leaving
    // singerId at -1 would add a new singer instead.
    if (rotationId >= 0) {
        const std::optional<RotationEntry> entry = activeRotationEntry(database, rotationId);
        if (!entry)
            return kjApiError(tr("That singer isn't in the rotation anymore."));
        singerId = entry->singerId;
    }

    // The database reports a vanished request or singer itself, and those results get the same
    // texts as the checks above. Only Accepted emits the change signal.
    switch (database->acceptRequest(requestId, singerId)) {
    case AcceptRequestResult::Accepted:
        emit showChangedByRemote();
        return kjApiOk();
    case AcceptRequestResult::RequestNotFound:
        return kjApiError(tr("That request has already been dealt with."));
    case AcceptRequestResult::SingerNotInRotation:
        return kjApiError(tr("That singer isn't in the rotation anymore."));
    // Leaves the switch for the general error below. With no default branch, a compiler can warn
    // when a new result is added but not handled here.
    case AcceptRequestResult::Failed:
        break;
    }
    return kjApiError(tr("Couldn't accept that request - nothing was changed."));
}

QHttpServerResponse RequestServer::handleKjRequestDecline(const QHttpServerRequest &request)
{
    // An absent or unusable id turns into -1 and is refused without touching the database.
    const int requestId = jsonBody(request).value(QStringLiteral("requestId")).toInt(-1);
    if (requestId < 0 || !database->resolveRequest(requestId))
        return kjApiError(tr("Couldn't decline that request."));
    emit showChangedByRemote();
    return kjApiOk();
}

QHttpServerResponse RequestServer::handleKjSongs(const QHttpServerRequest &request)
{
    // A query that is too short isn't an error: the reply then holds an empty "songs" array, so
    // the remote can search while the user is still typing.
    const QString query = queryValue(request, QStringLiteral("q")).trimmed();
    QJsonArray songs;
    if (query.size() >= kjSongSearchMinLength) {
        // Static, so the pattern is built once and reused by later searches. Any run of white
        // space separates words: "elvis   blue" gives the two words "elvis" and "blue".
        static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
        const QStringList words = query.split(whiteSpace, Qt::SkipEmptyParts);
        for (const SongListItem &song : database->searchKaraokeSongs(words, kjSongSearchLimit)) {
            songs.append(QJsonObject{{QStringLiteral("id"), song.id},
                                     {QStringLiteral("artist"), song.artist},
                                     {QStringLiteral("title"), song.title}});
        }
    }
    return jsonResponse(QJsonObject{{QStringLiteral("songs"), songs}});
}

QHttpServerResponse RequestServer::handleKjQueueAdd(const QHttpServerRequest &request)
{
    const QJsonObject body = jsonBody(request);
    const int rotationId = body.value(QStringLiteral("rotationId")).toInt(-1);
    const int songId = body.value(QStringLiteral("songId")).toInt(-1);

    // The queue belongs to the singer and not to the rotation entry, so the entry is looked up for
    // its singer id. This also refuses a singer who has left the rotation.
    const std::optional<RotationEntry> entry = activeRotationEntry(database, rotationId);
    if (!entry)
        return kjApiError(tr("That singer isn't in the rotation anymore."));
    if (songId < 0 || !database->addToSingerQueue(entry->singerId, songId))
        return kjApiError(tr("Couldn't add that song."));
    emit showChangedByRemote();
    return kjApiOk();
}

// Lists the conversations that wait for an answer, which are those whose newest visible message
// came from the singer.
QHttpServerResponse RequestServer::handleKjChats(const QHttpServerRequest &)
{
    // The newest visible message of each account, in ascending account id order.
    QMap<int, ChatMessage> newestVisible;
    // Each insert replaces the account's earlier message, so the last visible one in the list
    // wins. This relies on the database returning messages from oldest to newest.
    for (const ChatMessage &message : database->chatMessagesWithNames()) {
        if (!message.hidden)
            newestVisible.insert(message.accountId, message);
    }
    QJsonArray chats;
    for (const ChatMessage &message : std::as_const(newestVisible)) {
        // Must wait until the newest message per account is known. Skipping the KJ's messages in
        // the first loop would leave an older singer message in the map and list an answered chat
        // as open. Hidden messages don't count either way.
        if (message.fromKj)
            continue;
        chats.append(QJsonObject{{QStringLiteral("accountId"), message.accountId},
                                 {QStringLiteral("name"), message.displayName},
                                 {QStringLiteral("message"), message.messageText}});
    }
    return jsonResponse(QJsonObject{{QStringLiteral("chats"), chats}});
}

QHttpServerResponse RequestServer::handleKjChatReply(const QHttpServerRequest &request)
{
    const QJsonObject body = jsonBody(request);
    const int accountId = body.value(QStringLiteral("accountId")).toInt(-1);
    const QString message = body.value(QStringLiteral("message")).toString().trimmed();
    // The text is trimmed first, so a reply of only spaces is refused. The second argument of
    // isCleanText is passed for chat messages, here and in handleChatSend, but not for names.
    if (accountId < 0 || message.isEmpty() || !isCleanText(message, true))
        return kjApiError(tr("Please type a reply."));
    // The last argument is true for a reply from the KJ; handleChatSend passes false for a
    // singer's message.
    if (!database->sendChatMessage(accountId, message, true))
        return kjApiError(tr("Couldn't send that reply."));
    emit showChangedByRemote();
    return kjApiOk();
}
