/*
 * Starts a playlist on a Spotify Connect device, checks that music really began, and sends the
 * simpler remote commands. Requests go through apiRequest, which obtains a token first and hands
 * the HTTP status and parsed JSON to a callback, so an operation is a chain of callbacks rather
 * than a blocking call. Playing runs from playPlaylist through playOnBestDevice to
 * confirmPlaybackStarted, with playTracksDirectly as a single fallback when nothing starts. That
 * chain leaves its chosen device in currentDevice, which pause, resume, next and setVolume use
 * when no preferred device is set.
 */
#include "music/SpotifyController.h"

#include <algorithm>

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QTimer>

#include <spdlog/spdlog.h>

#include "core/QStringFormatter.h"
#include "core/SettingsKeys.h"
#include "music/SpotifyReplyLimits.h"

namespace {

// Ids travel inside paths and queries: every character outside the unreserved set is encoded,
// so an id can never change the path or add a parameter.
QString encodedId(const QString &id)
{
    // The encoded form is plain ASCII, so Latin-1 loses nothing: "a/b?c" becomes "a%2Fb%3Fc".
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// Playback commands may answer 200 or 204 (no content), and both mean accepted. The list loaders
// test for 200 alone because they need a body to read.
bool isSuccess(int status)
{
    return status == 200 || status == 204;
}

} // namespace

// Negative waits become 0, which makes the timer fire on the next pass of the event loop. Timers
// already running keep their old wait.
void SpotifyController::setPlaybackCheckDelays(int firstMs, int againMs)
{
    firstCheckDelayMs = std::max(0, firstMs);
    againCheckDelayMs = std::max(0, againMs);
}

// The path is relative to "/v1" and must begin with a slash, with its ids already encoded. Methods
// other than GET and PUT are sent as POST. The body is ignored for GET.
void SpotifyController::apiRequest(const QByteArray &method, const QString &path, const QJsonObject &body,
                                   std::function<void(int status, const QJsonDocument &)> done)
{
    // The arguments are captured by value because a token refresh may finish long after the
    // caller's references are gone.
    ensureAccessToken([this, method, path, body, done = std::move(done)](bool ok) {
        if (!ok) {
            Q_EMIT actionFailed(tr("Not connected to Spotify - please log in again."));
            return;
        }
        // The base address is read for every request, so a changed setting applies from the next
        // call without a restart.
        QString base = QSettings().value(QLatin1String(SettingsKeys::spotifyApiBaseUrl)).toString().trimmed();
        if (base.isEmpty())
            base = QStringLiteral("https://api.spotify.com");
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        QNetworkRequest request(QUrl(base + QStringLiteral("/v1") + path));
        request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
        QNetworkReply *reply = nullptr;
        if (method == "GET") {
            reply = network->get(request);
        } else {
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
            // An empty object is sent as no payload at all rather than as "{}". This is how resume
            // and pause send their PUT.
            const QByteArray payload = body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
            reply = method == "PUT" ? network->put(request, payload) : network->post(request, payload);
        }
        SpotifyReplyLimits::watch(reply, SpotifyReplyLimits::maxApiReplyBytes);
        // With the controller as context, the handler is dropped if the controller is destroyed
        // before the reply finishes.
        connect(reply, &QNetworkReply::finished, this, [this, reply, method, path, done] {
            reply->deleteLater();
            // A reply cut off (too large, or the connection dropped) has no usable status.
            QByteArray data;
            // This must come before the status is looked at: a reply over the size limit is
            // detected here, and its data stays empty.
            const bool whole = SpotifyReplyLimits::readBody(reply, &data);
            const bool cutOff = !whole || reply->error() == QNetworkReply::OperationCanceledError
                                || reply->error() == QNetworkReply::RemoteHostClosedError;
            // The HTTP status arrives with the headers, so a transfer broken halfway can still
            // carry 200. Forcing 0 keeps callers from taking a partial body for a good answer. A
            // request that got no HTTP answer has no attribute and also gives 0.
            const int status = cutOff ? 0 : reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            QJsonDocument document;
            // A 204 has no body, so parsing is skipped to avoid a false warning about bad JSON.
            if (!data.isEmpty()) {
                QJsonParseError error;
                // A failed parse leaves a null document but does not change the status, so a
                // callback can see 200 with nothing in it.
                document = QJsonDocument::fromJson(data, &error);
                if (error.error != QJsonParseError::NoError)
                    spdlog::warn("[SpotifyController] {} {} answered {} with a body that isn't JSON: {}",
                                 method.constData(), path.section(QLatin1Char('?'), 0, 0), status,
                                 SpotifyReplyLimits::loggable(data));
            }
            // The query is cut from the logged path, so "/me/player/play?device_id=x" is logged as
            // "/me/player/play" and device ids stay out of this line.
            if (status == 0)
                spdlog::warn("[SpotifyController] {} {} failed: {}", method.constData(),
                             path.section(QLatin1Char('?'), 0, 0), reply->errorString());
            // A token the service no longer takes is dropped, so the next request refreshes it.
            if (status == 401)
                accessToken.clear();
            // Called for failures too, so callbacks must test the status before trusting the
            // document. The token has already been cleared on a 401, so a request started from
            // inside done asks for a new one.
            done(status, document);
        });
    });
}

// Turns a failed reply into text for the user. The 404 and 403 cases are tested before the
// service's own message, so their specific advice wins over it. A null document is fine: the
// lookups give empty strings and the last line reports the bare status, including 0 for a request
// that got no usable answer.
QString SpotifyController::describeError(int status, const QJsonDocument &reply)
{
    const QJsonObject error = reply.object().value(QStringLiteral("error")).toObject();
    const QString message = error.value(QStringLiteral("message")).toString();
    const QString reason = error.value(QStringLiteral("reason")).toString();
    if (status == 404)
        return tr("No active Spotify device found. Open Spotify (or a Spotify Connect speaker), press play on anything "
                  "once, then try again.");
    // A 403 without any message is treated as a missing Premium account. Otherwise the message is
    // shown, followed by the reason when there is one.
    if (status == 403) {
        if (reason == QLatin1String("PREMIUM_REQUIRED") || message.isEmpty())
            return tr("Spotify refused that - this feature needs Spotify Premium.");
        if (reason.isEmpty())
            return tr("Spotify refused that: %1").arg(message);
        // Passing both values to one arg call replaces the two markers in a single pass, so a "%2"
        // inside the service's message is left alone.
        return tr("Spotify refused that: %1 (%2)").arg(message, reason);
    }
    if (!message.isEmpty())
        return message;
    return tr("Spotify request failed (status %1).").arg(status);
}

// Lists the devices for display and leaves currentDevice and preferredDevice untouched. A 200
// without a "devices" array is reported as an empty list, not as a failure.
void SpotifyController::loadDevices()
{
    apiRequest("GET", QStringLiteral("/me/player/devices"), {}, [this](int status, const QJsonDocument &reply) {
        if (status != 200) {
            Q_EMIT actionFailed(describeError(status, reply));
            return;
        }
        QList<SpotifyDevice> devices;
        const QJsonArray list = reply.object().value(QStringLiteral("devices")).toArray();
        for (const QJsonValue &value : list) {
            const QJsonObject object = value.toObject();
            // Missing or null fields become empty strings, so an entry can have an empty id. The
            // values follow the field order of SpotifyDevice.
            devices.append({object.value(QStringLiteral("id")).toString(), object.value(QStringLiteral("name")).toString(),
                            object.value(QStringLiteral("type")).toString(),
                            object.value(QStringLiteral("is_active")).toBool(false)});
        }
        Q_EMIT devicesLoaded(devices);
    });
}

// Asks for a single page of at most 50 playlists and does not follow further pages, so a host with
// 70 gets 50 of them.
void SpotifyController::loadPlaylists()
{
    apiRequest("GET", QStringLiteral("/me/playlists?limit=50"), {}, [this](int status, const QJsonDocument &reply) {
        if (status != 200) {
            Q_EMIT actionFailed(describeError(status, reply));
            return;
        }
        QList<SpotifyPlaylist> playlists;
        const QJsonArray items = reply.object().value(QStringLiteral("items")).toArray();
        for (const QJsonValue &value : items) {
            const QJsonObject object = value.toObject();
            playlists.append({object.value(QStringLiteral("id")).toString(),
                              object.value(QStringLiteral("name")).toString(),
                              object.value(QStringLiteral("uri")).toString()});
        }
        Q_EMIT playlistsLoaded(playlists);
    });
}

// Stored in memory and settings together. A non-empty id takes priority over currentDevice from
// the next command on; it is not checked against the device list until playOnBestDevice runs.
void SpotifyController::setPreferredDeviceId(const QString &id)
{
    preferredDevice = id;
    QSettings().setValue(QLatin1String(SettingsKeys::spotifyPreferredDeviceId), id);
}

// First step of starting a playlist: looks for local files among the first 100 entries, since
// those can't be started remotely, then hands over to playOnBestDevice. One local file there is
// enough to stop.
void SpotifyController::playPlaylist(const QString &playlistUri)
{
    // The third colon-separated part is the id: "spotify:playlist:abc" gives "abc".
    const QString playlistId = playlistUri.section(QLatin1Char(':'), 2, 2);
    // Without an id the tracks can't be inspected or listed later, so the check is skipped and the
    // empty id also rules out the direct-play fallback.
    if (playlistId.isEmpty()) {
        playOnBestDevice(playlistUri, QString());
        return;
    }
    apiRequest("GET", QStringLiteral("/playlists/%1/tracks?fields=items(is_local)&limit=100").arg(encodedId(playlistId)),
               {}, [this, playlistUri, playlistId](int status, const QJsonDocument &reply) {
                   if (status == 200) {
                       const QJsonArray items = reply.object().value(QStringLiteral("items")).toArray();
                       const bool local = std::any_of(items.begin(), items.end(), [](const QJsonValue &item) {
                           return item.toObject().value(QStringLiteral("is_local")).toBool(false);
                       });
                       if (local) {
                           Q_EMIT actionFailed(
                               tr("This playlist contains local files (added from your own music library) - Spotify's "
                                  "remote control can't start those playing automatically. Open Spotify and press play "
                                  "on this playlist there once; Tunemill can still Pause/Skip/adjust Volume on it from "
                                  "that point on."));
                           return;
                       }
                   } else {
                       // A failed check is no proof of local files, so playback is still tried and
                       // this request's failure goes to the log instead of to the user.
                       spdlog::warn("[SpotifyController] Local-files check for playlist {} failed (status {}) - "
                                    "proceeding without it.",
                                    playlistId, status);
                   }
                   playOnBestDevice(playlistUri, playlistId);
               });
}

// Fetches a fresh device list, chooses one device and sends it the play command. A preferred
// device is binding: when it isn't listed, the method reports that instead of playing somewhere
// else. Without a preference the first active device wins, else the first in the list.
void SpotifyController::playOnBestDevice(const QString &contextUri, const QString &playlistId)
{
    apiRequest("GET", QStringLiteral("/me/player/devices"), {},
               [this, contextUri, playlistId](int status, const QJsonDocument &reply) {
                   if (status != 200) {
                       Q_EMIT actionFailed(describeError(status, reply));
                       return;
                   }
                   const QJsonArray devices = reply.object().value(QStringLiteral("devices")).toArray();
                   if (devices.isEmpty()) {
                       Q_EMIT actionFailed(tr("No Spotify device found. Open the Spotify app (or a Spotify Connect "
                                              "speaker), press play on anything once so Spotify sees it, then try "
                                              "again."));
                       return;
                   }
                   QString chosen;
                   if (!preferredDevice.isEmpty()) {
                       for (const QJsonValue &device : devices) {
                           if (device.toObject().value(QStringLiteral("id")).toString() == preferredDevice)
                               chosen = preferredDevice;
                       }
                       if (chosen.isEmpty()) {
                           Q_EMIT actionFailed(tr("Your chosen Spotify playback device isn't available right now - "
                                                  "open Spotify on that device (or press play on anything in it once), "
                                                  "or pick a different device in the Spotify panel, then try again."));
                           return;
                       }
                   } else {
                       // The first device is the fallback and the loop replaces it with an active
                       // one: with A idle and B active the choice is B, with both idle it is A.
                       chosen = devices.first().toObject().value(QStringLiteral("id")).toString();
                       for (const QJsonValue &device : devices) {
                           if (device.toObject().value(QStringLiteral("is_active")).toBool(false)) {
                               chosen = device.toObject().value(QStringLiteral("id")).toString();
                               break;
                           }
                       }
                   }
                   // Remembered before the play command is answered, so a later pause or volume
                   // change without a preference names this device even if the command fails.
                   currentDevice = chosen;
                   apiRequest("PUT", QStringLiteral("/me/player/play?device_id=") + encodedId(chosen),
                              QJsonObject{{QStringLiteral("context_uri"), contextUri}},
                              [this, chosen, playlistId](int status, const QJsonDocument &reply) {
                                  if (!isSuccess(status)) {
                                      Q_EMIT actionFailed(describeError(status, reply));
                                      return;
                                  }
                                  // An accepted command doesn't prove that sound started, so the
                                  // player state is read after a short wait. Two further attempts
                                  // allow three checks, by default about 1200, 2700 and 4200 ms
                                  // after acceptance plus the request times.
                                  QTimer::singleShot(firstCheckDelayMs, this, [this, chosen, playlistId] {
                                      confirmPlaybackStarted(chosen, 2, playlistId, false);
                                  });
                              });
               });
}

// Reads the player state and decides between success, wrong device, another try and giving up. The
// direct flag says that the tracks were already sent one by one, which keeps the fallback from
// running twice.
void SpotifyController::confirmPlaybackStarted(const QString &deviceId, int attemptsLeft, const QString &playlistId,
                                               bool direct)
{
    apiRequest("GET", QStringLiteral("/me/player"), {},
               [this, deviceId, attemptsLeft, playlistId, direct](int status, const QJsonDocument &reply) {
                   const QJsonObject state = reply.object();
                   // Nothing is playing on a 204, or on a 200 that lacks either is_playing or a
                   // current item. Other statuses leave this false because they say nothing about
                   // the player.
                   const bool nothingPlaying =
                       status == 204
                       || (status == 200
                           && !(state.value(QStringLiteral("is_playing")).toBool(false)
                                && state.value(QStringLiteral("item")).isObject()));
                   if (status == 200 && !nothingPlaying) {
                       const QJsonObject device = state.value(QStringLiteral("device")).toObject();
                       const QString reported = device.value(QStringLiteral("id")).toString();
                       // A mismatch needs both ids to be known; when either is empty the device
                       // can't be compared and playback counts as started.
                       if (deviceId.isEmpty() || reported.isEmpty() || reported == deviceId) {
                           Q_EMIT playingChanged(true);
                       } else {
                           QString name = device.value(QStringLiteral("name")).toString();
                           if (name.isEmpty())
                               name = tr("unknown");
                           Q_EMIT actionFailed(
                               tr("Spotify started playing, but on a different device (%1) than the one selected in "
                                  "the Spotify panel - Spotify switched devices on its own. Try picking the device "
                                  "again in the Spotify panel, or press play on the right device in Spotify itself "
                                  "first.")
                                   .arg(name));
                       }
                       return;
                   }
                   // The check itself failed here, for example with status 0 or 500. The play
                   // command had been accepted, so playback is assumed to run rather than reported
                   // as an error.
                   if (!nothingPlaying) {
                       Q_EMIT playingChanged(true);
                       return;
                   }
                   if (attemptsLeft > 0) {
                       // The remaining count drops by one per round, from 2 to 1 to 0, which ends
                       // the polling.
                       QTimer::singleShot(againCheckDelayMs, this, [=, this] {
                           confirmPlaybackStarted(deviceId, attemptsLeft - 1, playlistId, direct);
                       });
                       return;
                   }
                   if (!direct && !playlistId.isEmpty())
                       playTracksDirectly(deviceId, playlistId);
                   else if (direct)
                       Q_EMIT actionFailed(tr("Spotify accepted the request to play that playlist's songs directly, "
                                              "but nothing actually started. Check that the device selected in the "
                                              "Spotify panel is turned on and has Spotify open."));
                   else
                       Q_EMIT actionFailed(tr("Spotify accepted the request to play that playlist, but nothing "
                                              "actually started. Check that the device selected in the Spotify panel "
                                              "is turned on and has Spotify open."));
               });
}

// Fallback for a playlist that was accepted but stayed silent: reads its first 100 entries and
// sends their track addresses as an explicit list instead of the playlist address. Playback then
// covers just those tracks.
void SpotifyController::playTracksDirectly(const QString &deviceId, const QString &playlistId)
{
    apiRequest(
        "GET", QStringLiteral("/playlists/%1/tracks?fields=items(track(uri))&limit=100").arg(encodedId(playlistId)), {},
        [this, deviceId](int status, const QJsonDocument &reply) {
            if (status != 200) {
                Q_EMIT actionFailed(
                    tr("Couldn't read that playlist's song list to play it directly: %1").arg(describeError(status, reply)));
                return;
            }
            QJsonArray uris;
            const QJsonArray items = reply.object().value(QStringLiteral("items")).toArray();
            for (const QJsonValue &item : items) {
                const QString uri =
                    item.toObject().value(QStringLiteral("track")).toObject().value(QStringLiteral("uri")).toString();
                // Entries without a track address are skipped, and the list is held to 100 even if
                // the reply brings more.
                if (!uri.isEmpty() && uris.size() < 100)
                    uris.append(uri);
            }
            if (uris.isEmpty()) {
                Q_EMIT actionFailed(tr("Couldn't find any playable tracks in that playlist."));
                return;
            }
            apiRequest("PUT", QStringLiteral("/me/player/play?device_id=") + encodedId(deviceId),
                       QJsonObject{{QStringLiteral("uris"), uris}}, [this, deviceId](int status, const QJsonDocument &reply) {
                           if (!isSuccess(status)) {
                               Q_EMIT actionFailed(describeError(status, reply));
                               return;
                           }
                           QTimer::singleShot(firstCheckDelayMs, this, [this, deviceId] {
                               // The empty playlist id and direct set to true make a further
                               // silence end in an error message instead of another fallback.
                               confirmPlaybackStarted(deviceId, 2, QString(), true);
                           });
                       });
        });
}

QString SpotifyController::targetDevice() const
{
    return preferredDevice.isEmpty() ? currentDevice : preferredDevice;
}

// Sends a command without a body and reports a failure as actionFailed. On success it emits
// playingChanged(playingValue) if reportPlaying is set, trusting the accepted status without
// reading the player state back.
void SpotifyController::transport(const QByteArray &method, const QString &path, bool reportPlaying, bool playingValue)
{
    apiRequest(method, path, {}, [this, reportPlaying, playingValue](int status, const QJsonDocument &reply) {
        if (!isSuccess(status)) {
            Q_EMIT actionFailed(describeError(status, reply));
            return;
        }
        if (reportPlaying)
            Q_EMIT playingChanged(playingValue);
    });
}

void SpotifyController::pause()
{
    // With no device known the parameter is left out altogether, which leaves the choice to
    // Spotify's currently active device.
    const QString device = targetDevice();
    transport("PUT", QStringLiteral("/me/player/pause") + (device.isEmpty() ? QString() : "?device_id=" + encodedId(device)),
              true, false);
}

void SpotifyController::resume()
{
    const QString device = targetDevice();
    // The play address without a body continues what was paused; playOnBestDevice uses the same
    // address with a context to start something new.
    transport("PUT", QStringLiteral("/me/player/play") + (device.isEmpty() ? QString() : "?device_id=" + encodedId(device)),
              true, true);
}

void SpotifyController::next()
{
    const QString device = targetDevice();
    // Skipping changes the track but gives no new playing state to announce, so success is silent.
    transport("POST", QStringLiteral("/me/player/next") + (device.isEmpty() ? QString() : "?device_id=" + encodedId(device)),
              false, false);
}

void SpotifyController::setVolume(int percent)
{
    const QString device = targetDevice();
    // Out-of-range values are pulled in: 130 is sent as 100 and -5 as 0. The device joins with "&"
    // because the path already has a query, and it is appended after arg has run, so its percent
    // signs aren't taken for markers.
    transport("PUT",
              QStringLiteral("/me/player/volume?volume_percent=%1").arg(std::clamp(percent, 0, 100))
                  + (device.isEmpty() ? QString() : "&device_id=" + encodedId(device)),
              false, false);
}
