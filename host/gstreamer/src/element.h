// What the filter and transition elements share: each operator's element
// type (its registry row, the GEnum types of its choices), the property
// values an element holds, and the render of one frame through the
// element's own instance of the operator's plug-in.
#ifndef OPS_GST_ELEMENT_H
#define OPS_GST_ELEMENT_H

#include "op_registry.h"
#include "opkit/operators.h"
#include "opkit/render.h"
#include "opkit/yuv.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace opgst {

// The element names' prefix: optint, opsqueeze, ...
constexpr const char *elementPrefix = "op";

// Everything an operator's element type knows, made once at plug-in load.
struct OperatorType {
    const opregistry::Operator *row = nullptr;
    std::string elementName;                // "optint"
    std::string typeName;                   // "GstOpTint"
    std::vector<std::string> propertyNames; // a parameter's name, lower case with '-'
    std::vector<GType> choiceTypes;         // a choice's GEnum; 0 for a range
    bool hasProgress = false;               // a transition, or a filter whose results may depend on the run
    std::string caps;                       // what its pads take
    // The operator's plug-in as the process first loads it: the model of
    // every element's private copy.
    std::once_flag loaded;
    std::unique_ptr<opkit::Operator> model;
    std::string problem; // why it did not load

    // Loads the model at the first call; throws opkit::Error when it cannot.
    const opkit::Operator &modelOperator();
};

// Property ids: the fixed properties, then one per operator parameter.
enum Property : guint {
    propProgress = 1,
    propDuration,
    propAreaX,
    propAreaY,
    propAreaWidth,
    propAreaHeight,
    propArea1X,
    propArea1Y,
    propReduced,
    propScaleMultiplier,
    propScaleDivisor,
    propFirstParameter = 32,
};

// An element's property values; read and written under the object's lock.
struct Settings {
    std::vector<int32_t> values; // one per operator parameter, in tag order
    double progress = 0.0;
    bool progressSet = false; // false: the position comes from the stream time within `duration`
    guint64 duration = GST_SECOND;
    int32_t areaX = 0, areaY = 0, areaWidth = 0, areaHeight = 0; // 0: up to the picture's edge
    int32_t area1X = -1, area1Y = -1; // a transition's source 1's area of the same size; -1: source 0's
    bool reduced = false;
    int32_t scaleMultiplier = 1, scaleDivisor = 1;

    explicit Settings(const OperatorType &type);
};

void installProperties(GObjectClass *klass, const OperatorType &type);
// False when `id` is none of the element's properties.
bool setProperty(GstObject *object, Settings &settings, const OperatorType &type, guint id, const GValue *value);
bool getProperty(GstObject *object, const Settings &settings, const OperatorType &type, guint id, GValue *value);

// The matrix between an R'G'B' stream and the operators' luma and colour
// differences. GStreamer's R'G'B' caps name no such matrix (their matrix is
// always "rgb"), so the primaries choose: BT.601's (colorimetry=bt601,
// smpte170m, bt470bg) take BT.601, any other (sRGB, GStreamer's default for
// R'G'B', and bt709 have BT.709's) BT.709.
opkit::Matrix matrixOf(const GstVideoColorimetry &colorimetry);
// Frames as opkit sees them: the samples of a mapped GStreamer frame, or
// its R'G'B' pixels through matrixOf.
opkit::YuvPicture pictureOf(const GstVideoFrame &frame);
// The caps the element's pads take.
const std::string &capsText(const OperatorType &type);

// One element's renders: its private instance of the operator, and the
// storage it reuses from frame to frame.
class Renderer {
public:
    explicit Renderer(OperatorType &type) : type_(type) {}
    // Loads the element's instance of the operator; throws opkit::Error.
    void start();
    void stop();
    bool started() const { return op_ != nullptr; }
    // Forgets where the run began (a new stream, a flush or a seek).
    void restartRun() { firstTime_ = GST_CLOCK_TIME_NONE; }
    // Refuses a picture size the operator cannot take; throws opkit::Error.
    void checkSize(const GstVideoInfo &info) const;

    // The request for the frame at `streamTime` (a frame of `info`) with
    // the element's values written into its plug-in's slots.
    opkit::RenderRequest prepare(const Settings &settings, const GstVideoInfo &info, GstClockTime streamTime);
    // One render: `sources` (one or two pictures) into `out`, which may be
    // the first source (in place). Throws opkit::Error.
    void render(const opkit::RenderRequest &request, const opkit::YuvPicture *const *sources,
                const opkit::YuvPicture &out);

private:
    OperatorType &type_;
    std::unique_ptr<opkit::Operator> op_;
    GstClockTime firstTime_ = GST_CLOCK_TIME_NONE;
    opkit::YuvScratch scratch_;
};

// The line a failed render posts: the operator's name, then why.
std::string failureText(const OperatorType &type, const std::string &why);

// What each element holds, filter or transition, kept as its object's data.
struct ElementState {
    explicit ElementState(OperatorType &operatorType)
            : type(operatorType), settings(operatorType), taken(operatorType), renderer(operatorType) {}
    OperatorType &type;
    Settings settings; // the properties
    Settings taken;    // their values for the frame being rendered, kept to reuse its storage
    Renderer renderer;
    int passing = -1; // a transition's source passed through as the coming frame, or -1

    // Loads the element's instance of the operator; false once an error
    // naming why is posted.
    bool start(GstElement *element);
    // The request for the frame at `streamTime` with the values the
    // properties hold now, taken under the object's lock.
    opkit::RenderRequest prepare(GstObject *object, const GstVideoInfo &info, GstClockTime streamTime);
};

// Gives a new element of `type` its state, released with the object.
void attachState(GObject *object, OperatorType &type);
ElementState &stateOf(gpointer object);
// The object class's property handling over the state, and its properties.
void setUpObjectClass(GObjectClass *klass, const OperatorType &type);

// Registers the element types of every operator in the registry.
gboolean registerElements(GstPlugin *plugin);
GType filterType(OperatorType &type);
GType transitionType(OperatorType &type);

} // namespace opgst

#endif
