#include "requests/RequestServer.h"

// The KJ remote's playback routes; until they are written each one refuses.

QHttpServerResponse RequestServer::handlePlaybackStatus(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handlePlaybackNext(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handlePlaybackStop(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handlePlaybackPause(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handlePlaybackVolume(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handlePlaybackBackgroundVolume(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handlePlaybackSpotifyVolume(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handlePlaybackBackgroundMusic(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handlePlaybackBackgroundSkip(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handlePlaybackSpotify(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handlePlaybackSpotifySkip(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handlePlaybackSpotifyPlaylist(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handlePlaybackSpotifyDevice(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handlePlaybackSpotifyDevicesRefresh(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}
