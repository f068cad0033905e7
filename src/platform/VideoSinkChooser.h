#pragma once

#include <QByteArray>
#include <QList>

typedef struct _GstElement GstElement;

// Picks the GStreamer video sink that can draw into a native window handed to it through the
// video-overlay interface on this platform.
namespace VideoSinkChooser {

// The sink factories tried, in order of preference.
QList<QByteArray> candidateFactories();

// Replaces the candidates, for machines without a display (e.g. {"fakevideosink"} with
// requireOverlay false). An empty list brings back the platform's own candidates.
void setCandidateFactories(const QList<QByteArray> &factories, bool requireOverlay);

// Makes a sink called elementName from the first candidate that can be made, reaches READY and
// implements the video-overlay interface (unless that was waived). The sink is answered in the
// NULL state as a full reference the caller owns, and its factory goes to factoryOut. Null when
// no candidate works; nothing is logged here, the caller says what the missing sink switches off.
GstElement *makeSink(const char *elementName, QByteArray *factoryOut);

} // namespace VideoSinkChooser
