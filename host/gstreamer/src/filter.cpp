// A filter operator as a GstVideoFilter that works in place: the frame's
// samples go into the picture lent to the plug-in and the picture it hands
// back comes out into the same frame, so no buffer is allocated for the
// result and none is copied.
#include "element.h"

#include <gst/video/gstvideofilter.h>

namespace opgst {
namespace {

struct Filter {
    // Must stay the first member: GObject casts the same pointer between this struct and its
    // parent's.
    GstVideoFilter parent;
};

struct FilterClass {
    GstVideoFilterClass parent;
    // Set by classInit and read by instanceInit, so each element finds its operator through its
    // class.
    OperatorType *type;
};

// Shared by the classes of all filter operators; each derives directly from GstVideoFilter, so
// every classInit stores the same pointer.
GstElementClass *parentClass = nullptr;

gboolean start(GstBaseTransform *transform) { return stateOf(transform).start(GST_ELEMENT(transform)); }

gboolean stop(GstBaseTransform *transform) {
    stateOf(transform).renderer.stop();
    return TRUE;
}

gboolean sinkEvent(GstBaseTransform *transform, GstEvent *event) {
    // The run's start is forgotten before the event goes on, so the next frame rendered begins a
    // new run.
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP || GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START)
        stateOf(transform).renderer.restartRun();
    return GST_BASE_TRANSFORM_CLASS(parentClass)->sink_event(transform, event);
}

// Returning FALSE makes the negotiation fail before a frame arrives; the catch also keeps C++
// exceptions out of GStreamer's C code.
gboolean setInfo(GstVideoFilter *filter, GstCaps *, GstVideoInfo *in, GstCaps *, GstVideoInfo *) {
    try {
        stateOf(filter).renderer.checkSize(*in);
    } catch (const std::exception &error) {
        GST_ELEMENT_ERROR(filter, CORE, NEGOTIATION, ("%s", failureText(stateOf(filter).type, error.what()).c_str()),
                          (nullptr));
        return FALSE;
    }
    return TRUE;
}

// The controlled properties take their values for the buffer's stream time.
void beforeTransform(GstBaseTransform *transform, GstBuffer *buffer) {
    // Stream time is the position within the stream: in a forward segment with start 10 s and time
    // 0, a buffer stamped 12 s gives 2 s. A timestamp outside the segment gives none, and the
    // properties then keep their values.
    const GstClockTime time =
        gst_segment_to_stream_time(&transform->segment, GST_FORMAT_TIME, GST_BUFFER_TIMESTAMP(buffer));
    if (GST_CLOCK_TIME_IS_VALID(time)) gst_object_sync_values(GST_OBJECT(transform), time);
}

GstFlowReturn transformInPlace(GstVideoFilter *filter, GstVideoFrame *frame) {
    ElementState &state = stateOf(filter);
    GstBaseTransform *transform = GST_BASE_TRANSFORM(filter);
    const GstClockTime time =
        gst_segment_to_stream_time(&transform->segment, GST_FORMAT_TIME, GST_BUFFER_TIMESTAMP(frame->buffer));
    try {
        // beforeTransform has already synced the controlled properties for this buffer, so prepare
        // picks up their values for this frame. It must precede render, as it writes them into the
        // plug-in's slots.
        const opkit::RenderRequest request = state.prepare(GST_OBJECT(filter), frame->info, time);
        const opkit::YuvPicture picture = pictureOf(*frame);
        const opkit::YuvPicture *sources[] = {&picture};
        // The one picture is both source and target, which is what makes the render in place.
        state.renderer.render(request, sources, picture);
    } catch (const std::exception &error) {
        GST_ELEMENT_ERROR(filter, STREAM, FAILED, ("%s", failureText(state.type, error.what()).c_str()), (nullptr));
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

void instanceInit(GTypeInstance *instance, gpointer klass) {
    attachState(G_OBJECT(instance), *static_cast<FilterClass *>(klass)->type);
}

void classInit(gpointer klass, gpointer data) {
    auto *own = static_cast<FilterClass *>(klass);
    // The pointer filterType registered as class data; it lets one classInit serve every operator.
    own->type = static_cast<OperatorType *>(data);
    const OperatorType &type = *own->type;
    parentClass = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));

    setUpObjectClass(G_OBJECT_CLASS(klass), type);

    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    GstCaps *caps = gst_caps_from_string(capsText(type).c_str());
    gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    // Each pad template holds its own reference, so only the local one is dropped here.
    gst_caps_unref(caps);
    gst_element_class_set_metadata(element, type.row->name, "Filter/Effect/Video",
                                   type.row->description ? type.row->description : type.row->name, "video operators");

    GstBaseTransformClass *transform = GST_BASE_TRANSFORM_CLASS(klass);
    transform->start = start;
    transform->stop = stop;
    transform->sink_event = sinkEvent;
    transform->before_transform = beforeTransform;
    // Input and output caps are equal for an in-place filter, so TRUE would let frames through
    // unrendered.
    transform->passthrough_on_same_caps = FALSE;
    GstVideoFilterClass *filter = GST_VIDEO_FILTER_CLASS(klass);
    filter->set_info = setInfo;
    filter->transform_frame_ip = transformInPlace;
}

} // namespace

GType filterType(OperatorType &type) {
    // GLib copies this struct but keeps the pointer to `type` until the class is first made, so
    // `type` must not move; the deque in types() keeps its elements in place as it grows.
    const GTypeInfo info = {sizeof(FilterClass), nullptr, nullptr,      classInit, nullptr, &type,
                            sizeof(Filter),      0,       instanceInit, nullptr};
    return g_type_register_static(GST_TYPE_VIDEO_FILTER, type.typeName.c_str(), &info, GTypeFlags(0));
}

} // namespace opgst
