// The KJ remote's playback routes under /kj/api/playback: each turns one request into one call
// of the installed RemotePlaybackControls callback and its answer into JSON. Access (a live KJ
// token) is checked by the route table before a handler runs.
#include "requests/RequestServer.h"

#include <QJsonArray>

namespace {

// Both ends are valid volumes: runPlaybackVolume accepts 0 and 100 and refuses -1 and 101.
constexpr int minVolume = 0;
constexpr int maxVolume = 100;

// A function and not a constant, so the text is translated when a request needs it, with the
// translator installed at that moment. The same holds for the two texts below.
QString playbackMissing()
{
    return RequestServer::tr("Playback isn't available.");
}

QString backgroundMusicMissing()
{
    return RequestServer::tr("Background music isn't available.");
}

QString spotifyMissing()
{
    return RequestServer::tr("Spotify isn't available.");
}

// Keeps the order of the list and sends the first value of each pair as "id" and the second as
// "name". The id is what the remote sends back to choose a playlist or device.
QJsonArray choiceArray(const QList<QPair<QString, QString>> &choices)
{
    QJsonArray array;
    for (const auto &choice : choices)
        array.append(QJsonObject{{QStringLiteral("id"), choice.first}, {QStringLiteral("name"), choice.second}});
    return array;
}

// Maps the status to the JSON keys the remote reads. Some keys differ from their fields:
// "spotifyAvailable" is filled from spotifySignedIn, and "spotifyPlaying" and
// "backgroundMusicPlaying" from spotifyOn and backgroundMusicOn. Renaming a field is therefore
// harmless to the remote, but renaming a key isn't.
QJsonObject statusObject(const RemotePlaybackStatus &status)
{
    return QJsonObject{
        {QStringLiteral("available"), status.available},
        {QStringLiteral("playing"), status.playing},
        {QStringLiteral("paused"), status.paused},
        {QStringLiteral("artist"), status.artist},
        {QStringLiteral("title"), status.title},
        {QStringLiteral("singer"), status.singer},
        {QStringLiteral("volume"), status.volume},
        {QStringLiteral("backgroundMusicVolume"), status.backgroundMusicVolume},
        {QStringLiteral("spotifyVolume"), status.spotifyVolume},
        {QStringLiteral("spotifyAvailable"), status.spotifySignedIn},
        {QStringLiteral("backgroundMusicPlaying"), status.backgroundMusicOn},
        {QStringLiteral("backgroundMusicAvailable"), status.backgroundMusicAvailable},
        {QStringLiteral("backgroundMusicTrack"), status.backgroundMusicTrack},
        {QStringLiteral("spotifyPlaying"), status.spotifyOn},
        {QStringLiteral("spotifyPlaylists"), choiceArray(status.spotifyPlaylists)},
        {QStringLiteral("currentSpotifyPlaylist"), status.currentSpotifyPlaylist},
        {QStringLiteral("spotifyDevices"), choiceArray(status.spotifyDevices)},
        {QStringLiteral("currentSpotifyDevice"), status.currentSpotifyDevice},
    };
}

} // namespace

// Shared path for actions without a value. The callback returns nothing, so the success reply
// means that it was called, not that playback has changed. The caller supplies the text for a
// callback that isn't installed, because that depends on the player concerned.
QHttpServerResponse RequestServer::runPlaybackAction(const std::function<void()> &callback,
                                                     const QString &missingText)
{
    if (!callback)
        return kjApiError(missingText);
    callback();
    return kjApiOk();
}

// Shared path for the three volume routes. The value is checked before the callback, so an invalid
// volume gets the volume error even when the player is missing, and a callback receives only
// values from 0 to 100.
QHttpServerResponse RequestServer::runPlaybackVolume(const QHttpServerRequest &request,
                                                     const std::function<void(int)> &callback,
                                                     const QString &missingText)
{
    // The fallback of -1 lies just below the valid range, so a missing, non-numeric or fractional
    // volume is refused by the same test as one out of range. A fallback of 0 would silence the
    // player instead.
    const int volume = jsonBody(request).value(QStringLiteral("volume")).toInt(-1);
    if (volume < minVolume || volume > maxVolume)
        return kjApiError(tr("That volume isn't valid."));
    if (!callback)
        return kjApiError(missingText);
    callback(volume);
    return kjApiOk();
}

// For callbacks that return a text: empty means success, and anything else is the error to show to
// the user.
QHttpServerResponse RequestServer::playbackAnswer(const QString &callbackAnswer)
{
    return callbackAnswer.isEmpty() ? kjApiOk() : kjApiError(callbackAnswer);
}

QHttpServerResponse RequestServer::handlePlaybackStatus(const QHttpServerRequest &)
{
    // Without a status callback the reply holds "available" alone, so a reader must check that key
    // before using the others.
    if (!playbackControls.status)
        return jsonResponse(QJsonObject{{QStringLiteral("available"), false}});
    return jsonResponse(statusObject(playbackControls.status()));
}

// Starts the next song through a callback that can refuse with a text. Unlike the other playback
// routes it emits showChangedByRemote, and only when the callback reports no failure.
QHttpServerResponse RequestServer::handlePlaybackNext(const QHttpServerRequest &request)
{
    if (!playbackControls.playNext)
        return kjApiError(playbackMissing());
    // A request without a rotation id isn't refused here: -1 goes to the callback, which decides
    // what it means.
    const int rotationId = jsonBody(request).value(QStringLiteral("rotationId")).toInt(-1);
    const QString failure = playbackControls.playNext(rotationId);
    if (!failure.isEmpty())
        return kjApiError(failure);
    emit showChangedByRemote();
    return kjApiOk();
}

QHttpServerResponse RequestServer::handlePlaybackStop(const QHttpServerRequest &)
{
    return runPlaybackAction(playbackControls.stop, playbackMissing());
}

QHttpServerResponse RequestServer::handlePlaybackPause(const QHttpServerRequest &)
{
    // The request carries no wanted state, so sending it twice calls the toggle twice. The remote
    // can read the result from "paused" in the status.
    return runPlaybackAction(playbackControls.togglePause, playbackMissing());
}

QHttpServerResponse RequestServer::handlePlaybackVolume(const QHttpServerRequest &request)
{
    return runPlaybackVolume(request, playbackControls.setVolume, playbackMissing());
}

QHttpServerResponse RequestServer::handlePlaybackBackgroundVolume(const QHttpServerRequest &request)
{
    // Goes through the same range check as the song volume; only the callback and the text for a
    // missing player differ.
    return runPlaybackVolume(request, playbackControls.setBackgroundMusicVolume, backgroundMusicMissing());
}

QHttpServerResponse RequestServer::handlePlaybackSpotifyVolume(const QHttpServerRequest &request)
{
    return runPlaybackVolume(request, playbackControls.setSpotifyVolume, spotifyMissing());
}

QHttpServerResponse RequestServer::handlePlaybackBackgroundMusic(const QHttpServerRequest &request)
{
    // Absent or non-boolean values count as false, so the callback is asked to switch off in that
    // case.
    const bool on = jsonBody(request).value(QStringLiteral("enabled")).toBool(false);
    if (!playbackControls.setBackgroundMusicEnabled)
        return kjApiError(backgroundMusicMissing());
    // Switching can fail with a reason, so the callback's text is passed on, unlike the skip
    // action below, which has no result.
    return playbackAnswer(playbackControls.setBackgroundMusicEnabled(on));
}

QHttpServerResponse RequestServer::handlePlaybackBackgroundSkip(const QHttpServerRequest &)
{
    return runPlaybackAction(playbackControls.skipBackgroundMusic, backgroundMusicMissing());
}

QHttpServerResponse RequestServer::handlePlaybackSpotify(const QHttpServerRequest &request)
{
    // Read in the same way as the background music switch: only a JSON true asks for Spotify to be
    // turned on, and the string "true" doesn't.
    const bool on = jsonBody(request).value(QStringLiteral("enabled")).toBool(false);
    if (!playbackControls.setSpotifyEnabled)
        return kjApiError(spotifyMissing());
    return playbackAnswer(playbackControls.setSpotifyEnabled(on));
}

QHttpServerResponse RequestServer::handlePlaybackSpotifySkip(const QHttpServerRequest &)
{
    return runPlaybackAction(playbackControls.skipSpotify, spotifyMissing());
}

QHttpServerResponse RequestServer::handlePlaybackSpotifyPlaylist(const QHttpServerRequest &request)
{
    // Passed on unchanged, and as an empty string when the field is missing. The callback judges
    // it and returns an error text if it can't use it.
    const QString uri = jsonBody(request).value(QStringLiteral("uri")).toString();
    if (!playbackControls.chooseSpotifyPlaylist)
        return kjApiError(spotifyMissing());
    return playbackAnswer(playbackControls.chooseSpotifyPlaylist(uri));
}

QHttpServerResponse RequestServer::handlePlaybackSpotifyDevice(const QHttpServerRequest &request)
{
    // Expected to be one of the ids sent under "spotifyDevices" in the status, but it isn't
    // compared with that list here.
    const QString id = jsonBody(request).value(QStringLiteral("id")).toString();
    if (!playbackControls.chooseSpotifyDevice)
        return kjApiError(spotifyMissing());
    return playbackAnswer(playbackControls.chooseSpotifyDevice(id));
}

QHttpServerResponse RequestServer::handlePlaybackSpotifyDevicesRefresh(const QHttpServerRequest &)
{
    // The reply says only that the refresh was called for. The devices themselves are sent by
    // handlePlaybackStatus, so the remote has to ask for the status again to see them.
    return runPlaybackAction(playbackControls.refreshSpotifyDevices, spotifyMissing());
}
