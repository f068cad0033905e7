#pragma once

#include <QList>
#include <QObject>

#include <gst/gst.h>

#include "core/LibraryRecords.h"

class QTimer;

// Plays the break-music playlist on a playbin of its own, independent of the karaoke pipeline.
// At the end of a track (or when one cannot be played) the next one starts by itself, wrapping
// from the last to the first. The pipeline is polled every 200 ms on the GUI thread. When a whole
// pass over the playlist starts nothing, the player gives up and stops instead of retrying for
// ever; a track that ends before it has played a quarter of a second counts as not started. A
// pause holds whatever the player is doing, passing over unplayable tracks included: while paused
// nothing starts by itself. Without a playbin every operation does nothing.
class BackgroundMusicController : public QObject {
    Q_OBJECT

public:
    explicit BackgroundMusicController(QObject *parent = nullptr);
    ~BackgroundMusicController() override;

    // Replaces the playlist without touching playback; the current track keeps its place when
    // the new list holds it, else no track is current.
    void setPlaylist(const QList<Song> &tracks);
    QList<Song> playlist() const { return tracks; }
    // A copy of the current track, or a Song with id -1.
    Song currentTrack() const;
    int currentIndex() const { return current; }
    bool isPlaying() const { return playing; }
    // The last duration reported through durationChanged, 0 when none.
    qint64 durationMs() const { return lastDurationMs; }

    void play();
    void pause();
    void stop();
    void next();
    void previous();
    void playIndex(int index);
    void playTrack(int songId);
    // percent held between 0 and 100.
    void setVolume(int percent);
    // Flushing seek to the nearest key unit; state and track stay as they are.
    void seek(qint64 positionMs);

    // The playbin ("tunemill-bgmusic-playbin"), or null; for inspection.
    GstElement *pipeline() const { return playbin; }

Q_SIGNALS:
    void trackChanged(Song track);
    void playingChanged(bool playing);
    void positionChanged(qlonglong positionMs);
    void durationChanged(qlonglong durationMs);
    // A whole pass over the playlist started nothing, so the player stopped (its stop signals
    // come first); trackCount is the length of that playlist.
    void gaveUp(int trackCount);

private:
    void pollBus();
    void pollPosition();
    // Whether the track started last has played: a position past minPlayedMs was seen, or the
    // playbin answers one now.
    bool trackHasPlayed();
    // Throws away end and error messages left by what the playbin played before.
    void drainBus();

    GstElement *playbin = nullptr;
    GstBus *bus = nullptr;
    QTimer *pollTimer = nullptr;
    QList<Song> tracks;
    int current = -1;
    // The index the last start went for, whether or not it started; the skip after an error
    // moves on from here so that a track that cannot even start is passed over.
    int attempted = -1;
    bool playing = false;
    // The last start failed: the playbin holds no track, and the skip past it is still to come.
    bool startFailed = false;
    // The started track reached a position past minPlayedMs.
    bool trackPlayed = false;
    // Paused by pause() until play, a started track or stop: nothing on the bus starts a track.
    bool paused = false;
    qint64 lastDurationMs = 0;
    // Errors since a track last played; a whole playlist of them ends the run.
    int failuresInARow = 0;
};
