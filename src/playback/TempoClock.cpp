/*
 * Turns a playback position in the pipeline's time into a position in the song while the tempo
 * varies. The input probe finds the song time at which the audio starts, the output probe turns
 * tempo changes into marks, and songMsAt() counts on from the mark that fits. The mutex guards the
 * marks, the input start and, once the probes run, both segments; the tempo is an atomic, so
 * setTempo() takes no lock.
 */
#include "playback/TempoClock.h"

#include <cmath>

namespace {

// Marks older than this many tempo changes have long been heard.
constexpr size_t maxMarks = 512;

constexpr qint64 nsPerMs = 1000000;

} // namespace

TempoClock::~TempoClock()
{
    detach();
}

void TempoClock::attach(GstElement *pitch)
{
    detach();
    if (!pitch)
        return;
    // Both segments start in time format because the stream-time conversions ask for it. They are
    // filled before the new probes are added, since from then on the streaming threads use them.
    gst_segment_init(&inputSegment, GST_FORMAT_TIME);
    gst_segment_init(&outputSegment, GST_FORMAT_TIME);
    inputPad = gst_element_get_static_pad(pitch, "sink");
    outputPad = gst_element_get_static_pad(pitch, "src");
    // The downstream event mask doesn't include flushes; without the extra bit FLUSH_STOP would go
    // unnoticed and the old marks would outlive a flush.
    const auto types = GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM
                                       | GST_PAD_PROBE_TYPE_EVENT_FLUSH);
    if (inputPad)
        inputProbe = gst_pad_add_probe(inputPad, types, &TempoClock::onInput, this, nullptr);
    if (outputPad)
        outputProbe = gst_pad_add_probe(outputPad, types, &TempoClock::onOutput, this, nullptr);
}

void TempoClock::detach()
{
    if (inputPad) {
        if (inputProbe)
            gst_pad_remove_probe(inputPad, inputProbe);
        gst_object_unref(inputPad);
    }
    if (outputPad) {
        if (outputProbe)
            gst_pad_remove_probe(outputPad, outputProbe);
        gst_object_unref(outputPad);
    }
    inputPad = outputPad = nullptr;
    inputProbe = outputProbe = 0;
    reset();
}

void TempoClock::reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    marks.clear();
    inputStartNs = -1;
}

void TempoClock::setTempo(double tempo)
{
    currentTempo.store(tempo);
}

bool TempoClock::songMsAt(qint64 pipelineMs, qint64 *songMs) const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (marks.empty())
        return false;
    const qint64 pipelineNs = pipelineMs * nsPerMs;
    // The last mark at or before the time asked for; before the first, the first.
    auto mark = marks.cbegin();
    for (auto it = marks.cbegin(); it != marks.cend() && it->pipelineNs <= pipelineNs; ++it)
        mark = it;
    // With a mark at 10 s, song time 10 s and tempo 1.5, a request for 12000 ms gives 10 + 2 * 1.5
    // = 13 s, so 13000. Before the first mark the distance is negative, and the time is counted
    // back at that mark's tempo.
    const double songNs = mark->songNs + double(pipelineNs - mark->pipelineNs) * mark->tempo;
    *songMs = qint64(std::llround(songNs / double(nsPerMs)));
    return true;
}

GstPadProbeReturn TempoClock::onInput(GstPad *, GstPadProbeInfo *info, gpointer clock)
{
    static_cast<TempoClock *>(clock)->takeInput(info);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn TempoClock::onOutput(GstPad *, GstPadProbeInfo *info, gpointer clock)
{
    static_cast<TempoClock *>(clock)->takeOutput(info);
    return GST_PAD_PROBE_OK;
}

bool TempoClock::isEvent(const GstPadProbeInfo *info)
{
    return (info->type & (GST_PAD_PROBE_TYPE_EVENT_BOTH | GST_PAD_PROBE_TYPE_EVENT_FLUSH)) != 0;
}

bool TempoClock::startsNewAudio(GstEvent *event, GstSegment *segment)
{
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP)
        return true;
    if (GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT)
        return false;
    const GstSegment *received = nullptr;
    gst_event_parse_segment(event, &received);
    // A segment in another format isn't copied, as the conversions need time format, yet it still
    // counts as a fresh start.
    if (received && received->format == GST_FORMAT_TIME)
        gst_segment_copy_into(received, segment);
    return true;
}

void TempoClock::takeInput(GstPadProbeInfo *info)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (isEvent(info)) {
        if (startsNewAudio(GST_PAD_PROBE_INFO_EVENT(info), &inputSegment))
            inputStartNs = -1;
        return;
    }
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    // One usable buffer sets the start; later ones return here until a segment or a flush puts it
    // back to -1.
    if (!buffer || inputStartNs >= 0 || !GST_BUFFER_PTS_IS_VALID(buffer))
        return;
    const guint64 streamTime = gst_segment_to_stream_time(&inputSegment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (streamTime != GST_CLOCK_TIME_NONE)
        inputStartNs = qint64(streamTime);
}

void TempoClock::takeOutput(GstPadProbeInfo *info)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (isEvent(info)) {
        if (startsNewAudio(GST_PAD_PROBE_INFO_EVENT(info), &outputSegment))
            marks.clear();
        return;
    }
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
        return;
    // The element stamps the first buffer after a flush with the tempo of that moment, which may
    // differ from the one its segment was scaled with: such a buffer starts before the segment
    // (the sink drops that part), and its place in the pipeline's time still holds.
    guint64 streamTime = 0;
    const int sign = gst_segment_to_stream_time_full(&outputSegment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer),
                                                     &streamTime);
    if (sign == 0)
        return;
    // The time comes unsigned with its sign apart: -1 and 20000000 mean 20 ms before zero, so
    // -20000000.
    const qint64 pipelineNs = sign > 0 ? qint64(streamTime) : -qint64(streamTime);
    const double tempo = currentTempo.load();
    if (marks.empty()) {
        // The first audio since a segment or a flush starts where the first input did.
        if (inputStartNs >= 0)
            marks.push_back({pipelineNs, double(inputStartNs), tempo});
        return;
    }
    const Mark &last = marks.back();
    if (last.tempo == tempo)
        return;
    // The new mark begins where the last one has got to, so song time doesn't jump: after {0 s, 30
    // s, 1.0}, a buffer at 8 s made at tempo 1.25 gives {8 s, 38 s, 1.25}.
    marks.push_back({pipelineNs, last.songNs + double(pipelineNs - last.pipelineNs) * last.tempo, tempo});
    // Once the oldest mark is dropped, times before the next one are counted back at that one's
    // tempo.
    if (marks.size() > maxMarks)
        marks.pop_front();
}
