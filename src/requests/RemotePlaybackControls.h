#pragma once

#include <functional>

#include <QList>
#include <QPair>
#include <QString>

// What the KJ remote shows of playback. When `available` is false nothing else is filled.
struct RemotePlaybackStatus {
    bool available = false;
    bool playing = false;
    bool paused = false;
    QString artist;
    QString title;
    QString singer;
    int volume = 0;
    int backgroundMusicVolume = 0;
    int spotifyVolume = 0;
    bool spotifySignedIn = false;
    bool backgroundMusicOn = false;
    bool spotifyOn = false;
    bool backgroundMusicAvailable = false;
    // "Artist - Title", or the title alone without an artist; empty when nothing plays.
    QString backgroundMusicTrack;
    // (id, name) pairs; a playlist's id is its URI.
    QList<QPair<QString, QString>> spotifyPlaylists;
    QString currentSpotifyPlaylist;
    QList<QPair<QString, QString>> spotifyDevices;
    QString currentSpotifyDevice;
};

// The callbacks through which the request server asks the main window to act on playback.
// Any of them may be empty (the server runs without a main window). Callbacks answering a
// QString answer an empty text on success and a short sentence for the KJ otherwise. All run
// synchronously on the GUI thread inside the route that calls them.
struct RemotePlaybackControls {
    // A negative rotation id means the first singer in the rotation.
    std::function<QString(int rotationId)> playNext;
    std::function<void()> stop;
    std::function<void()> togglePause;
    std::function<void(int percent)> setVolume;
    std::function<void(int percent)> setBackgroundMusicVolume;
    std::function<void(int percent)> setSpotifyVolume;
    std::function<QString(bool on)> setBackgroundMusicEnabled;
    std::function<void()> skipBackgroundMusic;
    std::function<QString(bool on)> setSpotifyEnabled;
    std::function<void()> skipSpotify;
    std::function<QString(const QString &playlistUri)> chooseSpotifyPlaylist;
    std::function<QString(const QString &deviceId)> chooseSpotifyDevice;
    std::function<void()> refreshSpotifyDevices;
    std::function<RemotePlaybackStatus()> status;
};
