/*
 * Turns an operator's registry row into the properties, settings and rendering of a GStreamer
 * element. The class is set up from the row alone, and each object then gets its own state, in
 * which property writes land under the object lock. Starting loads the operator's library once for
 * the type and gives the element a private copy of it. For each frame, prepare copies the settings
 * under that lock, writes the values into the copy and works out the position in the run; render
 * then converts the mapped pictures into the operator's layout and back. So start comes before
 * prepare, and prepare before the render it describes.
 */
#include "element.h"

#include "opkit/instances.h"
#include "opkit/locate.h"

#include <algorithm>
#include <cstring>

namespace opgst {

// The library is loaded at the first call, by whichever thread comes first; others wait in
// call_once until the outcome is known. A failed load is remembered in problem, and every later
// call throws that same text without trying again.
const opkit::Operator &OperatorType::modelOperator() {
    std::call_once(loaded, [this] {
        try {
            const std::string path =
                opkit::findBeside(reinterpret_cast<const void *>(&registerElements), std::string(row->name) + ".so",
                                  {OPS_GST_INSTALLED_OPS, OPS_GST_BUILD_OPS});
            model = opkit::Operator::load(path);
        } catch (const std::exception &error) {
            // The exception has to be caught inside the callable: one that left it would leave the
            // once flag unset, and the next caller would load again.
            problem = error.what();
        }
    });
    if (!model) throw opkit::Error(problem);
    return *model;
}

// The values stand in the order of the row's parameters, and that index is used by the property
// ids, by setProperty and getProperty, and by Renderer::prepare. The defaults come from the
// registry, so no library needs to be loaded here.
Settings::Settings(const OperatorType &type) {
    for (const opregistry::Param &param : type.row->params()) values.push_back(param.defaultValue);
}

namespace {

// G_PARAM_STATIC_STRINGS promises GObject that names, nicks and blurbs outlive the class, so the
// strings in type.propertyNames must be neither changed nor freed once the properties are
// installed. GST_PARAM_CONTROLLABLE lets an application attach a control source to a property.
constexpr GParamFlags flags =
    static_cast<GParamFlags>(G_PARAM_READWRITE | GST_PARAM_CONTROLLABLE | G_PARAM_STATIC_STRINGS);

void installInt(GObjectClass *klass, guint id, const char *name, const char *nick, const char *blurb, int32_t min,
                int32_t max, int32_t value) {
    g_object_class_install_property(klass, id, g_param_spec_int(name, nick, blurb, min, max, value, flags));
}

} // namespace

// Parameter i gets the id propFirstParameter + i, which setProperty and getProperty turn back into
// i. They test that range first, so the fixed ids such as propProgress must lie outside it. What
// is installed depends on the row: progress and duration, the area, and a second area for
// operators with two inputs.
void installProperties(GObjectClass *klass, const OperatorType &type) {
    const auto params = type.row->params();
    for (size_t i = 0; i < params.size(); ++i) {
        const opregistry::Param &param = params[i];
        const char *name = type.propertyNames[i].c_str();
        const guint id = propFirstParameter + static_cast<guint>(i);
        // choiceTypes is indexed by the parameter's position, not by a count of the choices, and
        // its enum type must be registered before this runs.
        if (param.kind == OPPARAM_CHOICE)
            g_object_class_install_property(
                klass, id,
                g_param_spec_enum(name, param.name, param.meaning, type.choiceTypes[i], param.defaultValue, flags));
        else installInt(klass, id, name, param.name, param.meaning, param.min, param.max, param.defaultValue);
    }
    if (type.hasProgress) {
        g_object_class_install_property(
            klass, propProgress,
            g_param_spec_double("progress", "progress",
                                type.row->isFilter()
                                    ? "position within the animated run, 0 (start) to 1 (end); while never set, "
                                      "the stream time within duration gives it"
                                    : "position within the transition, 0 (the first input) to 1 (the second); "
                                      "while never set, the stream time within duration gives it",
                                0.0, 1.0, 0.0, flags));
        // The minimum of 1 matters beyond the user interface: Renderer::prepare divides by the
        // duration when the caps give no frame rate.
        g_object_class_install_property(
            klass, propDuration,
            g_param_spec_uint64("duration", "duration",
                                "nanoseconds of the run from the first buffer, when progress is not set: the frames "
                                "it covers are positions 0 .. N-1 of a run of N-1 (N the frames in it)",
                                1, G_MAXUINT64, GST_SECOND, flags));
    }
    if (type.row->area) {
        installInt(klass, propAreaX, "area-x", "area x", "left edge of the area the operator works on", 0,
                   opkit::maxExtent, 0);
        installInt(klass, propAreaY, "area-y", "area y", "top edge of the area the operator works on", 0,
                   opkit::maxExtent, 0);
        installInt(klass, propAreaWidth, "area-width", "area width",
                   "width of the area; 0: up to the picture's right edge", 0, opkit::maxExtent, 0);
        installInt(klass, propAreaHeight, "area-height", "area height",
                   "height of the area; 0: down to the picture's bottom edge", 0, opkit::maxExtent, 0);
    }
    if (type.row->area && !type.row->isFilter()) {
        // Here -1 and not 0 means "follow the area", since 0 is a real left or top edge.
        installInt(klass, propArea1X, "area1-x", "area 1 x",
                   "left edge of source 1's area, of the same size as the area; -1: area-x", -1, opkit::maxExtent, -1);
        installInt(klass, propArea1Y, "area1-y", "area 1 y",
                   "top edge of source 1's area, of the same size as the area; -1: area-y", -1, opkit::maxExtent, -1);
    }
    g_object_class_install_property(klass, propReduced,
                                    g_param_spec_boolean("reduced", "reduced",
                                                         "the frames are a reduced-scale preview (the operator's flag)",
                                                         FALSE, flags));
    // Both parts of the scale stay within 1..INT16_MAX so that the casts to int16_t in
    // Renderer::prepare lose nothing and the divisor is not zero.
    installInt(klass, propScaleMultiplier, "scale-multiplier", "scale multiplier",
               "the preview's scale is multiplier / divisor of full size", 1, INT16_MAX, 1);
    installInt(klass, propScaleDivisor, "scale-divisor", "scale divisor",
               "the preview's scale is multiplier / divisor of full size", 1, INT16_MAX, 1);
}

// Runs on the thread that sets the property, while ElementState::prepare may be copying the same
// settings for a frame; the object lock keeps the two apart. Ranges are not checked again, because
// GObject fits a value to its param spec before calling the setter. An unknown id changes nothing
// and returns false, for the caller to warn about.
bool setProperty(GstObject *object, Settings &s, const OperatorType &type, guint id, const GValue *value) {
    GST_OBJECT_LOCK(object);
    bool known = true;
    // The first test guards the second: ids are unsigned, so a smaller id would wrap round in the
    // subtraction.
    if (id >= propFirstParameter && id - propFirstParameter < s.values.size()) {
        const size_t i = id - propFirstParameter;
        s.values[i] = type.row->params()[i].kind == OPPARAM_CHOICE ? g_value_get_enum(value) : g_value_get_int(value);
    } else {
        switch (id) {
        case propProgress:
            s.progress = g_value_get_double(value);
            // Setting progress at all, even to its default 0, switches prepare from stream time to
            // this property, and no property switches it back.
            s.progressSet = true;
            break;
        case propDuration: s.duration = g_value_get_uint64(value); break;
        case propAreaX: s.areaX = g_value_get_int(value); break;
        case propAreaY: s.areaY = g_value_get_int(value); break;
        case propAreaWidth: s.areaWidth = g_value_get_int(value); break;
        case propAreaHeight: s.areaHeight = g_value_get_int(value); break;
        case propArea1X: s.area1X = g_value_get_int(value); break;
        case propArea1Y: s.area1Y = g_value_get_int(value); break;
        case propReduced: s.reduced = g_value_get_boolean(value); break;
        case propScaleMultiplier: s.scaleMultiplier = g_value_get_int(value); break;
        case propScaleDivisor: s.scaleDivisor = g_value_get_int(value); break;
        default: known = false;
        }
    }
    GST_OBJECT_UNLOCK(object);
    return known;
}

// The counterpart of setProperty, with the same ids and lock. Progress reads back as last stored,
// not as the position prepare derives from the stream time.
bool getProperty(GstObject *object, const Settings &s, const OperatorType &type, guint id, GValue *value) {
    GST_OBJECT_LOCK(object);
    bool known = true;
    if (id >= propFirstParameter && id - propFirstParameter < s.values.size()) {
        const size_t i = id - propFirstParameter;
        if (type.row->params()[i].kind == OPPARAM_CHOICE) g_value_set_enum(value, s.values[i]);
        else g_value_set_int(value, s.values[i]);
    } else {
        switch (id) {
        case propProgress: g_value_set_double(value, s.progress); break;
        case propDuration: g_value_set_uint64(value, s.duration); break;
        case propAreaX: g_value_set_int(value, s.areaX); break;
        case propAreaY: g_value_set_int(value, s.areaY); break;
        case propAreaWidth: g_value_set_int(value, s.areaWidth); break;
        case propAreaHeight: g_value_set_int(value, s.areaHeight); break;
        case propArea1X: g_value_set_int(value, s.area1X); break;
        case propArea1Y: g_value_set_int(value, s.area1Y); break;
        case propReduced: g_value_set_boolean(value, s.reduced); break;
        case propScaleMultiplier: g_value_set_int(value, s.scaleMultiplier); break;
        case propScaleDivisor: g_value_set_int(value, s.scaleDivisor); break;
        default: known = false;
        }
    }
    GST_OBJECT_UNLOCK(object);
    return known;
}

// Goes by the primaries because pictureOf needs it for R'G'B' frames, whose own matrix field
// normally just says RGB. Unknown or other primaries give BT.709.
opkit::Matrix matrixOf(const GstVideoColorimetry &colorimetry) {
    switch (colorimetry.primaries) {
    case GST_VIDEO_COLOR_PRIMARIES_BT470M:
    case GST_VIDEO_COLOR_PRIMARIES_BT470BG:
    case GST_VIDEO_COLOR_PRIMARIES_SMPTE170M: return opkit::Matrix::Bt601;
    default: return opkit::Matrix::Bt709;
    }
}

// Describes a mapped frame without copying pixels: the pointers lead into the frame's memory, so
// it must stay mapped while the picture is in use. The const_cast is there because one picture
// type serves for sources and output; writing still needs a frame mapped for writing.
opkit::YuvPicture pictureOf(const GstVideoFrame &constFrame) {
    auto *frame = const_cast<GstVideoFrame *>(&constFrame);
    const GstVideoFormatInfo *format = frame->info.finfo;
    // Start, row stride and pixel stride for each component let one description cover planar and
    // interleaved formats. In NV12, for example, Cb and Cr both have a pixel stride of 2, with Cr
    // starting one byte after Cb.
    const auto samples = [frame](guint component) {
        return opkit::YuvPicture::Samples{static_cast<uint8_t *>(GST_VIDEO_FRAME_COMP_DATA(frame, component)),
                                          GST_VIDEO_FRAME_COMP_STRIDE(frame, component),
                                          GST_VIDEO_FRAME_COMP_PSTRIDE(frame, component)};
    };
    opkit::YuvPicture picture;
    picture.width = GST_VIDEO_FRAME_WIDTH(frame);
    picture.height = GST_VIDEO_FRAME_HEIGHT(frame);
    // R'G'B' is full range, Y'CbCr studio range, unless the caps say other.
    const GstVideoColorRange range = frame->info.colorimetry.range;
    if (GST_VIDEO_FORMAT_INFO_IS_RGB(format)) {
        picture.fullRange = range != GST_VIDEO_COLOR_RANGE_16_235;
        // Byte offsets within one pixel tell the channel orders apart: BGRA gives red 2, green 1,
        // blue 0 and alpha 3. An alpha offset of -1 marks a format without alpha.
        const auto offset = [format](guint component) {
            return static_cast<int32_t>(GST_VIDEO_FORMAT_INFO_POFFSET(format, component));
        };
        picture.rgb = {static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0)),
                       GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0),
                       offset(GST_VIDEO_COMP_R),
                       offset(GST_VIDEO_COMP_G),
                       offset(GST_VIDEO_COMP_B),
                       GST_VIDEO_FORMAT_INFO_HAS_ALPHA(format) ? offset(GST_VIDEO_COMP_A) : -1,
                       matrixOf(frame->info.colorimetry)};
        return picture;
    }
    picture.luma = samples(GST_VIDEO_COMP_Y);
    picture.colour = !GST_VIDEO_FORMAT_INFO_IS_GRAY(format);
    if (picture.colour) {
        picture.cb = samples(GST_VIDEO_COMP_U);
        picture.cr = samples(GST_VIDEO_COMP_V);
        // These are shifts, not divisors: 4:2:0 gives 1 and 1, 4:2:2 gives 1 and 0, 4:4:4 gives 0
        // and 0.
        picture.shiftX = GST_VIDEO_FORMAT_INFO_W_SUB(format, GST_VIDEO_COMP_U);
        picture.shiftY = GST_VIDEO_FORMAT_INFO_H_SUB(format, GST_VIDEO_COMP_U);
    }
    if (GST_VIDEO_FORMAT_INFO_HAS_ALPHA(format)) picture.alpha = samples(GST_VIDEO_COMP_A);
    picture.fullRange = range == GST_VIDEO_COLOR_RANGE_0_255;
    return picture;
}

const std::string &capsText(const OperatorType &type) { return type.caps; }

void Renderer::start() {
    const opkit::Operator &model = type_.modelOperator();
    opkit::keepWorkBuffersMapped();
    // An instance of the plug-in of the element's own, so that elements of
    // one operator render at once on their own threads.
    std::vector<std::unique_ptr<opkit::Operator>> copies = opkit::loadInstances(model, 1);
    op_ = std::move(copies.front());
    // prepare walks the plug-in's parameters but indexes values sized from the registry row, so
    // the two counts must agree before the first frame.
    if (op_->params().size() != type_.row->params().size())
        throw opkit::Error(op_->name() + "'s plug-in has " + std::to_string(op_->params().size()) +
                           " parameters, its registry row " + std::to_string(type_.row->params().size()));
    restartRun();
}

// Frees only the element's own copy; the type's model stays loaded. prepare and render use op_
// unchecked, so start must run again before either.
void Renderer::stop() { op_.reset(); }

// Only the planar layout is limited here, because its padding can push a permitted width over the
// limit: 32752 is a multiple of 16 and fits, while 32753 would be padded to 32768.
void Renderer::checkSize(const GstVideoInfo &info) const {
    const int32_t width = GST_VIDEO_INFO_WIDTH(&info);
    if (type_.row->layout == OPLAYOUT_PLANAR && opkit::planarWidth(width) > opkit::maxExtent)
        throw opkit::Error(std::string(type_.row->name) + " is served its pictures padded to a width of a multiple " +
                           "of 16, at most 32767: it takes at most " + std::to_string(opkit::maxExtent / 16 * 16) +
                           " pixels across, not " + std::to_string(width));
}

// Besides building the request, this writes the values into the plug-in copy, so the matching
// render must follow before the next prepare. The position comes from progress if it was ever set,
// else from the frame count, else from the elapsed share of the duration. An operator without
// progress keeps the request's defaults.
opkit::RenderRequest Renderer::prepare(const Settings &s, const GstVideoInfo &info, GstClockTime streamTime) {
    const auto &params = op_->params();
    for (size_t i = 0; i < params.size(); ++i) op_->set(params[i], s.values[i]);
    opkit::RenderRequest request;
    if (type_.hasProgress && s.progressSet) {
        request.position = opkit::positionOfProgress(s.progress);
        request.length = opkit::progressRunLength;
    } else if (type_.hasProgress) {
        // The first frame prepared fixes the origin of the run, or 0 if it has no valid stream
        // time.
        if (!GST_CLOCK_TIME_IS_VALID(firstTime_)) firstTime_ = GST_CLOCK_TIME_IS_VALID(streamTime) ? streamTime : 0;
        // Times are unsigned, so a frame from before the origin, as after a seek backwards, is
        // held at 0 instead of wrapping to a huge value.
        const guint64 elapsed =
            GST_CLOCK_TIME_IS_VALID(streamTime) && streamTime > firstTime_ ? streamTime - firstTime_ : 0;
        const gint rate = GST_VIDEO_INFO_FPS_N(&info), per = GST_VIDEO_INFO_FPS_D(&info);
        if (rate > 0 && per > 0) {
            // Frame i of the N the duration covers is position i of N - 1,
            // as ophost's --frames N.
            const guint64 frames = gst_util_uint64_scale_round(s.duration, static_cast<guint64>(rate),
                                                               static_cast<guint64>(per) * GST_SECOND);
            // Rounding to the nearest frame absorbs timestamps cut to whole nanoseconds: at
            // 30000/1001, frame 1 at 33366666 ns comes to just under 1 and must not fall to 0.
            // With a duration of 1 s at 25 frames per second, frames is 25 and length 24, so the
            // buffer at 0.96 s has index 24, the end.
            const guint64 index = gst_util_uint64_scale_round(elapsed, static_cast<guint64>(rate),
                                                              static_cast<guint64>(per) * GST_SECOND);
            // A duration of one frame or less still gives a run of length 1, not 0. Frames after
            // the run stay at its last position through the min below.
            const guint64 length = std::clamp<guint64>(frames > 1 ? frames - 1 : 1, 1, opkit::maxPosition);
            request.length = static_cast<uint32_t>(length);
            request.position = static_cast<uint32_t>(std::min(index, length));
        } else {
            // Without a fixed frame rate there are no frames to count, so 0.25 s into a duration
            // of 1 s counts as progress 0.25.
            request.position =
                opkit::positionOfProgress(static_cast<double>(elapsed) / static_cast<double>(s.duration));
            request.length = opkit::progressRunLength;
        }
    }
    if (type_.row->area) {
        const int32_t width = GST_VIDEO_INFO_WIDTH(&info), height = GST_VIDEO_INFO_HEIGHT(&info);
        // A size of 0 takes what is left of this frame: with area-x 100 in a picture 1920 wide,
        // the width is 1820. It is worked out for every frame, so it follows a change of caps.
        const opkit::Area area{s.areaX, s.areaY, s.areaWidth ? s.areaWidth : width - s.areaX,
                               s.areaHeight ? s.areaHeight : height - s.areaY};
        request.area0 = area;
        // One coordinate is enough to place source 1's area; the other follows the main area. With
        // the area at 100, 50 and only area1-x set to 300, it lies at 300, 50. With neither set,
        // area1 is left as it was.
        if (s.area1X >= 0 || s.area1Y >= 0)
            request.area1 = opkit::Area{s.area1X >= 0 ? s.area1X : area.x, s.area1Y >= 0 ? s.area1Y : area.y,
                                        area.width, area.height};
    }
    request.reduced = s.reduced;
    request.scaleMultiplier = static_cast<int16_t>(s.scaleMultiplier);
    request.scaleDivisor = static_cast<int16_t>(s.scaleDivisor);
    return request;
}

// sources is indexed by the source number the operator asks for, so it needs an entry for each of
// its inputs. The size is taken from out alone, and the sources are expected to match it. scratch_
// is shared by the conversions, so one Renderer must not render on two threads at once.
void Renderer::render(const opkit::RenderRequest &request, const opkit::YuvPicture *const *sources,
                      const opkit::YuvPicture &out) {
    const int32_t width = out.width, height = out.height;
    // Straight into the pictures lent to the plug-in and out of the one it
    // hands back, in its own layout: no frame copied or converted twice on
    // the way.
    if (op_->layout() == OPLAYOUT_PACKED) {
        const auto pitch = static_cast<size_t>(width);
        opkit::renderPacked(
            *op_, request, width, height,
            [&](int32_t source, uint32_t *words) { opkit::yuvToPacked(*sources[source], words, pitch, scratch_); },
            [&](const uint32_t *words) { opkit::packedToYuv(words, pitch, out, scratch_); });
        return;
    }
    // The two planes lie one after the other in a single buffer, with rows padded to a multiple of
    // 16: a 1000 x 100 picture has rows of 1008 bytes, and its second plane starts at byte 100800.
    const auto padded = static_cast<size_t>(opkit::planarWidth(width));
    const size_t plane = padded * static_cast<size_t>(height);
    opkit::renderInLayout(
        *op_, request, width, height,
        [&](int32_t source, void *pixels) {
        auto *bytes = static_cast<uint8_t *>(pixels);
        opkit::yuvToPlanar(*sources[source], bytes, bytes + plane, padded, scratch_);
        },
        [&](const void *pixels) {
        const auto *bytes = static_cast<const uint8_t *>(pixels);
        // The planar layout carries no key: source 0's alpha gives it.
        opkit::planarToYuv(bytes, bytes + plane, padded, sources[0], out, scratch_);
    });
}

namespace {

GQuark stateQuark() {
    static const GQuark quark = g_quark_from_static_string("ops-element-state");
    return quark;
}

void setPropertyOf(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    ElementState &state = stateOf(object);
    if (!setProperty(GST_OBJECT(object), state.settings, state.type, id, value))
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void getPropertyOf(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    ElementState &state = stateOf(object);
    if (!getProperty(GST_OBJECT(object), state.settings, state.type, id, value))
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

} // namespace

// The object owns the state from here on: GObject calls the deleter when the object is finalised,
// or when another state is stored under the same key.
void attachState(GObject *object, OperatorType &type) {
    g_object_set_qdata_full(object, stateQuark(), new ElementState(type),
                            [](gpointer state) { delete static_cast<ElementState *>(state); });
}

// attachState must have run on the object first, since the stored pointer is dereferenced
// directly.
ElementState &stateOf(gpointer object) {
    return *static_cast<ElementState *>(g_object_get_qdata(G_OBJECT(object), stateQuark()));
}

void setUpObjectClass(GObjectClass *klass, const OperatorType &type) {
    // The accessors go in before the properties, because GObject refuses to install a readable or
    // writable property on a class that has no getter or setter for it.
    klass->set_property = setPropertyOf;
    klass->get_property = getPropertyOf;
    installProperties(klass, type);
}

// Exceptions stop here, as GStreamer's C code cannot pass them on: a failure becomes an error
// message on the bus, and false tells the caller that the element cannot start.
bool ElementState::start(GstElement *element) {
    try {
        renderer.start();
    } catch (const std::exception &error) {
        GST_ELEMENT_ERROR(element, LIBRARY, INIT, ("%s", failureText(type, error.what()).c_str()), (nullptr));
        return false;
    }
    return true;
}

// Copying under the lock gives the frame one consistent set of values and keeps the lock short, so
// setting a property does not wait for the rest of the preparation. taken is a member so that its
// vector can reuse its storage from frame to frame; it is read without the lock, so only one
// thread may prepare frames.
opkit::RenderRequest ElementState::prepare(GstObject *object, const GstVideoInfo &info, GstClockTime streamTime) {
    GST_OBJECT_LOCK(object);
    taken = settings;
    GST_OBJECT_UNLOCK(object);
    return renderer.prepare(taken, info, streamTime);
}

// Puts the operator's name in front unless the text already begins with it: for Tint, "Tint's
// plug-in has ..." stays as it is, while "no such file" becomes "Tint: no such file". A text
// shorter than the name simply compares as different.
std::string failureText(const OperatorType &type, const std::string &why) {
    const std::string name = type.row->name;
    return why.compare(0, name.size(), name) == 0 ? why : name + ": " + why;
}

} // namespace opgst
