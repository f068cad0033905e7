#pragma once

#include <atomic>
#include <deque>
#include <mutex>

#include <QtGlobal>

#include <gst/gst.h>

// Song time of the audio leaving the pitch element, read from its buffers as they pass. Audio
// made at one tempo is still queued downstream when the tempo changes, so the song clock cannot
// switch rate at the change itself: it switches where the first audio made at the new tempo
// starts in the pipeline's time, which is where the singer hears the change.
//
// The pad probes run on GStreamer's streaming threads; every other call is for the GUI thread.
class TempoClock {
public:
    TempoClock() = default;
    ~TempoClock();
    TempoClock(const TempoClock &) = delete;
    TempoClock &operator=(const TempoClock &) = delete;

    // Watches the element's "sink" and "src" pads until detach() or destruction; the element
    // must outlive the watching.
    void attach(GstElement *pitch);
    void detach();

    // Forgets the audio seen so far; for a new song, with the pipeline stopped.
    void reset();

    // Call right after the element's "tempo" is set: buffers leaving it from now on were made
    // at this tempo.
    void setTempo(double tempo);

    // The song time, in ms, of the audio at pipeline (stream) time pipelineMs; false while no
    // audio of the current segment has left the element.
    bool songMsAt(qint64 pipelineMs, qint64 *songMs) const;

private:
    // From this pipeline time on, song time runs at `tempo` times the pipeline's pace.
    struct Mark {
        qint64 pipelineNs;
        double songNs;
        double tempo;
    };

    static GstPadProbeReturn onInput(GstPad *pad, GstPadProbeInfo *info, gpointer clock);
    static GstPadProbeReturn onOutput(GstPad *pad, GstPadProbeInfo *info, gpointer clock);
    static bool isEvent(const GstPadProbeInfo *info);
    // Keeps a time segment in `segment`; true for a segment or the end of a flush, after which
    // the audio starts afresh.
    static bool startsNewAudio(GstEvent *event, GstSegment *segment);
    void takeInput(GstPadProbeInfo *info);
    void takeOutput(GstPadProbeInfo *info);

    GstPad *inputPad = nullptr;
    GstPad *outputPad = nullptr;
    gulong inputProbe = 0;
    gulong outputProbe = 0;
    std::atomic<double> currentTempo {1.0};

    mutable std::mutex mutex;
    GstSegment inputSegment {};
    GstSegment outputSegment {};
    // Stream time of the first input buffer since the last segment or flush; -1 before it.
    qint64 inputStartNs = -1;
    // In the order the audio left the element; the first starts the current segment's audio.
    std::deque<Mark> marks;
};
