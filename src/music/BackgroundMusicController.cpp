#include "music/BackgroundMusicController.h"

#include <algorithm>
#include <utility>

#include <QTimer>

#include <spdlog/spdlog.h>

#include "core/QStringFormatter.h"

namespace {

constexpr qint64 nsPerMs = 1000000;
// A track that ends before this position never played.
constexpr qint64 minPlayedMs = 250;
// playbin's "flags": video and subtitles off, so a cover picture in a music file never opens a
// video window.
constexpr guint playFlagVideo = 1u << 0;
constexpr guint playFlagText = 1u << 2;

} // namespace

BackgroundMusicController::BackgroundMusicController(QObject *parent)
    : QObject(parent)
{
    pollTimer = new QTimer(this);
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    playbin = gst_element_factory_make("playbin", "tunemill-bgmusic-playbin");
    if (playbin) {
        // The factory hands out a floating reference. Sinking it makes this object an owner,
        // matched by the unref in the destructor; the bus reference taken below is owned in the
        // same way.
        gst_object_ref_sink(playbin);
        guint flags = 0;
        // The present flags are read first so that only the video and text bits are cleared and
        // the other defaults survive.
        g_object_get(playbin, "flags", &flags, nullptr);
        g_object_set(playbin, "flags", flags & ~(playFlagVideo | playFlagText), nullptr);
        bus = gst_element_get_bus(playbin);
    } else {
        spdlog::critical("[BackgroundMusicController] Couldn't create a GStreamer playbin element - is GStreamer "
                         "actually installed and on PATH?");
    }
    pollTimer->setInterval(200);
    // Slots run in the order they are connected, so a tick handles an ended track first and then
    // asks for the position of whatever plays after that.
    connect(pollTimer, &QTimer::timeout, this, &BackgroundMusicController::pollBus);
    connect(pollTimer, &QTimer::timeout, this, &BackgroundMusicController::pollPosition);
    pollTimer->start();
}

BackgroundMusicController::~BackgroundMusicController()
{
    pollTimer->stop();
    if (bus)
        gst_object_unref(bus);
    if (playbin) {
        // An element must be brought down to NULL before its last reference goes, or its streaming
        // threads and devices would still be in use.
        gst_element_set_state(playbin, GST_STATE_NULL);
        gst_object_unref(playbin);
    }
}

Song BackgroundMusicController::currentTrack() const
{
    if (current < 0 || current >= tracks.size())
        return Song();
    return tracks.at(current);
}

// Needs a bus, so callers check playbin first. Each popped message is owned here and has to be
// released.
void BackgroundMusicController::drainBus()
{
    const auto types = GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    while (GstMessage *message = gst_bus_pop_filtered(bus, types))
        gst_message_unref(message);
}

void BackgroundMusicController::playIndex(int index)
{
    if (!playbin || index < 0 || index >= tracks.size())
        return;
    const Song track = tracks.at(index);
    gchar *uri = gst_filename_to_uri(track.filePath.toUtf8().constData(), nullptr);
    if (!uri)
        return;
    attempted = index;
    // A start asked for ends a pause, whether or not this track can be played.
    paused = false;
    trackPlayed = false;
    gst_element_set_state(playbin, GST_STATE_READY);
    drainBus();
    g_object_set(playbin, "uri", uri, nullptr);
    g_free(uri);
    startFailed = gst_element_set_state(playbin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE;
    if (startFailed) {
        spdlog::error("[BackgroundMusicController] Failed to start playing {}", track.filePath);
        return;
    }
    current = index;
    playing = true;
    lastDurationMs = 0;
    Q_EMIT trackChanged(track);
    Q_EMIT playingChanged(true);
    Q_EMIT positionChanged(0);
    Q_EMIT durationChanged(0);
}

void BackgroundMusicController::playTrack(int songId)
{
    // The first track with the id is taken; an unknown id changes nothing.
    for (int i = 0; i < tracks.size(); ++i) {
        if (tracks.at(i).id == songId) {
            playIndex(i);
            return;
        }
    }
}

void BackgroundMusicController::play()
{
    if (!playbin || tracks.isEmpty() || playing)
        return;
    if (startFailed) {
        // Held between tracks: the skip goes on from the track it had reached.
        playIndex(std::max(attempted, 0));
        return;
    }
    if (current < 0) {
        failuresInARow = 0;
        playIndex(0);
        return;
    }
    gst_element_set_state(playbin, GST_STATE_PLAYING);
    playing = true;
    paused = false;
    Q_EMIT playingChanged(true);
}

void BackgroundMusicController::pause()
{
    if (!playbin)
        return;
    if (!playing) {
        // Passing over tracks that did not start: the error waiting on the bus would start the next.
        if (startFailed && !paused) {
            drainBus();
            paused = true;
        }
        return;
    }
    gst_element_set_state(playbin, GST_STATE_PAUSED);
    // An end or error already posted belongs to the paused track; resuming at its end posts
    // the end again.
    drainBus();
    playing = false;
    paused = true;
    Q_EMIT playingChanged(false);
}

void BackgroundMusicController::stop()
{
    if (!playbin)
        return;
    gst_element_set_state(playbin, GST_STATE_READY);
    drainBus();
    playing = false;
    paused = false;
    startFailed = false;
    current = -1;
    attempted = -1;
    lastDurationMs = 0;
    Q_EMIT playingChanged(false);
    Q_EMIT trackChanged(Song());
    Q_EMIT positionChanged(0);
    Q_EMIT durationChanged(0);
}

void BackgroundMusicController::next()
{
    if (!playbin || tracks.isEmpty())
        return;
    // Of three tracks, 2 leads to (2 + 1) % 3 = 0, and no current track (-1) also leads to 0.
    playIndex((current + 1) % tracks.size());
}

void BackgroundMusicController::previous()
{
    if (!playbin || tracks.isEmpty())
        return;
    const int count = int(tracks.size());
    // count is added because % keeps the sign in C++: from track 0 of three, (3 + 0 - 1) % 3 = 2,
    // where -1 % 3 would be -1 and playIndex would refuse it.
    playIndex((count + current - 1) % count);
}

void BackgroundMusicController::setPlaylist(const QList<Song> &newTracks)
{
    // The current track is looked up by id while tracks still holds the old list. If id 7 moves
    // from place 4 to place 1, both indexes become 1 and the next skip goes to 2; if it is gone,
    // both become -1 and the next skip goes to 0.
    int newIndex = -1;
    if (current >= 0 && current < tracks.size()) {
        const int id = tracks.at(current).id;
        for (int i = 0; i < newTracks.size(); ++i) {
            if (newTracks.at(i).id == id) {
                newIndex = i;
                break;
            }
        }
    }
    current = newIndex;
    attempted = newIndex;
    tracks = newTracks;
}

void BackgroundMusicController::setVolume(int percent)
{
    if (!playbin)
        return;
    // playbin's volume is a factor where 1.0 is full: 50 gives 0.5, 150 is held at 1.0.
    g_object_set(playbin, "volume", std::clamp(percent, 0, 100) / 100.0, nullptr);
}

void BackgroundMusicController::seek(qint64 positionMs)
{
    if (!playbin)
        return;
    // GStreamer counts time in nanoseconds. The flush drops what is already queued, so the jump is
    // heard at once.
    gst_element_seek_simple(playbin, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                            positionMs * nsPerMs);
}

void BackgroundMusicController::pollBus()
{
    if (!bus)
        return;
    bool ended = false;
    bool failed = false;
    const auto types = GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    while (GstMessage *message = gst_bus_pop_filtered(bus, types)) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError *error = nullptr;
            gchar *debug = nullptr;
            gst_message_parse_error(message, &error, &debug);
            spdlog::error("[BackgroundMusicController] GStreamer error: {} ({})",
                          error && error->message ? error->message : "unknown error", debug ? debug : "no details");
            g_clear_error(&error);
            g_free(debug);
            failed = true;
        } else {
            ended = true;
        }
        gst_message_unref(message);
    }
    if ((!ended && !failed) || tracks.isEmpty() || paused)
        return;
    // One move per tick: the messages popped together all belong to the track that just ended.
    bool played = false;
    if (ended) {
        played = trackHasPlayed();
        if (!played)
            spdlog::warn("[BackgroundMusicController] {} ended before it played", currentTrack().filePath);
    }
    if (!played) {
        if (++failuresInARow >= tracks.size()) {
            spdlog::error("[BackgroundMusicController] None of the {} break-music tracks could be played - "
                          "stopping background music",
                          tracks.size());
            failuresInARow = 0;
            stop();
            Q_EMIT gaveUp(int(tracks.size()));
            return;
        }
    } else {
        failuresInARow = 0;
    }
    const int from = attempted >= 0 ? attempted : current;
    playIndex((from + 1) % tracks.size());
}

bool BackgroundMusicController::trackHasPlayed()
{
    gint64 position = 0;
    if (!trackPlayed && gst_element_query_position(playbin, GST_FORMAT_TIME, &position)
        && position / nsPerMs >= minPlayedMs)
        trackPlayed = true;
    return trackPlayed;
}

void BackgroundMusicController::pollPosition()
{
    if (!playbin || !playing)
        return;
    gint64 position = 0;
    if (gst_element_query_position(playbin, GST_FORMAT_TIME, &position)) {
        Q_EMIT positionChanged(position / nsPerMs);
        if (position / nsPerMs >= minPlayedMs && !std::exchange(trackPlayed, true)) {
            // The track really plays: errors so far no longer count towards giving up.
            failuresInARow = 0;
        }
    }
    gint64 duration = 0;
    if (gst_element_query_duration(playbin, GST_FORMAT_TIME, &duration) && duration >= 1) {
        const qint64 ms = duration / nsPerMs;
        if (ms != lastDurationMs) {
            lastDurationMs = ms;
            Q_EMIT durationChanged(ms);
        }
    }
}
