#pragma once

#include <QObject>
#include <QString>

#include <gst/gst.h>

#include "core/LibraryRecords.h"
#include "playback/TempoClock.h"

class QTimer;
class SingerWindow;
class SingerMonitorWidget;


// Plays karaoke songs (CD+G graphics with their audio, plain or from a zip pack, and MP4 videos)
// on one playbin built once here, with key, tempo, a five-band equaliser and volume. The CD+G
// pictures of the singer window and the monitor follow a song clock of its own, so they stay in
// step when the tempo changes. Everything runs on the GUI thread; the pipeline is polled every
// 40 ms while a song plays. Without a playbin every operation returns at once and play() says so.
class PlaybackController : public QObject {
    Q_OBJECT

public:
    // The singer window (and the monitor, which may be null) must already have native windows.
    explicit PlaybackController(SingerWindow *singerWindow, SingerMonitorWidget *monitor, QObject *parent = nullptr);
    ~PlaybackController() override;

    // Starts the song in place of whatever plays. On failure answers false with the reason in
    // errorOut (always given) and leaves no temporary file of the new song behind. A song that
    // fails its checks (its files, its zip pack, its graphics) leaves the song that plays exactly
    // as it was: its sound, its temporary file and its pictures. Only a pipeline that refuses the
    // new song after letting go of the old one ends that one too, with playbackStopped. The audio of
    // a zip pack is taken out while the event loop keeps running, so events (the host's clicks,
    // phones' requests) are handled during the call. Temporary files are removed on the global
    // thread pool, so they may outlive the call that gives them up by a moment.
    bool play(const Song &song, QString *errorOut);
    // Emits playbackStopped, also when nothing was playing.
    void stop();
    // Nothing while no song is loaded.
    void togglePause();
    // positionMs is song time, whatever the tempo; targets before the start seek to it.
    void seek(qint64 positionMs);
    // 1.0 is normal speed; factors of 0 or less are ignored.
    void setTempo(double factor);
    void setKey(int semitones);
    // band 0..4, gain held between -12 and +12 dB.
    void setEqualizerBandGain(int band, double gainDb);
    // percent held between 0 and 100.
    void setVolume(int percent);

    bool isPlaying() const { return playing; }
    // The song loaded last; a default song before the first one.
    const Song &loadedSong() const { return currentSong; }
    bool hasEqualizer() const { return equalizer != nullptr; }
    // The playbin ("tunemill-playbin"), or null; for inspection of the pipeline.
    GstElement *pipeline() const { return playbin; }

    // Translated band name and centre frequency in Hz; empty and 0 outside 0..4.
    static QString equalizerBandName(int band);
    static double equalizerBandFrequency(int band);

Q_SIGNALS:
    void positionChanged(qlonglong positionMs);
    void durationChanged(qlonglong durationMs);
    void playbackStarted();
    void playbackStopped();
    void playbackError(const QString &message);

private:
    void buildAudioFilter();
    void buildVideoOutput();
    static GstElement *makeVideoSink(const char *name);
    static GstBusSyncReply busSyncHandler(GstBus *bus, GstMessage *message, gpointer controller);

    void pollBus();
    void pollPosition();
    bool queryPipelinePositionMs(qint64 *ms) const;
    qint64 songClockMs(qint64 pipelineMs) const;
    bool seekWithRate(qint64 positionMs, bool accurate);
    void applyVideoSpeed();
    // Forgets the zip song's audio file at once and removes it on a worker thread.
    void deleteTempPlaybackFile();
    // Back to READY with nothing loaded: timers stopped, temporary file gone, playbackStopped.
    void finishSong();

    // The singer video sink while it receives pictures, else the playbin: a video without a
    // picture that can be shown still has a clock, seeks and speed through the pipeline.
    GstElement *clockElement() const;
    // The singer video sink exists and has negotiated a picture format.
    bool videoSinkHasPicture() const;
    bool isCdgWithPitch() const;
    bool videoLoaded() const;

    SingerWindow *singerWindow = nullptr;
    SingerMonitorWidget *monitor = nullptr;
    // Native window handles of the two video surfaces, taken once on the GUI thread so the bus
    // handler on a streaming thread only reads them.
    quintptr singerHandle = 0;
    quintptr monitorHandle = 0;

    GstElement *playbin = nullptr;
    GstElement *pitch = nullptr;
    GstElement *equalizer = nullptr;
    GstElement *singerVideoSink = nullptr;
    GstElement *monitorVideoSink = nullptr;
    GstBus *bus = nullptr;

    // Song time of the audio as it leaves the pitch element, for CD+G songs.
    TempoClock tempoClock;
    QTimer *pollTimer = nullptr;
    QTimer *videoSpeedTimer = nullptr;
    double tempo = 1.0;
    qint64 songBaseMs = 0;
    qint64 pipelineBaseMs = 0;
    bool songLoaded = false;
    bool pendingVideoSpeed = false;
    // Whether the current video's first preroll was checked for a picture.
    bool pictureChecked = false;
    Song currentSong;
    bool playing = false;
    qint64 lastDurationMs = 0;
    QString tempPlaybackFile;
};
