// YUV4MPEG2 streams: a header line "YUV4MPEG2 W.. H.. F.. I.. A.. C.. X..",
// then per frame a line "FRAME[ params]" and the planes Y, Cb, Cr (and A for
// 444alpha). The samples are studio-range luma and colour differences, the
// plug-ins' own, so no colour conversion is involved.
#include "opkit/files.h"

#include "opkit/convert.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace opkit {
namespace {

struct ChromaForm {
    Chroma chroma;
    const char *name;
    int32_t shiftX, shiftY; // subsampling of the colour-difference planes
    bool colour, alpha;
};

constexpr ChromaForm chromaForms[] = {
    {Chroma::C420jpeg, "420jpeg", 1, 1, true, false},   {Chroma::C420mpeg2, "420mpeg2", 1, 1, true, false},
    {Chroma::C420paldv, "420paldv", 1, 1, true, false}, {Chroma::C422, "422", 1, 0, true, false},
    {Chroma::C444, "444", 0, 0, true, false},           {Chroma::C444alpha, "444alpha", 0, 0, true, true},
    {Chroma::Mono, "mono", 0, 0, false, false},
};

const ChromaForm &formOf(Chroma chroma) {
    for (const ChromaForm &form : chromaForms)
        if (form.chroma == chroma) return form;
    return chromaForms[0];
}

PlaneLayout layoutOf(const Y4mHeader &h) {
    const ChromaForm &form = formOf(h.chroma);
    PlaneLayout layout;
    layout.width = h.width;
    layout.height = h.height;
    layout.shiftX = form.shiftX;
    layout.shiftY = form.shiftY;
    layout.colour = form.colour;
    layout.alpha = form.alpha;
    return layout;
}

// One line up to '\n' (not stored), at most `limit` bytes; false at a clean
// end of file before any byte.
bool readLine(FILE *file, std::string &line, size_t limit, const std::string &name) {
    line.clear();
    for (;;) {
        const int c = std::fgetc(file);
        if (c == EOF) {
            if (line.empty()) return false;
            throw Error("cannot read " + name + ": YUV4MPEG2 stream ends inside a header line");
        }
        if (c == '\n') return true;
        if (line.size() >= limit) throw Error("cannot read " + name + ": bad YUV4MPEG2 header (line too long)");
        line.push_back(static_cast<char>(c));
    }
}

bool parseSize(const std::string &text, int32_t &value) {
    if (text.empty() || text.size() > 9) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = static_cast<int32_t>(v);
    return true;
}

// "N:D" in decimal digits, each within 32 bits signed (what readers of the
// stream keep them in).
bool parseRatio(const std::string &text, int64_t &n, int64_t &d) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    const auto digits = [](const std::string &part, int64_t &value) {
        if (part.empty() || part.size() > 10) return false;
        value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        return value <= 0x7FFFFFFF;
    };
    return digits(text.substr(0, colon), n) && digits(text.substr(colon + 1), d);
}

// The frame rate, interlacing and aspect ratio as the stream gives them,
// refused unless a reader of the stream can take them back: a rate of
// positive N:D, an interlacing tag p, t, b, m (mixed) or ? (unknown), an
// aspect ratio of positive N:D or 0:0 (unknown).
void checkStreamTags(const Y4mHeader &h, const std::string &bad) {
    int64_t n = 0, d = 0;
    if (!parseRatio(h.rate, n, d) || n == 0 || d == 0)
        throw Error(bad + " (frame rate F" + h.rate + "; give positive N:D frames a second, such as F25:1)");
    if (h.interlace != "p" && h.interlace != "t" && h.interlace != "b" && h.interlace != "m" && h.interlace != "?")
        throw Error(bad + " (interlacing I" + h.interlace + "; use Ip, It, Ib, Im or I?)");
    if (!parseRatio(h.aspect, n, d) || ((n == 0) != (d == 0)))
        throw Error(bad + " (pixel aspect ratio A" + h.aspect + "; give positive N:D, or A0:0 for unknown)");
}

// What stands where a frame marker should: the first bytes, printable.
std::string shown(const std::string &bytes) {
    if (bytes.empty()) return "nothing";
    std::string text = "'";
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '\'') {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text + "'";
}

} // namespace

const char *chromaName(Chroma chroma) { return formOf(chroma).name; }

bool parseChroma(const std::string &text, Chroma &chroma) {
    for (const ChromaForm &form : chromaForms)
        if (text == form.name) {
            chroma = form.chroma;
            return true;
        }
    // The 4:2:0 tag that some writers use for the default siting.
    if (text == "420") {
        chroma = Chroma::C420jpeg;
        return true;
    }
    return false;
}

size_t y4mFrameBytes(const Y4mHeader &h) { return layoutOf(h).bytes(); }

// ---- Reading ---------------------------------------------------------------------

Y4mReader::Y4mReader(FILE *file, std::string name) : file_(file), name_(std::move(name)) {
    widenPipe(fileno(file_));
    std::string line;
    const std::string bad = "cannot read " + name_ + ": bad YUV4MPEG2 header";
    if (!readLine(file_, line, 1024, name_) || line.rfind("YUV4MPEG2", 0) != 0 || (line.size() > 9 && line[9] != ' '))
        throw Error(bad + " (no YUV4MPEG2 signature)");
    std::istringstream tokens(line.substr(9));
    bool haveW = false, haveH = false;
    for (std::string token; tokens >> token;) {
        const std::string value = token.substr(1);
        switch (token[0]) {
        case 'W': haveW = parseSize(value, header_.width); break;
        case 'H': haveH = parseSize(value, header_.height); break;
        case 'F': header_.rate = value; break;
        case 'I': header_.interlace = value; break;
        case 'A': header_.aspect = value; break;
        case 'C':
            if (!parseChroma(value, header_.chroma))
                throw Error(bad + " (colourspace C" + value +
                            " not read; use 420jpeg, 420mpeg2, 420paldv, 422, 444, 444alpha or mono)");
            break;
        default: break; // X comments and unknown tags
        }
    }
    if (!haveW || !haveH) throw Error(bad + " (missing or malformed W or H)");
    checkExtent(header_.width, header_.height, name_);
    checkPixelLimit(header_.width, header_.height, name_);
    checkStreamTags(header_, bad);
}

bool Y4mReader::frameHeader() {
    // The marker first, so that whatever stands in its place is named
    // rather than read as a long line.
    std::string marker;
    for (int c; marker.size() < 6 && (c = std::fgetc(file_)) != EOF;) {
        marker.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    if (marker.empty()) return false;
    if (marker != "FRAME\n" && marker != "FRAME ")
        throw Error("cannot read " + name_ + ": bad YUV4MPEG2 frame header after frame " + std::to_string(frames_) +
                    ": " + shown(marker) + " where FRAME should be");
    // Frame parameters, ignored.
    std::string rest;
    if (marker.back() == ' ' && !readLine(file_, rest, 4096, name_))
        throw Error("cannot read " + name_ + ": YUV4MPEG2 stream ends inside a header line");
    return true;
}

bool Y4mReader::read(Frame &frame) {
    if (!readPlanes(planes_)) return false;
    decode(header_, planes_.data(), frame);
    return true;
}

bool Y4mReader::readPlanes(std::vector<uint8_t> &planes) {
    if (!frameHeader()) return false;
    fillPlanes(planes);
    ++frames_;
    return true;
}

void Y4mReader::decode(const Y4mHeader &header, const uint8_t *planes, Frame &frame) {
    frame.width = header.width;
    frame.height = header.height;
    frame.pixels.resize(static_cast<size_t>(header.width) * static_cast<size_t>(header.height));
    decode(header, planes, frame.pixels.data());
}

void Y4mReader::decode(const Y4mHeader &header, const uint8_t *planes, uint32_t *pixels) {
    decodePlanes(layoutOf(header), planes, pixels);
}

bool Y4mReader::skip(int64_t *planesAt) {
    if (!frameHeader()) return false;
    // A regular file is passed over by seeking (its size tells a truncated
    // frame); anything else is read through.
    const size_t need = y4mFrameBytes(header_);
    struct stat info {};
    const off_t at = ftello(file_);
    if (planesAt) *planesAt = -1;
    if (at >= 0 && fstat(fileno(file_), &info) == 0 && S_ISREG(info.st_mode)) {
        if (planesAt) *planesAt = at;
        const uint64_t left = info.st_size > at ? static_cast<uint64_t>(info.st_size - at) : 0;
        if (left < need || fseeko(file_, at + static_cast<off_t>(need), SEEK_SET) != 0)
            throw Error("cannot read " + name_ + ": YUV4MPEG2 frame " + std::to_string(frames_) + " is truncated (" +
                        std::to_string(std::min<uint64_t>(left, need)) + " of its " + std::to_string(need) + " bytes)");
    } else {
        fillPlanes(planes_);
    }
    ++frames_;
    return true;
}

namespace {

// `bytes` at `offset` of `descriptor`, by position; false when the file ends
// before them.
bool readAt(int descriptor, uint8_t *bytes, size_t count, int64_t offset) {
    for (size_t done = 0; done < count;) {
        const ssize_t n =
            pread(descriptor, bytes + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

void Y4mReader::decodeAt(const Y4mHeader &header, int descriptor, int64_t offset, uint32_t *pixels, int64_t frame,
                         const std::string &name) {
    const PlaneLayout layout = layoutOf(header);
    const size_t width = static_cast<size_t>(layout.width), chromaWidth = static_cast<size_t>(layout.chromaWidth());
    const size_t lumaBytes = width * static_cast<size_t>(layout.height);
    const size_t chromaBytes = chromaWidth * static_cast<size_t>(layout.chromaHeight());
    // Bands of whole chroma rows, about 64 pixel rows: their planes' rows
    // (some 200 KB at 1920 wide) stay in the cache from reading to decoding.
    const int32_t step = 1 << layout.shiftY;
    const int32_t bandRows = std::max(step, 64 / step * step);
    thread_local std::vector<uint8_t> band;
    band.resize(width * static_cast<size_t>(bandRows) * (layout.alpha ? 2 : 1) +
                2 * chromaWidth * static_cast<size_t>(bandRows / step));
    for (int32_t top = 0; top < layout.height; top += bandRows) {
        PlaneLayout part = layout;
        part.height = std::min(bandRows, layout.height - top);
        const size_t rows = static_cast<size_t>(part.height), chromaRows = static_cast<size_t>(part.chromaHeight());
        const size_t chromaTop = static_cast<size_t>(top >> layout.shiftY);
        PlaneRows planes;
        uint8_t *at = band.data();
        const auto take = [&](int plane, int64_t from, size_t pitch, size_t count) {
            if (!readAt(descriptor, at, pitch * count, from))
                throw Error("cannot read " + name + ": YUV4MPEG2 frame " + std::to_string(frame) + " is truncated");
            planes.plane[plane] = at;
            planes.pitch[plane] = pitch;
            at += pitch * count;
        };
        take(0, offset + static_cast<int64_t>(static_cast<size_t>(top) * width), width, rows);
        if (layout.colour) {
            take(1, offset + static_cast<int64_t>(lumaBytes + chromaTop * chromaWidth), chromaWidth, chromaRows);
            take(2, offset + static_cast<int64_t>(lumaBytes + chromaBytes + chromaTop * chromaWidth), chromaWidth,
                 chromaRows);
        }
        if (layout.alpha)
            take(3, offset + static_cast<int64_t>(lumaBytes + 2 * chromaBytes + static_cast<size_t>(top) * width),
                 width, rows);
        decodePlanes(part, planes, pixels + static_cast<size_t>(top) * width, width);
    }
}

// A frame's planes, allocated only as far as their bytes are there: at
// once when the buffer is large enough already or the rest of a regular
// file holds them, else growing with the bytes as they arrive (doubling
// from 1 MiB). So a header claiming a huge picture costs memory only for
// the data really there.
void Y4mReader::fillPlanes(std::vector<uint8_t> &planes) {
    const size_t need = y4mFrameBytes(header_);
    struct stat info {};
    const long at = std::ftell(file_);
    if (planes.capacity() >= need || (at >= 0 && fstat(fileno(file_), &info) == 0 && S_ISREG(info.st_mode) &&
                                      static_cast<uint64_t>(info.st_size) >= static_cast<uint64_t>(at) + need))
        planes.resize(need);
    else planes.clear();
    size_t have = 0;
    while (have < need) {
        if (planes.size() < need) planes.resize(std::min(need, std::max<size_t>(2 * have, 1 << 20)));
        const size_t want = planes.size() - have;
        const size_t got = std::fread(planes.data() + have, 1, want, file_);
        have += got;
        if (got < want)
            throw Error("cannot read " + name_ + ": YUV4MPEG2 frame " + std::to_string(frames_) + " is truncated (" +
                        std::to_string(have) + " of its " + std::to_string(need) + " bytes)");
    }
}

// ---- Writing ---------------------------------------------------------------------

Y4mWriter::Y4mWriter(FILE *file, Y4mHeader header, std::string name)
        : file_(file), header_(std::move(header)), name_(std::move(name)) {
    planes_.resize(y4mFrameBytes(header_));
    const std::string line = "YUV4MPEG2 W" + std::to_string(header_.width) + " H" + std::to_string(header_.height) +
                             " F" + header_.rate + " I" + header_.interlace + " A" + header_.aspect + " C" +
                             chromaName(header_.chroma) + "\n";
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) throw writeFailure(name_, errno);
}

void Y4mWriter::write(const Frame &frame) {
    encode(header_, frame, planes_);
    writeEncoded(planes_);
}

void Y4mWriter::encode(const Y4mHeader &header, const Frame &frame, std::vector<uint8_t> &planes) {
    encode(header, frame.pixels.data(), planes);
}

void Y4mWriter::encode(const Y4mHeader &header, const uint32_t *pixels, std::vector<uint8_t> &planes) {
    planes.resize(y4mFrameBytes(header));
    encodePlanes(layoutOf(header), pixels, planes.data());
}

void Y4mWriter::writeEncoded(const std::vector<uint8_t> &planes) {
    static const char frameLine[] = "FRAME\n";
    if (std::fwrite(frameLine, 1, 6, file_) != 6 ||
        std::fwrite(planes.data(), 1, planes.size(), file_) != planes.size())
        throw writeFailure(name_, errno);
}

} // namespace opkit
