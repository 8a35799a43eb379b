#include "settings.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <string_view>

namespace opsmlt {
namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A whole decimal number, in any locale.
bool parseNumber(std::string_view text, double &value) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end && std::isfinite(value);
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// MLT's animation syntax: keyframes separated by ';', each a time, an
// optional interpolation mark and '=', then the value.
bool isAnimated(const char *text) { return std::strchr(text, '=') != nullptr; }

struct Keyframe {
    std::string_view key; // the time and the interpolation mark
    std::string_view value;
};

std::vector<Keyframe> keyframesOf(std::string_view text) {
    std::vector<Keyframe> keys;
    while (!text.empty()) {
        const size_t end = std::min(text.find(';'), text.size());
        const std::string_view item = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (trimmed(item).empty()) continue;
        const size_t equals = item.find('=');
        if (equals == std::string_view::npos) keys.push_back({{}, item});
        else keys.push_back({item.substr(0, equals), item.substr(equals + 1)});
    }
    return keys;
}

// A value as written: a range's integer (a whole number such as 90.0 too),
// a choice's entry name or index.
int32_t staticValue(const opkit::Operator &op, const opkit::Param &param, std::string_view text) {
    const std::string value(trimmed(text));
    double d = 0;
    if (parseNumber(value, d) && d == std::floor(d) && d >= param.lowest() && d <= param.highest())
        return static_cast<int32_t>(d);
    return op.parseValue(param, value);
}

std::string keyframeText(std::string_view key) {
    const std::string_view time = trimmed(key);
    return time.empty() ? std::string() : " (keyframe " + std::string(time) + ")";
}

// A range's keyframed value at the frame: every keyframe's value must be a
// number within the range; MLT interpolates between them, and the value is
// the nearest integer (halves up), which must lie within the range too (a
// smooth curve may overshoot).
int32_t animatedRange(mlt_properties properties, const opkit::Operator &op, const opkit::Param &param, const char *text,
                      Place place) {
    for (const Keyframe &key : keyframesOf(text)) {
        double d = 0;
        if (!parseNumber(key.value, d))
            throw opkit::Error(op.name() + " " + param.name + " takes " + param.allowedText() + ", not '" +
                               std::string(trimmed(key.value)) + "'" + keyframeText(key.key));
        if (d < param.lowest() || d > param.highest())
            throw opkit::Error(op.name() + " " + param.name + " takes " + param.allowedText() + ", not " + number(d) +
                               keyframeText(key.key));
    }
    const double d = mlt_properties_anim_get_double(properties, param.name.c_str(), place.position, place.length);
    const double rounded = std::floor(d + 0.5);
    if (!(rounded >= param.lowest() && rounded <= param.highest()))
        throw opkit::Error(op.name() + " " + param.name + " takes " + param.allowedText() +
                           ", but its keyframes give " + number(d) + " at frame " + std::to_string(place.position));
    return static_cast<int32_t>(rounded);
}

// A choice's keyframed value: each keyframe holds its entry until the next
// one (a choice has no values between its entries). The keyframes go to
// MLT as entry indices with discrete interpolation, in a private property
// rewritten whenever the text changes.
void choiceKeys(mlt_properties properties, const opkit::Operator &op, const opkit::Param &param, const char *text) {
    std::string indices;
    for (const Keyframe &key : keyframesOf(text)) {
        std::string time(trimmed(key.key));
        while (!time.empty() && std::strchr("|~!$-<>(){}[]", time.back())) time.pop_back();
        const int32_t value = [&] {
            try {
                return staticValue(op, param, key.value);
            } catch (const opkit::Error &error) {
                throw opkit::Error(error.what() + keyframeText(key.key));
            }
        }();
        indices += (indices.empty() ? "" : ";") + time + (time.empty() ? "" : "|=") + std::to_string(value);
    }
    const std::string hidden = "_ops.keys." + param.name, source = hidden + ".text";
    const char *known = mlt_properties_get(properties, source.c_str());
    if (!known || std::strcmp(known, text) != 0) {
        mlt_properties_set(properties, hidden.c_str(), indices.c_str());
        mlt_properties_set(properties, source.c_str(), text);
    }
}

int32_t valueAt(mlt_properties properties, const opkit::Operator &op, const opkit::Param &param, Place place) {
    const char *text = mlt_properties_get(properties, param.name.c_str());
    if (!text || !*text) return param.defaultValue;
    if (!isAnimated(text)) return staticValue(op, param, text);
    if (!param.isChoice()) return animatedRange(properties, op, param, text, place);
    choiceKeys(properties, op, param, text);
    const std::string hidden = "_ops.keys." + param.name;
    const int32_t value = mlt_properties_anim_get_int(properties, hidden.c_str(), place.position, place.length);
    if (value < param.lowest() || value > param.highest())
        throw opkit::Error(op.name() + " " + param.name + " has no entry " + std::to_string(value));
    return value;
}

// `area` (or `area1`) at the frame: MLT's rectangle ("X Y W H", "X/Y:WxH",
// each in pixels of the profile or, with %, of its size), keyframed like any
// rectangle, scaled to the picture and rounded to whole pixels.
opkit::Area areaAt(mlt_properties properties, const char *name, Place place, int width, int height, int profileWidth,
                   int profileHeight) {
    const char *text = mlt_properties_get(properties, name);
    const mlt_rect rect = mlt_properties_anim_get_rect(properties, name, place.position, place.length);
    const double fields[] = {rect.x, rect.y, rect.w, rect.h};
    for (const double field : fields)
        if (field == DBL_MIN || !std::isfinite(field))
            throw opkit::Error(std::string(name) + " takes a rectangle X Y W H (or X/Y:WxH), not '" + text + "'");
    const bool fractions = std::strchr(text, '%') != nullptr;
    const double across = fractions ? width : static_cast<double>(width) / profileWidth;
    const double down = fractions ? height : static_cast<double>(height) / profileHeight;
    const auto pixels = [](double value) { return static_cast<int32_t>(std::floor(value + 0.5)); };
    const opkit::Area area{pixels(rect.x * across), pixels(rect.y * down), pixels(rect.w * across),
                           pixels(rect.h * down)};
    return area;
}

// `scale`: "M/D" renders reduced at that scale; unset (or "auto"), a
// picture smaller than the profile (a scaled preview) renders reduced at
// the profile's width over the picture's, the fraction in lowest terms.
void scaleOf(mlt_properties properties, int width, int profileWidth, opkit::RenderRequest &request) {
    const char *text = mlt_properties_get(properties, "scale");
    if (text && *text && std::strcmp(text, "auto") != 0) {
        const std::string_view value = trimmed(text);
        const size_t slash = value.find('/');
        double m = 0, d = 0;
        if (slash == std::string_view::npos || !parseNumber(value.substr(0, slash), m) ||
            !parseNumber(value.substr(slash + 1), d) || m != std::floor(m) || d != std::floor(d) || m < 1 || d < 1 ||
            m > 32767 || d > 32767)
            throw opkit::Error(std::string("scale takes M/D, two whole numbers 1..32767 (1/2, 3/4) or auto, not '") +
                               text + "'");
        request.reduced = !(m == d);
        request.scaleMultiplier = static_cast<int16_t>(m);
        request.scaleDivisor = static_cast<int16_t>(d);
        return;
    }
    if (width >= profileWidth || width < 1) return;
    const int divisor = std::gcd(profileWidth, width);
    request.reduced = true;
    request.scaleMultiplier = static_cast<int16_t>(std::min(profileWidth / divisor, 32767));
    request.scaleDivisor = static_cast<int16_t>(std::min(width / divisor, 32767));
}

} // namespace

void placeInRun(Place place, opkit::RenderRequest &request) {
    if (place.length <= 1) {
        request.position = 1;
        request.length = 2;
        return;
    }
    request.length = static_cast<uint32_t>(place.length - 1);
    request.position = static_cast<uint32_t>(std::clamp(place.position, 0, place.length - 1));
}

Settings readSettings(mlt_properties properties, const opkit::Operator &op, bool hasArea, Place place, int width,
                      int height, int profileWidth, int profileHeight) {
    Settings settings;
    for (const opkit::Param &param : op.params()) settings.values.push_back(valueAt(properties, op, param, place));
    placeInRun(place, settings.request);
    if (hasArea) {
        if (mlt_properties_get(properties, "area"))
            settings.request.area0 = areaAt(properties, "area", place, width, height, profileWidth, profileHeight);
        if (!op.isFilter() && mlt_properties_get(properties, "area1"))
            settings.request.area1 = areaAt(properties, "area1", place, width, height, profileWidth, profileHeight);
    }
    scaleOf(properties, width, profileWidth, settings.request);
    return settings;
}

} // namespace opsmlt
