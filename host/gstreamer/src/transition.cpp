// A transition operator as a GstVideoAggregator with two sink pads,
// sink_0 (the outgoing picture, source 0) and sink_1 (the incoming one,
// source 1). The inputs may differ in format, size and rate: the aggregator
// picks the output's (the largest size, the fastest rate, unless downstream
// asks for others) and GStreamer converts and scales each input that is not
// already in the output's form to it, both inputs at once; an input in the
// output's form is read as it is. Each output frame is one render of the
// pads' current frames, converted straight into the pictures lent to the
// plug-in and out of the one it hands back into the output buffer.
#include "element.h"

#include <gst/video/gstvideoaggregator.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace opgst {
namespace {

struct Transition {
    GstVideoAggregator parent;
};

struct TransitionClass {
    GstVideoAggregatorClass parent;
    OperatorType *type;
};

GstElementClass *parentClass = nullptr;

// The sink pads: GStreamer's converting pads, which convert an input to the
// output's format and colorimetry, here scaled to the output's size as well
// (stretched: the operators take two pictures of one size).
struct TransitionPad {
    GstVideoAggregatorParallelConvertPad parent;
};

struct TransitionPadClass {
    GstVideoAggregatorParallelConvertPadClass parent;
};

GstVideoAggregatorConvertPadClass *padParentClass = nullptr;

void createConversionInfo(GstVideoAggregatorConvertPad *pad, GstVideoAggregator *aggregator, GstVideoInfo *info) {
    padParentClass->create_conversion_info(pad, aggregator, info);
    if (!info->finfo) return;
    const gint width = GST_VIDEO_INFO_WIDTH(&aggregator->info), height = GST_VIDEO_INFO_HEIGHT(&aggregator->info);
    if (GST_VIDEO_INFO_WIDTH(info) == width && GST_VIDEO_INFO_HEIGHT(info) == height) return;
    GstVideoInfo scaled;
    gst_video_info_set_interlaced_format(&scaled, GST_VIDEO_INFO_FORMAT(info), GST_VIDEO_INFO_INTERLACE_MODE(info),
                                         width, height);
    scaled.colorimetry = info->colorimetry;
    scaled.chroma_site = info->chroma_site;
    scaled.par_n = GST_VIDEO_INFO_PAR_N(&aggregator->info);
    scaled.par_d = GST_VIDEO_INFO_PAR_D(&aggregator->info);
    scaled.fps_n = GST_VIDEO_INFO_FPS_N(info);
    scaled.fps_d = GST_VIDEO_INFO_FPS_D(info);
    scaled.flags = info->flags;
    *info = scaled;
}

void padClassInit(gpointer klass, gpointer) {
    padParentClass = static_cast<GstVideoAggregatorConvertPadClass *>(g_type_class_peek_parent(klass));
    static_cast<GstVideoAggregatorConvertPadClass *>(klass)->create_conversion_info = createConversionInfo;
}

GType padType() {
    static const GType type = [] {
        const GTypeInfo info = {sizeof(TransitionPadClass), nullptr, nullptr, padClassInit, nullptr, nullptr,
                                sizeof(TransitionPad),      0,       nullptr, nullptr};
        return g_type_register_static(GST_TYPE_VIDEO_AGGREGATOR_PARALLEL_CONVERT_PAD, "GstOpTransitionPad", &info,
                                      GTypeFlags(0));
    }();
    return type;
}

// Two sink pads at most: a third is refused with a line saying why.
GstPad *requestNewPad(GstElement *element, GstPadTemplate *padTemplate, const gchar *name, const GstCaps *caps) {
    GST_OBJECT_LOCK(element);
    const guint16 pads = element->numsinkpads;
    GST_OBJECT_UNLOCK(element);
    if (pads >= 2) {
        GST_ELEMENT_WARNING(element, CORE, PAD,
                            ("%s takes two inputs, sink_0 and sink_1", stateOf(element).type.row->name), (nullptr));
        return nullptr;
    }
    return parentClass->request_new_pad(element, padTemplate, name, caps);
}

gboolean start(GstAggregator *aggregator) {
    return stateOf(aggregator).start(GST_ELEMENT(aggregator)) && GST_AGGREGATOR_CLASS(parentClass)->start(aggregator);
}

gboolean stop(GstAggregator *aggregator) {
    stateOf(aggregator).renderer.stop();
    return GST_AGGREGATOR_CLASS(parentClass)->stop(aggregator);
}

GstFlowReturn flush(GstAggregator *aggregator) {
    stateOf(aggregator).renderer.restartRun();
    return GST_AGGREGATOR_CLASS(parentClass)->flush(aggregator);
}

gboolean negotiatedSrcCaps(GstAggregator *aggregator, GstCaps *caps) {
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps)) return FALSE;
    try {
        stateOf(aggregator).renderer.checkSize(info);
    } catch (const std::exception &error) {
        GST_ELEMENT_ERROR(aggregator, CORE, NEGOTIATION,
                          ("%s", failureText(stateOf(aggregator).type, error.what()).c_str()), (nullptr));
        return FALSE;
    }
    return GST_AGGREGATOR_CLASS(parentClass)->negotiated_src_caps(aggregator, caps);
}

// A sink pad's number: 0 for sink_0.
long padNumber(GstPad *pad) {
    const gchar *name = GST_OBJECT_NAME(pad);
    const char *digits = name ? std::strrchr(name, '_') : nullptr;
    return digits ? std::strtol(digits + 1, nullptr, 10) : 0;
}

// The sink pads in source order (null where one is missing); taken under
// the object's lock.
void sourcePads(GstVideoAggregator *aggregator, GstPad *pads[2]) {
    pads[0] = pads[1] = nullptr;
    for (GList *l = GST_ELEMENT(aggregator)->sinkpads; l; l = l->next) {
        auto *pad = static_cast<GstPad *>(l->data);
        if (!pads[0]) pads[0] = pad;
        else if (padNumber(pad) < padNumber(pads[0])) pads[1] = std::exchange(pads[0], pad);
        else pads[1] = pad;
    }
}

// The source the frame at `streamTime` is, pixel for pixel, by the
// operator's registry row (at the start of its run, or at its end), or -1:
// only where the stream's form comes back from the operator's layout
// unchanged (Y'CbCr in studio range; no alpha unless the operator keeps
// the source's keys).
int passingSource(ElementState &state, GstVideoAggregator *aggregator, GstClockTime streamTime) {
    const opregistry::Identity &identity = state.type.row->identity;
    if (!identity.atStart && !identity.atEnd) return -1;
    const GstVideoInfo &info = aggregator->info;
    if (GST_VIDEO_INFO_IS_RGB(&info) || info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255) return -1;
    if (GST_VIDEO_INFO_HAS_ALPHA(&info) && !identity.withKeys) return -1;
    const opkit::RenderRequest request = state.prepare(GST_OBJECT(aggregator), info, streamTime);
    if (identity.atStart && request.position == 0) return 0;
    if (identity.atEnd && request.position == request.length) return 1;
    return -1;
}

// The output time of the frame the aggregator is about to make, as it
// stamps it once the buffer is made (the segment's position, or its start
// before the first frame), as stream time; none in a reverse segment.
GstClockTime comingStreamTime(GstVideoAggregator *aggregator) {
    const GstSegment &segment = GST_AGGREGATOR_PAD(GST_AGGREGATOR(aggregator)->srcpad)->segment;
    if (segment.rate < 0) return GST_CLOCK_TIME_NONE;
    const GstClockTime start =
        segment.position == GST_CLOCK_TIME_NONE || segment.position < segment.start ? segment.start : segment.position;
    return gst_segment_to_stream_time(&segment, GST_FORMAT_TIME, start);
}

// Whether the pad's frames reach the operator as they come, unconverted.
bool unconverted(GstVideoAggregatorPad *pad, GstVideoAggregator *aggregator) {
    GstStructure *config = nullptr;
    g_object_get(pad, "converter-config", &config, nullptr);
    if (config) {
        gst_structure_free(config);
        return false;
    }
    GstVideoInfo conversion;
    gst_video_info_init(&conversion);
    GST_VIDEO_AGGREGATOR_CONVERT_PAD_GET_CLASS(pad)->create_conversion_info(GST_VIDEO_AGGREGATOR_CONVERT_PAD(pad),
                                                                            aggregator, &conversion);
    return conversion.finfo && gst_video_info_is_equal(&pad->info, &conversion);
}

// A frame that is one of its sources goes out as that source's buffer
// (its memory shared, not copied) and is not rendered; any other frame
// gets a buffer of the aggregator's own.
GstFlowReturn createOutputBuffer(GstVideoAggregator *aggregator, GstBuffer **out) {
    ElementState &state = stateOf(aggregator);
    state.passing = -1;
    const GstClockTime time = comingStreamTime(aggregator);
    if (GST_CLOCK_TIME_IS_VALID(time)) gst_object_sync_values(GST_OBJECT(aggregator), time);
    int source = -1;
    try {
        source = passingSource(state, aggregator, time);
    } catch (const std::exception &) {
        // The render reports it.
    }
    if (source >= 0) {
        GstPad *pads[2];
        GstBuffer *buffers[2] = {nullptr, nullptr};
        GST_OBJECT_LOCK(aggregator);
        sourcePads(aggregator, pads);
        for (int i = 0; i < 2; ++i)
            if (pads[i]) buffers[i] = gst_video_aggregator_pad_get_current_buffer(GST_VIDEO_AGGREGATOR_PAD(pads[i]));
        const bool passes = buffers[0] && buffers[1] && unconverted(GST_VIDEO_AGGREGATOR_PAD(pads[source]), aggregator);
        if (passes) {
            *out = gst_buffer_copy(buffers[source]);
            state.passing = source;
        }
        GST_OBJECT_UNLOCK(aggregator);
        if (passes) return *out ? GST_FLOW_OK : GST_FLOW_ERROR;
    }
    return GST_VIDEO_AGGREGATOR_CLASS(parentClass)->create_output_buffer(aggregator, out);
}

GstFlowReturn aggregateFrames(GstVideoAggregator *aggregator, GstBuffer *out) {
    ElementState &state = stateOf(aggregator);
    // The pads' current frames in source order.
    GstVideoFrame *frames[2] = {nullptr, nullptr};
    GstPad *pads[2];
    GST_OBJECT_LOCK(aggregator);
    sourcePads(aggregator, pads);
    for (int i = 0; i < 2; ++i)
        if (pads[i]) frames[i] = gst_video_aggregator_pad_get_prepared_frame(GST_VIDEO_AGGREGATOR_PAD(pads[i]));
    GST_OBJECT_UNLOCK(aggregator);

    GstAggregator *base = GST_AGGREGATOR(aggregator);
    const GstClockTime time =
        gst_segment_to_stream_time(&GST_AGGREGATOR_PAD(base->srcpad)->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(out));
    if (GST_CLOCK_TIME_IS_VALID(time)) gst_object_sync_values(GST_OBJECT(aggregator), time);
    // A frame passed through stays as it is, where the time it was
    // stamped with still places it at that source; otherwise it is
    // rendered, into a copy of the memory it shared (its map for writing
    // makes one).
    const int passing = std::exchange(state.passing, -1);
    if (passing >= 0 && frames[0] && frames[1]) {
        try {
            if (passingSource(state, aggregator, time) == passing) return GST_FLOW_OK;
        } catch (const std::exception &) {
            // The render reports it.
        }
    }

    GstVideoFrame target;
    if (!gst_video_frame_map(&target, &aggregator->info, out, GST_MAP_WRITE)) {
        GST_ELEMENT_ERROR(aggregator, RESOURCE, WRITE, ("%s: cannot map the output buffer", state.type.row->name),
                          (nullptr));
        return GST_FLOW_ERROR;
    }
    GstFlowReturn result = GST_FLOW_OK;
    if (!frames[0] || !frames[1]) {
        // One input has ended (or has not begun): its partner's frame
        // passes unchanged.
        if (frames[0] || frames[1]) gst_video_frame_copy(&target, frames[0] ? frames[0] : frames[1]);
    } else {
        try {
            const opkit::RenderRequest request = state.prepare(GST_OBJECT(aggregator), aggregator->info, time);
            const opkit::YuvPicture source0 = pictureOf(*frames[0]), source1 = pictureOf(*frames[1]);
            const opkit::YuvPicture *sources[] = {&source0, &source1};
            state.renderer.render(request, sources, pictureOf(target));
        } catch (const std::exception &error) {
            GST_ELEMENT_ERROR(aggregator, STREAM, FAILED, ("%s", failureText(state.type, error.what()).c_str()),
                              (nullptr));
            result = GST_FLOW_ERROR;
        }
    }
    gst_video_frame_unmap(&target);
    return result;
}

void instanceInit(GTypeInstance *instance, gpointer klass) {
    attachState(G_OBJECT(instance), *static_cast<TransitionClass *>(klass)->type);
}

void classInit(gpointer klass, gpointer data) {
    auto *own = static_cast<TransitionClass *>(klass);
    own->type = static_cast<OperatorType *>(data);
    const OperatorType &type = *own->type;
    parentClass = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));

    setUpObjectClass(G_OBJECT_CLASS(klass), type);

    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    GstCaps *caps = gst_caps_from_string(capsText(type).c_str());
    gst_element_class_add_pad_template(
        element, gst_pad_template_new_with_gtype("sink_%u", GST_PAD_SINK, GST_PAD_REQUEST, caps, padType()));
    gst_element_class_add_pad_template(
        element, gst_pad_template_new_with_gtype("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps, GST_TYPE_AGGREGATOR_PAD));
    gst_caps_unref(caps);
    gst_element_class_set_metadata(element, type.row->name, "Filter/Editor/Video/Compositor",
                                   type.row->description ? type.row->description : type.row->name, "video operators");
    element->request_new_pad = requestNewPad;

    GstAggregatorClass *aggregatorClass = GST_AGGREGATOR_CLASS(klass);
    aggregatorClass->start = start;
    aggregatorClass->stop = stop;
    aggregatorClass->flush = flush;
    aggregatorClass->negotiated_src_caps = negotiatedSrcCaps;
    GST_VIDEO_AGGREGATOR_CLASS(klass)->create_output_buffer = createOutputBuffer;
    GST_VIDEO_AGGREGATOR_CLASS(klass)->aggregate_frames = aggregateFrames;
}

} // namespace

GType transitionType(OperatorType &type) {
    const GTypeInfo info = {sizeof(TransitionClass), nullptr, nullptr,      classInit, nullptr, &type,
                            sizeof(Transition),      0,       instanceInit, nullptr};
    return g_type_register_static(GST_TYPE_VIDEO_AGGREGATOR, type.typeName.c_str(), &info, GTypeFlags(0));
}

} // namespace opgst
