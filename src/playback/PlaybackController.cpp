#include "playback/PlaybackController.h"

#include <array>
#include <cmath>
#include <memory>

#include <QFile>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <gst/video/videooverlay.h>

#include "core/Logging.h"
#include "platform/VideoSinkChooser.h"
#include "playback/KaraokeZipPack.h"
#include "singer/CdgRenderWidget.h"
#include "singer/SingerMonitorWidget.h"
#include "singer/SingerWindow.h"

namespace {

// One equaliser band, with centre frequency and bandwidth in Hz. The name is the untranslated
// source text, looked up with tr() when it is asked for.
struct EqualizerBand {
    const char *name;
    double freq;
    double bandwidth;
};

// The index in this table is the band number used by the public methods and also the child index
// inside the equaliser element, so reordering rows changes which band a caller's number reaches.
// The element is created with num-bands 5, which has to match the number of rows.
constexpr std::array<EqualizerBand, 5> equalizerBands = {{
    {QT_TRANSLATE_NOOP("PlaybackController", "Bass"), 60, 100},
    {QT_TRANSLATE_NOOP("PlaybackController", "Low Mid"), 250, 300},
    {QT_TRANSLATE_NOOP("PlaybackController", "Mid"), 1000, 1200},
    {QT_TRANSLATE_NOOP("PlaybackController", "High Mid"), 4000, 4000},
    {QT_TRANSLATE_NOOP("PlaybackController", "Treble"), 12000, 8000},
}};

// GStreamer counts time in nanoseconds, while the signals, anchors and seek targets here are in
// milliseconds.
constexpr qint64 nsPerMs = 1000000;

void releaseElement(GstElement *element)
{
    if (element)
        gst_object_unref(element);
}

// Removes a temporary audio file on the global thread pool and returns at once: freeing the
// blocks of a file of gigabytes holds the calling thread for a tenth of a second or more. Each
// name holds a new UUID, so no later file can take it meanwhile; a file the program could not
// remove before it ended is the start-up sweep's.
void removeTempFileInBackground(const QString &path)
{
    QThreadPool::globalInstance()->start([path] {
        if (!QFile::remove(path))
            spdlog::warn("[PlaybackController] Could not delete temp playback file {}", path);
    });
}

// Elements that don't implement the video overlay interface are skipped silently, so callers can
// pass whatever element they have, including null.
void setWindowHandle(GstElement *element, quintptr handle)
{
    if (element && GST_IS_VIDEO_OVERLAY(element))
        gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(element), static_cast<guintptr>(handle));
}

} // namespace

PlaybackController::PlaybackController(SingerWindow *singerWindow, SingerMonitorWidget *monitor, QObject *parent)
    : QObject(parent)
    , singerWindow(singerWindow)
    , monitor(monitor)
{
    pollTimer = new QTimer(this);
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);

    // winId() makes Qt create the native window if there is none yet, which has to happen on the
    // GUI thread; the bus handler later uses only the stored number.
    if (singerWindow)
        singerHandle = static_cast<quintptr>(singerWindow->videoSurface()->winId());
    if (monitor)
        monitorHandle = static_cast<quintptr>(monitor->videoSurface()->winId());

    playbin = gst_element_factory_make("playbin", "tunemill-playbin");
    if (!playbin) {
        spdlog::critical("[PlaybackController] Couldn't create a GStreamer playbin element - is GStreamer actually "
                         "installed and on PATH?");
    } else {
        // A new element carries a floating reference. Sinking it makes this class the owner,
        // matched by the unref in the destructor.
        gst_object_ref_sink(playbin);
        // The filter comes first because it creates the pitch element that the tempo clock
        // attaches to.
        buildAudioFilter();
        tempoClock.attach(pitch);
        buildVideoOutput();
        bus = gst_element_get_bus(playbin);
        // The handler runs on whichever thread posts a message. What it passes on stays queued
        // until pollBus() fetches it on the GUI thread.
        gst_bus_set_sync_handler(bus, &PlaybackController::busSyncHandler, this, nullptr);
    }

    videoSpeedTimer = new QTimer(this);
    // Each start() restarts the 200 ms wait, so dragging a tempo slider ends in one seek after the
    // last change instead of a flush of the video at every step.
    videoSpeedTimer->setSingleShot(true);
    videoSpeedTimer->setInterval(200);
    connect(videoSpeedTimer, &QTimer::timeout, this, &PlaybackController::applyVideoSpeed);
    pollTimer->setInterval(40);
    pollTimer->setTimerType(Qt::PreciseTimer);
    connect(pollTimer, &QTimer::timeout, this, [this] {
        pollBus();
        pollPosition();
    });
}

PlaybackController::~PlaybackController()
{
    deleteTempPlaybackFile();
    if (bus) {
        // The handler holds a bare pointer to this object, so it is removed before the state
        // change below can post further messages.
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
    }
    if (playbin) {
        gst_element_set_state(playbin, GST_STATE_NULL);
        // The pitch element belongs to the pipeline and can go away with it, so the clock lets go
        // of it before the playbin is released.
        tempoClock.detach();
        gst_object_unref(playbin);
    }
    // This drops one reference on each sink, separate from the one held by the bin that contains
    // them.
    releaseElement(singerVideoSink);
    releaseElement(monitorVideoSink);
}

QString PlaybackController::equalizerBandName(int band)
{
    if (band < 0 || band >= int(equalizerBands.size()))
        return QString();
    return tr(equalizerBands[band].name);
}

double PlaybackController::equalizerBandFrequency(int band)
{
    if (band < 0 || band >= int(equalizerBands.size()))
        return 0.0;
    return equalizerBands[band].freq;
}

// Builds convert, pitch, convert, equaliser, convert as one bin and hands it to the playbin. If
// one of the two effects is missing, the chain is built with the other alone. If the chain cannot
// be built, both pointers become null, which is how setTempo(), setKey(), setEqualizerBandGain()
// and hasEqualizer() learn that there is nothing to control.
void PlaybackController::buildAudioFilter()
{
    pitch = gst_element_factory_make("pitch", "tunemill-pitch");
    if (!pitch) {
        spdlog::error("[PlaybackController] The GStreamer 'pitch' plugin (soundtouch, part of the Bad plugin set) "
                      "isn't available - tempo/key-change controls won't do anything. Re-running the GStreamer "
                      "installer with a Complete install may fix this.");
    }
    equalizer = gst_element_factory_make("equalizer-nbands", "tunemill-eq");
    if (equalizer) {
        g_object_set(equalizer, "num-bands", 5, nullptr);
        for (int i = 0; i < int(equalizerBands.size()); ++i) {
            GObject *band = gst_child_proxy_get_child_by_index(GST_CHILD_PROXY(equalizer), i);
            if (!band)
                continue;
            // A gain of 0 dB leaves the sound unchanged until the host moves a band.
            g_object_set(band, "freq", equalizerBands[i].freq, "bandwidth", equalizerBands[i].bandwidth, "gain", 0.0,
                         nullptr);
            g_object_unref(band);
        }
        spdlog::info("[PlaybackController] Equalizer ready ({} bands)", 5);
    } else {
        spdlog::warn("[PlaybackController] The GStreamer 'equalizer' plugin isn't available - the EQ controls will be "
                     "hidden. Re-running the GStreamer installer with a Complete install may fix this.");
    }
    if (!pitch && !equalizer)
        return;

    GstElement *bin = gst_bin_new("tunemill-audio-filter");
    GstElement *in = gst_element_factory_make("audioconvert", "tunemill-audio-convert-in");
    GstElement *out = gst_element_factory_make("audioconvert", "tunemill-audio-convert-out");
    if (!bin || !in || !out) {
        spdlog::error("[PlaybackController] Couldn't build the audio filter chain - tempo, key and EQ controls will "
                      "do nothing.");
        for (GstElement *e : {bin, in, out, pitch, equalizer}) {
            // None of these has been put into a bin yet, so each still has its floating reference;
            // sinking and then dropping it frees the element.
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        }
        pitch = nullptr;
        equalizer = nullptr;
        return;
    }

    gst_bin_add_many(GST_BIN(bin), in, out, nullptr);
    // Stays false once any link has failed, so a single check at the end covers the whole chain.
    bool linked = true;
    GstElement *chainEnd = in;
    if (pitch) {
        gst_bin_add(GST_BIN(bin), pitch);
        linked = gst_element_link(chainEnd, pitch) && linked;
        chainEnd = pitch;
    }
    if (equalizer) {
        // Lets the sample format change between the two effects if they don't agree on one.
        // Without this converter the equaliser is linked straight to the previous element.
        GstElement *mid = gst_element_factory_make("audioconvert", "tunemill-audio-convert-mid");
        if (mid) {
            gst_bin_add(GST_BIN(bin), mid);
            if (linked)
                linked = gst_element_link(chainEnd, mid);
            chainEnd = mid;
        }
        gst_bin_add(GST_BIN(bin), equalizer);
        linked = gst_element_link(chainEnd, equalizer) && linked;
        chainEnd = equalizer;
    }
    linked = gst_element_link(chainEnd, out) && linked;

    if (linked) {
        GstPad *inSink = gst_element_get_static_pad(in, "sink");
        GstPad *outSrc = gst_element_get_static_pad(out, "src");
        // The ghost pads expose the ends of the chain on the bin, so that the playbin can use it
        // as a single filter. They keep their own hold on the inner pads, so the references
        // fetched here are dropped.
        gst_element_add_pad(bin, gst_ghost_pad_new("sink", inSink));
        gst_element_add_pad(bin, gst_ghost_pad_new("src", outSrc));
        gst_object_unref(inSink);
        gst_object_unref(outSrc);
        g_object_set(playbin, "audio-filter", bin, nullptr);
    } else {
        spdlog::error("[PlaybackController] Couldn't link the audio filter chain - tempo, key and EQ controls will "
                      "do nothing.");
        // The bin owns the elements added to it, so releasing it frees pitch and equaliser too,
        // and the pointers to them must be cleared.
        gst_object_unref(gst_object_ref_sink(bin));
        pitch = nullptr;
        equalizer = nullptr;
    }
}

GstElement *PlaybackController::makeVideoSink(const char *name)
{
    QByteArray factory;
    GstElement *sink = VideoSinkChooser::makeSink(name, &factory);
    if (sink) {
        spdlog::info("[PlaybackController] Using video sink '{}' for {}", factory.constData(), name);
        return sink;
    }
    spdlog::error("[PlaybackController] No usable video sink found (tried {}) for {}",
                  VideoSinkChooser::candidateFactories().join(", ").constData(), name);
    return nullptr;
}

// With a monitor, splits the picture into two sinks, one per window. Without one, or when any part
// is missing, the playbin keeps its own sink and draws in the singer window; both sink pointers
// are then null, and position queries and seeks go to the playbin.
void PlaybackController::buildVideoOutput()
{
    if (!monitor) {
        setWindowHandle(playbin, singerHandle);
        return;
    }
    GstElement *bin = gst_bin_new("tunemill-video-bin");
    GstElement *tee = gst_element_factory_make("tee", "tunemill-video-tee");
    // Each branch of the tee needs a queue and thus a thread of its own. A sink blocks its thread
    // while it prerolls, so without queues the first sink would keep the second from getting its
    // frame and the pipeline would not finish its state change.
    GstElement *singerQueue = gst_element_factory_make("queue", "tunemill-video-queue-singer");
    GstElement *monitorQueue = gst_element_factory_make("queue", "tunemill-video-queue-monitor");
    singerVideoSink = makeVideoSink("tunemill-video-sink-singer");
    monitorVideoSink = makeVideoSink("tunemill-video-sink-monitor");

    if (bin && tee && singerQueue && monitorQueue && singerVideoSink && monitorVideoSink) {
        gst_bin_add_many(GST_BIN(bin), tee, singerQueue, singerVideoSink, monitorQueue, monitorVideoSink, nullptr);
        gst_element_link_many(tee, singerQueue, singerVideoSink, nullptr);
        gst_element_link_many(tee, monitorQueue, monitorVideoSink, nullptr);
        GstPad *teeSink = gst_element_get_static_pad(tee, "sink");
        GstPad *ghost = gst_ghost_pad_new("sink", teeSink);
        gst_pad_set_active(ghost, TRUE);
        gst_element_add_pad(bin, ghost);
        gst_object_unref(teeSink);
        setWindowHandle(singerVideoSink, singerHandle);
        setWindowHandle(monitorVideoSink, monitorHandle);
        g_object_set(playbin, "video-sink", bin, nullptr);
        return;
    }

    spdlog::error("[PlaybackController] Couldn't build the dual video output (monitor preview) - falling back to "
                  "singer-window-only video output.");
    for (GstElement *e : {bin, tee, singerQueue, monitorQueue}) {
        // The test above failed before anything was added to the bin, so each part is still
        // separate and is freed on its own.
        if (e)
            gst_object_unref(gst_object_ref_sink(e));
    }
    releaseElement(singerVideoSink);
    releaseElement(monitorVideoSink);
    singerVideoSink = nullptr;
    monitorVideoSink = nullptr;
    setWindowHandle(playbin, singerHandle);
}

// Answers a sink's request for a window at the moment it is posted. Left to the 40 ms poll, the
// answer would come too late and the sink could open a window of its own. Other messages pass on
// to the queue.
GstBusSyncReply PlaybackController::busSyncHandler(GstBus *, GstMessage *message, gpointer data)
{
    if (!gst_is_video_overlay_prepare_window_handle_message(message))
        return GST_BUS_PASS;
    auto *self = static_cast<PlaybackController *>(data);
    if (self->singerVideoSink && self->monitorVideoSink) {
        // Under playbin the message comes from playsink or from an element inside a sink, never
        // reliably from one of the two sinks, so its source cannot tell the windows apart: each
        // known sink gets its own window again.
        setWindowHandle(self->singerVideoSink, self->singerHandle);
        setWindowHandle(self->monitorVideoSink, self->monitorHandle);
    } else {
        setWindowHandle(GST_ELEMENT(GST_MESSAGE_SRC(message)), self->singerHandle);
    }
    // A handler that drops a message has to release it as well.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

bool PlaybackController::isCdgWithPitch() const
{
    return pitch && currentSong.mediaType == MediaType::Cdg;
}

bool PlaybackController::videoLoaded() const
{
    return songLoaded && currentSong.mediaType == MediaType::Video;
}

// A sink pad has current caps only once a format has been agreed with the element before it, so a
// file without a video stream, or without a decoder for it, leaves this false.
bool PlaybackController::videoSinkHasPicture() const
{
    if (!singerVideoSink)
        return false;
    GstPad *pad = gst_element_get_static_pad(singerVideoSink, "sink");
    if (!pad)
        return false;
    const bool negotiated = gst_pad_has_current_caps(pad);
    gst_object_unref(pad);
    return negotiated;
}

GstElement *PlaybackController::clockElement() const
{
    return videoLoaded() && videoSinkHasPicture() ? singerVideoSink : playbin;
}

// Turns pipeline time into song time. The two differ for CD+G songs because the pitch element
// changes how long the audio lasts: at tempo 1.25, 4 seconds of pipeline time carry 5 seconds of
// song.
qint64 PlaybackController::songClockMs(qint64 pipelineMs) const
{
    if (!isCdgWithPitch())
        return pipelineMs;
    // The audio itself says which song time it carries; the anchors serve until it flows.
    qint64 heardMs = 0;
    if (tempoClock.songMsAt(pipelineMs, &heardMs))
        return std::max<qint64>(0, heardMs);
    // Counts on from the last anchor at the current tempo. With anchors of song 60000 and pipeline
    // 50000 at tempo 1.2, pipeline time 55000 gives 60000 + 5000 * 1.2 = 66000.
    return std::max<qint64>(0, songBaseMs + std::llround(double(pipelineMs - pipelineBaseMs) * tempo));
}

bool PlaybackController::play(const Song &song, QString *errorOut)
{
    if (!playbin) {
        *errorOut = tr("GStreamer isn't available - check the log for details.");
        return false;
    }

    // Everything that can fail for the new song is settled before anything of the song that
    // plays is touched: its pipeline, its temporary file and its pictures stay until the new
    // song takes over.
    QString audioPath = song.filePath;
    QByteArray cdgBytes;
    QString newTempFile;
    auto refuse = [&](const QString &text) {
        *errorOut = text;
        if (!newTempFile.isEmpty())
            removeTempFileInBackground(newTempFile);
        return false;
    };

    if (song.needsZipExtraction) {
        if (song.archivePath.isEmpty()) {
            spdlog::error("[PlaybackController] Song {} (id {}) needs zip extraction but has no archivePath",
                          song.title, song.id);
            return refuse(tr("This song is missing its source file - check the log for details."));
        }
        QString cdgEntry;
        QString audioEntry;
        QString zipError;
        const bool ok = KaraokeZipPack::inspect(song.archivePath, &cdgEntry, &audioEntry, &zipError, nullptr)
            && KaraokeZipPack::extractAudio(song.archivePath, audioEntry, &newTempFile, &zipError)
            && KaraokeZipPack::extractCdg(song.archivePath, cdgEntry, &cdgBytes, &zipError);
        if (!ok)
            return refuse(tr("Couldn't get this song ready to play from its zip file:\n%1\n\nOriginal file: %2")
                              .arg(zipError, song.archivePath));
        audioPath = newTempFile;
    }

    const bool isCdg = song.mediaType == MediaType::Cdg;
    if (isCdg && !song.needsZipExtraction) {
        if (song.cdgPath.isEmpty())
            return refuse(tr("This song doesn't have a CDG graphics file to play."));
        QString cdgError;
        if (!CdgRenderWidget::readFile(song.cdgPath, &cdgBytes, &cdgError))
            return refuse(tr("Couldn't read the CDG graphics file:\n%1").arg(cdgError));
    }

    gchar *uri = gst_filename_to_uri(audioPath.toUtf8().constData(), nullptr);
    if (!uri)
        return refuse(tr("Couldn't turn this song's file path into something GStreamer can play."));
    std::unique_ptr<gchar, decltype(&g_free)> uriGuard(uri, &g_free);

    // A file that can't be opened would only fail once the pipeline has let go of the song that
    // plays.
    QFile audioFile(audioPath);
    if (!audioFile.open(QIODevice::ReadOnly)) {
        spdlog::error("[PlaybackController] Couldn't open {} to play it: {}", audioPath, audioFile.errorString());
        return refuse(tr("GStreamer couldn't start playing this file - check the log for details."));
    }
    audioFile.close();

    // Down to NULL first: playbin keeps its decoder through READY and reuses it for the next
    // song, and one that failed on a damaged file goes on failing (with that file's errors). NULL
    // takes it down, so nothing of an earlier song reaches this one; the song then starts from
    // READY, as every song does, with its sinks open before it flows.
    gst_element_set_state(playbin, GST_STATE_NULL);
    songLoaded = false;
    pendingVideoSpeed = false;
    videoSpeedTimer->stop();
    gst_element_get_state(playbin, nullptr, nullptr, 2 * GST_SECOND);
    gst_element_set_state(playbin, GST_STATE_READY);
    gst_element_get_state(playbin, nullptr, nullptr, 2 * GST_SECOND);
    tempoClock.reset();
    if (bus) {
        gst_bus_set_flushing(bus, TRUE);
        gst_bus_set_flushing(bus, FALSE);
    }

    // The song that played is gone from the pipeline: the new one takes its file and pictures.
    deleteTempPlaybackFile();
    tempPlaybackFile = newTempFile;
    if (isCdg) {
        singerWindow->cdgWidget()->loadFromData(cdgBytes);
        singerWindow->showCdg();
        if (monitor) {
            monitor->cdgWidget()->loadFromData(cdgBytes);
            monitor->showCdg();
        }
    } else {
        singerWindow->showVideo();
        if (monitor)
            monitor->showVideo();
    }

    if (pitch) {
        const double songTempo = isCdg ? tempo : 1.0;
        g_object_set(pitch, "tempo", gfloat(songTempo), nullptr);
        tempoClock.setTempo(songTempo);
    }

    g_object_set(playbin, "uri", uri, nullptr);
    if (gst_element_set_state(playbin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        *errorOut = tr("GStreamer couldn't start playing this file - check the log for details.");
        spdlog::error("[PlaybackController] Failed to set pipeline to PLAYING for {}", audioPath);
        // Whatever played before is gone from the pipeline now: end cleanly so the caller's
        // stopped state (break music, the background) follows.
        finishSong();
        return false;
    }

    currentSong = song;
    playing = true;
    lastDurationMs = 0;
    songBaseMs = 0;
    pipelineBaseMs = 0;
    songLoaded = true;
    pictureChecked = false;
    pendingVideoSpeed = pitch && song.mediaType == MediaType::Video && std::abs(tempo - 1.0) > 0.001;
    pollTimer->start();
    Q_EMIT playbackStarted();
    return true;
}

// The order matters: READY closes the file before it is deleted, and all flags are settled before
// the signal, so a slot that runs at once sees nothing loaded. currentSong keeps its value.
void PlaybackController::finishSong()
{
    gst_element_set_state(playbin, GST_STATE_READY);
    playing = false;
    pollTimer->stop();
    videoSpeedTimer->stop();
    songLoaded = false;
    pendingVideoSpeed = false;
    deleteTempPlaybackFile();
    Q_EMIT playbackStopped();
}

void PlaybackController::pollBus()
{
    if (!bus)
        return;
    const auto types = GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE);
    // Popping with a filter discards the messages of other types that it passes over, so the queue
    // doesn't grow during a song.
    while (GstMessage *message = gst_bus_pop_filtered(bus, types)) {
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        if (type == GST_MESSAGE_ASYNC_DONE) {
            gst_message_unref(message);
            // ASYNC_DONE also follows every flushing seek, hence the flag that limits this check
            // to once per song.
            if (videoLoaded() && !pictureChecked) {
                // Prerolled: a picture that reaches the sink has done so by now.
                pictureChecked = true;
                if (singerVideoSink && !videoSinkHasPicture())
                    spdlog::warn("[PlaybackController] The picture of {} could not be shown (no video, or no "
                                 "decoder for it) - playing its sound over a black screen",
                                 currentSong.filePath);
            }
            if (pendingVideoSpeed)
                applyVideoSpeed();
            continue;
        }
        if (type == GST_MESSAGE_ERROR) {
            GError *error = nullptr;
            gchar *debug = nullptr;
            gst_message_parse_error(message, &error, &debug);
            spdlog::error("[PlaybackController] GStreamer error: {} ({})",
                          error && error->message ? error->message : "unknown error", debug ? debug : "no details");
            g_clear_error(&error);
            g_free(debug);
            // Listeners hear of the error first and then get playbackStopped from finishSong(); a
            // normal end brings only the latter.
            Q_EMIT playbackError(
                tr("This song stopped and couldn't keep playing. Most often this means the file itself uses a "
                   "video/audio format Tunemill can't play, even though the file isn't damaged - try downloading it "
                   "again, since a re-download sometimes grabs a different, playable format."));
        }
        gst_message_unref(message);
        // The song is over; whatever else is queued belongs to it and is thrown away by the
        // next play, so one end never reports two stops.
        finishSong();
        return;
    }
}

void PlaybackController::pollPosition()
{
    GstElement *element = clockElement();
    gint64 position = -1;
    if (gst_element_query_position(element, GST_FORMAT_TIME, &position) && position >= 0) {
        qint64 ms = position / nsPerMs;
        if (isCdgWithPitch())
            ms = songClockMs(ms);
        Q_EMIT positionChanged(ms);
        if (currentSong.mediaType == MediaType::Cdg) {
            singerWindow->cdgWidget()->setPositionMs(ms);
            if (monitor)
                monitor->cdgWidget()->setPositionMs(ms);
        }
    }
    gint64 duration = -1;
    if (gst_element_query_duration(element, GST_FORMAT_TIME, &duration) && duration >= 1) {
        qint64 ms = duration / nsPerMs;
        // The pipeline reports the stretched length. At tempo 1.25 a song of 200000 ms is reported
        // as 160000, and 160000 * 1.25 gives the song's length back.
        if (isCdgWithPitch())
            ms = std::llround(double(ms) * tempo);
        if (ms != lastDurationMs) {
            lastDurationMs = ms;
            Q_EMIT durationChanged(ms);
        }
    }
}

bool PlaybackController::queryPipelinePositionMs(qint64 *ms) const
{
    gint64 position = -1;
    if (!gst_element_query_position(clockElement(), GST_FORMAT_TIME, &position) || position < 0)
        return false;
    *ms = position / nsPerMs;
    return true;
}

void PlaybackController::seek(qint64 positionMs)
{
    if (!playbin)
        return;
    positionMs = std::max<qint64>(0, positionMs);
    if (pitch && videoLoaded()) {
        // A simple seek sets the rate to 1.0, so a video goes through the seek that carries the
        // current tempo. Its positions are already song time and need no conversion.
        seekWithRate(positionMs, false);
        return;
    }
    qint64 target = positionMs;
    if (isCdgWithPitch() && tempo > 0)
        target = std::llround(double(positionMs) / tempo);
    // For CD+G the target is pipeline time: song position 90000 at tempo 1.5 becomes 60000.
    // Storing both values as the new anchors makes songClockMs(60000) give 90000 again.
    gst_element_seek_simple(playbin, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                            target * nsPerMs);
    pipelineBaseMs = target;
    songBaseMs = positionMs;
}

// Seeks a video and sets its speed to the current tempo in one event. Accurate mode is for speed
// changes, which should stay at the same spot; ordinary seeks go to a key frame, which is quicker.
// The rate must not be zero, which setTempo() ensures by refusing factors of 0 or less.
bool PlaybackController::seekWithRate(qint64 positionMs, bool accurate)
{
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | (accurate ? GST_SEEK_FLAG_ACCURATE : GST_SEEK_FLAG_KEY_UNIT));
    GstEvent *event = gst_event_new_seek(tempo, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, positionMs * nsPerMs,
                                         GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
    GstElement *target = videoSinkHasPicture() ? singerVideoSink : playbin;
    // Sending hands the event over, so it isn't released here.
    return gst_element_send_event(target, event);
}

void PlaybackController::setTempo(double factor)
{
    if (!playbin || !pitch || factor <= 0)
        return;
    const double oldTempo = tempo;
    if (!videoLoaded()) {
        qint64 p = 0;
        if (queryPipelinePositionMs(&p)) {
            // The anchor has to be taken while tempo still holds the old factor. Going from 1.0 to
            // 1.5 at 30000 ms anchors both clocks there, so pipeline time 32000 becomes 33000;
            // with the anchors left at zero it would jump to 48000.
            songBaseMs = songClockMs(p);
            pipelineBaseMs = p;
        }
        spdlog::info("[PlaybackController] Tempo {:.2f} -> {:.2f} (song clock: song {} ms, pipeline {} ms, CDG={})",
                     oldTempo, factor, songBaseMs, pipelineBaseMs, isCdgWithPitch());
        tempo = factor;
        g_object_set(pitch, "tempo", gfloat(factor), nullptr);
        tempoClock.setTempo(factor);
        return;
    }
    spdlog::info("[PlaybackController] Tempo {:.2f} -> {:.2f} (video: whole-video speed)", oldTempo, factor);
    // Stored before the delayed seek runs, so a seek by the host within those 200 ms already uses
    // the new speed.
    tempo = factor;
    videoSpeedTimer->start();
}

void PlaybackController::applyVideoSpeed()
{
    if (!pitch || !videoLoaded())
        return;
    qint64 position = 0;
    if (!queryPipelinePositionMs(&position)) {
        // No position is available yet, for example before preroll, so the change waits for the
        // next ASYNC_DONE.
        pendingVideoSpeed = true;
        return;
    }
    // Cleared because the seek below brings an ASYNC_DONE of its own; with the flag still set,
    // each seek would trigger the next.
    pendingVideoSpeed = false;
    if (!seekWithRate(position, true))
        spdlog::warn("[PlaybackController] Couldn't change the video's speed to {:.2f}", tempo);
}

void PlaybackController::setKey(int semitones)
{
    if (!playbin || !pitch)
        return;
    // A semitone is a frequency ratio of the twelfth root of two: +12 gives 2.0, -12 gives 0.5 and
    // 0 gives 1.0. play() doesn't reset it, so the key carries over to the next song.
    g_object_set(pitch, "pitch", gfloat(std::pow(2.0, semitones / 12.0)), nullptr);
}

void PlaybackController::setEqualizerBandGain(int band, double gainDb)
{
    if (!playbin || !equalizer || band < 0 || band >= int(equalizerBands.size()))
        return;
    GObject *child = gst_child_proxy_get_child_by_index(GST_CHILD_PROXY(equalizer), guint(band));
    if (!child)
        return;
    g_object_set(child, "gain", std::clamp(gainDb, -12.0, 12.0), nullptr);
    g_object_unref(child);
}

void PlaybackController::setVolume(int percent)
{
    if (!playbin)
        return;
    // The percentage becomes a linear factor: 75 gives 0.75, and 130 is held at 1.0.
    g_object_set(playbin, "volume", std::clamp(percent, 0, 100) / 100.0, nullptr);
}

void PlaybackController::togglePause()
{
    // With nothing loaded the pipeline still holds the last song's address: never restart it.
    if (!playbin || !songLoaded)
        return;
    if (playing) {
        // The poll timer keeps running during a pause, so bus messages and the position after a
        // seek are still handled.
        gst_element_set_state(playbin, GST_STATE_PAUSED);
        playing = false;
    } else {
        gst_element_set_state(playbin, GST_STATE_PLAYING);
        playing = true;
    }
}

void PlaybackController::stop()
{
    if (!playbin)
        return;
    finishSong();
}

void PlaybackController::deleteTempPlaybackFile()
{
    if (tempPlaybackFile.isEmpty())
        return;
    removeTempFileInBackground(tempPlaybackFile);
    tempPlaybackFile.clear();
}
