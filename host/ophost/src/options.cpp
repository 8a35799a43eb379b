#include "options.h"

#include "opkit/video.h"

#include <sstream>

namespace ophost {
namespace {

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator)) parts.push_back(part);
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

int64_t number(const std::string &option, const std::string &text, int64_t low, int64_t high) {
    int64_t value = 0;
    if (!parseNumber(text, value, low < 0) || value < low || value > high)
        throw UsageError(option + " takes a number " + std::to_string(low) + ".." + std::to_string(high) + ", not '" +
                         text + "'");
    return value;
}

opkit::Area parseArea(const std::string &option, const std::string &text) {
    const std::vector<std::string> parts = split(text, ',');
    if (parts.size() != 4) throw UsageError(option + " takes X,Y,W,H, not '" + text + "'");
    opkit::Area area;
    area.x = static_cast<int32_t>(number(option, parts[0], 0, opkit::maxExtent));
    area.y = static_cast<int32_t>(number(option, parts[1], 0, opkit::maxExtent));
    area.width = static_cast<int32_t>(number(option, parts[2], 1, opkit::maxExtent));
    area.height = static_cast<int32_t>(number(option, parts[3], 1, opkit::maxExtent));
    return area;
}

} // namespace

bool parseNumber(const std::string &text, int64_t &value, bool allowNegative) {
    size_t i = allowNegative && !text.empty() && text[0] == '-' ? 1 : 0;
    if (i == text.size() || text.size() - i > 15) return false;
    int64_t v = 0;
    for (size_t k = i; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9') return false;
        v = v * 10 + (text[k] - '0');
    }
    value = i ? -v : v;
    return true;
}

Size parseSize(const std::string &text) {
    const size_t x = text.find('x');
    int64_t w = 0, h = 0;
    if (x == std::string::npos || !parseNumber(text.substr(0, x), w) || !parseNumber(text.substr(x + 1), h) || w < 1 ||
        h < 1)
        throw UsageError("--size takes WxH, for example 720x576, not '" + text + "'");
    if (w > opkit::maxExtent || h > opkit::maxExtent)
        throw UsageError("--size " + text + " is larger than the picture records carry (at most 32767 in each direction)");
    return Size{static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

bool parseVideoOption(const std::string &option, const std::function<std::string()> &value, RenderOptions &options) {
    if (option == "--codec") {
        options.codec = value();
        if (options.codec.empty()) throw UsageError("--codec takes an encoder's name (ffmpeg -encoders lists them)");
    } else if (option == "--crf") {
        options.crf = static_cast<int32_t>(number(option, value(), 0, 63));
    } else if (option == "--bitrate") {
        const std::string text = value();
        if (!opkit::parseBitrate(text, options.bitrate))
            throw UsageError("--bitrate takes bits a second, for example 8M or 2500k, not '" + text + "'");
    } else if (option == "--no-audio") {
        options.noAudio = true;
    } else {
        return false;
    }
    if (options.crf && options.bitrate) throw UsageError("--crf and --bitrate do not go together");
    return true;
}

RenderOptions parseRenderOptions(const std::vector<std::string> &args, size_t first, CommonOptions &common) {
    RenderOptions options;
    for (size_t i = first; i < args.size(); ++i) {
        std::string option = args[i];
        std::optional<std::string> inlineValue;
        if (option.rfind("--", 0) == 0 && option.find('=') != std::string::npos) {
            inlineValue = option.substr(option.find('=') + 1);
            option.resize(option.find('='));
        }
        auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= args.size()) throw UsageError(option + " needs a value");
            return args[++i];
        };
        if (option == "--ops") common.opsDir = value();
        else if (option == "--in0") options.in0 = value();
        else if (option == "--in1") options.in1 = value();
        else if (option == "--size") options.size = parseSize(value());
        else if (option == "-o" || option == "--output") options.output = value();
        else if (option == "--sheet") options.sheet = value();
        else if (option == "--sheet-frames") options.sheetFrames = static_cast<int32_t>(number(option, value(), 1, 1000));
        else if (option == "--set") {
            const std::string setting = value();
            const size_t equals = setting.find('=');
            if (equals == std::string::npos || equals == 0)
                throw UsageError("--set takes PARAM=VALUE, not '" + setting + "'");
            options.sets.emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
        } else if (option == "--position") options.position = number(option, value(), 0, 0xFFFFFFFFll);
        else if (option == "--length") options.length = number(option, value(), 0, 0xFFFFFFFFll);
        else if (option == "--frames") options.frames = number(option, value(), 1, 0xFFFFFFFFll);
        else if (option == "--range") {
            const std::string text = value();
            const std::vector<std::string> parts = split(text, ':');
            int64_t a = 0, b = 0;
            if (parts.size() != 2 || !parseNumber(parts[0], a) || !parseNumber(parts[1], b) || a >= b)
                throw UsageError("--range takes A:B with A < B, not '" + text + "'");
            options.range = std::make_pair(a, b);
        } else if (option == "--area") options.area = parseArea(option, value());
        else if (option == "--area1") options.area1 = parseArea(option, value());
        else if (option == "--reduced") options.reduced = true;
        else if (option == "--scale") {
            const std::string text = value();
            const std::vector<std::string> parts = split(text, '/');
            int64_t m = 0, d = 0;
            if (parts.size() != 2 || !parseNumber(parts[0], m) || !parseNumber(parts[1], d))
                throw UsageError("--scale takes M/D, for example 1/2, not '" + text + "'");
            if (m == 0 || d == 0) throw UsageError("--scale " + text + ": neither M nor D may be 0");
            if (m > 32767 || d > 32767) throw UsageError("--scale " + text + ": M and D are at most 32767");
            options.scale = std::make_pair(static_cast<int32_t>(m), static_cast<int32_t>(d));
        } else if (option == "--preview") options.preview = static_cast<int32_t>(number(option, value(), 1, 32767));
        else if (option == "--matrix") {
            const std::string text = value();
            options.matrixGiven = true;
            if (text == "601") options.matrix = opkit::Matrix::Bt601;
            else if (text == "709") options.matrix = opkit::Matrix::Bt709;
            else throw UsageError("--matrix takes 601 or 709, not '" + text + "'");
        } else if (option == "--chroma") {
            const std::string text = value();
            opkit::Chroma chroma{};
            if (!opkit::parseChroma(text, chroma))
                throw UsageError("--chroma takes 420jpeg, 420mpeg2, 420paldv, 422, 444, 444alpha or mono, not '" + text + "'");
            options.chroma = chroma;
        } else if (option == "--rate") {
            const std::string text = value();
            const std::vector<std::string> parts = split(text, ':');
            int64_t n = 0, d = 1;
            if (parts.empty() || parts.size() > 2 || !parseNumber(parts[0], n) || n < 1 ||
                (parts.size() == 2 && (!parseNumber(parts[1], d) || d < 1)))
                throw UsageError("--rate takes N or N:D frames a second, not '" + text + "'");
            options.rate = std::to_string(n) + ":" + std::to_string(d);
        } else if (option == "-j" || option == "--jobs" || (option.rfind("-j", 0) == 0 && option.size() > 2 && option[2] != '-')) {
            const std::string text = option.size() > 2 && option[1] == 'j' ? option.substr(2) : value();
            int64_t jobs = 0;
            if (text == "auto") jobs = 0;
            else if (!parseNumber(text, jobs) || jobs > maxJobs)
                throw UsageError("-j takes a number of render threads 1.." + std::to_string(maxJobs) +
                                 ", or 0 or auto for one a core, not '" + text + "'");
            options.jobs = static_cast<int32_t>(jobs);
        } else if (parseVideoOption(option, value, options)) {
        } else if (option.size() > 1 && option[0] == '-') {
            throw UsageError("unknown option " + option + " (see ophost --help)");
        } else if (options.name.empty()) {
            options.name = option;
        } else {
            throw UsageError("unexpected argument '" + option + "' (see ophost --help)");
        }
    }
    if (options.name.empty()) throw UsageError("render needs an operator's name (see ophost list)");
    if ((options.position || options.length) && (options.frames || options.range))
        throw UsageError("--position/--length render one picture; they do not go with --frames or --range");
    if (options.preview && (options.reduced || options.scale))
        throw UsageError("--preview sets the reduced-scale fields itself; it does not go with --reduced or --scale");
    if (options.output.empty() && options.sheet.empty()) throw UsageError("nothing to write: give -o FILE or --sheet FILE.png");
    return options;
}

} // namespace ophost
