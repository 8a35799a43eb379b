// The GStreamer plug-in: one element for each operator in the registry,
// named op + the operator's name in lower case (optint, opsqueeze), filters
// as GstVideoFilters and transitions as GstVideoAggregators. Each choice
// parameter is a GEnum type of its own whose nicks are the entry names.
#include "element.h"

#include <cctype>
#include <deque>

namespace opgst {
namespace {

std::string lower(const char *text) {
    std::string out;
    for (const char *c = text; *c; ++c) out += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return out;
}

// "GstOpBorder" + "Direction" for Border's direction.
std::string enumTypeName(const std::string &typeName, const char *param) {
    std::string name = typeName + param;
    name[typeName.size()] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[typeName.size()])));
    return name;
}

// The types live as long as the process: GLib keeps their classes.
std::deque<OperatorType> &types() {
    static std::deque<OperatorType> all;
    return all;
}

GType registerChoice(const std::string &name, const opregistry::Param &param) {
    if (const GType known = g_type_from_name(name.c_str())) return known;
    const auto entries = param.entries();
    auto *values = new GEnumValue[entries.size() + 1]();
    for (size_t i = 0; i < entries.size(); ++i)
        values[i] = GEnumValue{static_cast<gint>(i), entries[i].name, entries[i].name};
    return g_enum_register_static(g_intern_string(name.c_str()), values);
}

// The formats the operator can take, and the sizes the picture records
// carry: the Y'CbCr formats first (their samples go to the operator as they
// are), then the four-byte R'G'B' ones (through a matrix); grey only for
// operators that keep a grey picture grey, and a planar operator (served
// padded to a width of a multiple of 16) at most 32752 pixels across, so
// that a wider stream fails negotiation.
std::string capsOf(const opregistry::Operator &row) {
    const int32_t widest = row.layout == OPLAYOUT_PLANAR ? opkit::maxExtent / 16 * 16 : opkit::maxExtent;
    return std::string("video/x-raw, format=(string){ AYUV, I420, Y42B, Y444, NV12") +
           (row.colourFromGrey ? "" : ", GRAY8") + ", RGBA, BGRA, ARGB, ABGR, RGBx, BGRx, xRGB, xBGR" +
           " }, width=(int)[ 1, " + std::to_string(widest) + " ], height=(int)[ 1, " +
           std::to_string(opkit::maxExtent) + " ], framerate=(fraction)[ 0/1, 2147483647/1 ]";
}

} // namespace

gboolean registerElements(GstPlugin *plugin) {
    if (!types().empty()) return TRUE;
    for (const opregistry::Operator &row : opregistry::operators) {
        OperatorType &type = types().emplace_back();
        type.row = &row;
        type.elementName = elementPrefix + lower(row.name);
        type.typeName = std::string("GstOp") + row.name;
        type.hasProgress = !row.isFilter() || row.length.when != opregistry::LengthUse::never;
        type.caps = capsOf(row);
        for (const opregistry::Param &param : row.params()) {
            type.propertyNames.push_back(opregistry::frei0rName(param.name));
            type.choiceTypes.push_back(param.kind == OPPARAM_CHOICE
                                           ? registerChoice(enumTypeName(type.typeName, param.name), param)
                                           : GType(0));
        }
        const GType gtype = row.isFilter() ? filterType(type) : transitionType(type);
        if (!gst_element_register(plugin, type.elementName.c_str(), GST_RANK_NONE, gtype)) return FALSE;
    }
    return TRUE;
}

} // namespace opgst

namespace {
gboolean pluginInit(GstPlugin *plugin) { return opgst::registerElements(plugin); }
} // namespace

#define PACKAGE "operators"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, operators,
                  "The video operators as native elements: six filters and eight transitions", pluginInit, "1.0",
                  "unknown", "operators", "https://localhost/")
