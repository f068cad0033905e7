#include "platform/VideoSinkChooser.h"

#include <gst/gst.h>
#include <gst/video/videooverlay.h>

namespace {

const QList<QByteArray> platformFactories = {"glimagesink", "xvimagesink", "ximagesink"};

QList<QByteArray> chosenFactories;
bool overlayRequired = true;

// Whether the sink opens its display: making an element is not enough, xvimagesink for one is
// made on any X server but fails at READY where Xv is missing.
bool reachesReady(GstElement *sink)
{
    const GstStateChangeReturn ret = gst_element_set_state(sink, GST_STATE_READY);
    const bool ready = ret != GST_STATE_CHANGE_FAILURE
        && gst_element_get_state(sink, nullptr, nullptr, 2 * GST_SECOND) != GST_STATE_CHANGE_FAILURE;
    gst_element_set_state(sink, GST_STATE_NULL);
    return ready;
}

} // namespace

namespace VideoSinkChooser {

QList<QByteArray> candidateFactories()
{
    return chosenFactories.isEmpty() ? platformFactories : chosenFactories;
}

void setCandidateFactories(const QList<QByteArray> &factories, bool requireOverlay)
{
    chosenFactories = factories;
    overlayRequired = factories.isEmpty() || requireOverlay;
}

GstElement *makeSink(const char *elementName, QByteArray *factoryOut)
{
    for (const QByteArray &factory : candidateFactories()) {
        GstElement *sink = gst_element_factory_make(factory.constData(), elementName);
        if (!sink)
            continue;
        gst_object_ref_sink(sink);
        const bool usable = (!overlayRequired || GST_IS_VIDEO_OVERLAY(sink)) && reachesReady(sink);
        if (usable) {
            if (factoryOut)
                *factoryOut = factory;
            return sink;
        }
        gst_object_unref(sink);
    }
    return nullptr;
}

} // namespace VideoSinkChooser
