#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// A Spotify Connect device as the Web API lists it.
struct SpotifyDevice {
    QString id;
    QString name;
    QString type;
    bool active = false;
};

// One of the host's playlists; uri is "spotify:playlist:<id>".
struct SpotifyPlaylist {
    QString id;
    QString name;
    QString uri;
};

Q_DECLARE_METATYPE(SpotifyDevice)
Q_DECLARE_METATYPE(SpotifyPlaylist)

// Registers the records and their lists for queued signals. Safe to call more than once.
inline void registerSpotifyMetaTypes()
{
    qRegisterMetaType<SpotifyDevice>("SpotifyDevice");
    qRegisterMetaType<SpotifyPlaylist>("SpotifyPlaylist");
    qRegisterMetaType<QList<SpotifyDevice>>("QList<SpotifyDevice>");
    qRegisterMetaType<QList<SpotifyPlaylist>>("QList<SpotifyPlaylist>");
}
