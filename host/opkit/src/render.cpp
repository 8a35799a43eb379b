/*
 * Runs a plug-in operator once over one or two source pictures and returns the picture it hands
 * back. Both routes check the request first, then copy or let the caller write the sources into
 * host pictures, and pass these to runLent, which stages them, renders and turns a bad outcome
 * into an Error. One route works on Frame objects and converts layouts; the other gives callbacks
 * the host's pixels directly. Staged pictures and the outcome are kept by the host between calls,
 * so staging, rendering and taking the result must stay in that order.
 */
#include "opkit/render.h"

#include "host_api.h"
#include "opkit/colour.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace opkit {
namespace {

std::string areaText(const Area &a) {
    return std::to_string(a.x) + "," + std::to_string(a.y) + "," + std::to_string(a.width) + "," +
           std::to_string(a.height);
}

// A source's size: what the checks and the lent pictures need of it.
struct Size {
    int32_t width = 0, height = 0;
};
Size sizeOf(const Frame &frame) { return Size{frame.width, frame.height}; }

void checkArea(const Area &area, Size frame, const char *which) {
    // The arithmetic is 64-bit so that from + extent cannot overflow. With a limit of 720, a start
    // of 700 and an extent of 20 just fit; a start of 701 does not.
    const auto inside = [&](int64_t from, int64_t extent, int64_t limit) {
        return from >= 0 && extent >= 1 && from + extent <= limit;
    };
    if (!inside(area.x, area.width, frame.width) || !inside(area.y, area.height, frame.height))
        throw Error(std::string("the area ") + areaText(area) + " of " + which + " is not inside its " +
                    std::to_string(frame.width) + "x" + std::to_string(frame.height) + " picture");
}

Area wholeOf(Size frame) { return Area{0, 0, frame.width, frame.height}; }

// A host picture for a source of `size` in the plug-in's layout, with
// `area`, its pixels for the caller to write.
OpImage *lendUnfilled(const Operator &op, Size size, const Area &area) {
    // A planar picture is lent at a width rounded up to a multiple of 16, so 1918 becomes 1920;
    // its rows are then longer than the source's.
    const int32_t width = op.layout() == OPLAYOUT_PLANAR ? planarWidth(size.width) : size.width;
    OpImage *image = hostCreateImageUncleared(width, size.height, op.layout());
    if (!image)
        throw Error("out of memory for a " + std::to_string(width) + "x" + std::to_string(size.height) + " picture");
    // The record's area fields are 16 bits, so the area must have passed checkSized before it is
    // narrowed here.
    image->areaX = static_cast<int16_t>(area.x);
    image->areaY = static_cast<int16_t>(area.y);
    image->areaWidth = static_cast<int16_t>(area.width);
    image->areaHeight = static_cast<int16_t>(area.height);
    return image;
}

// A host picture holding `frame` in the plug-in's layout, with `area`.
OpImage *lend(const Operator &op, const Frame &frame, const Area &area) {
    OpImage *image = lendUnfilled(op, sizeOf(frame), area);
    // The row length given is the lent picture's padded width, not the frame's own.
    if (op.layout() == OPLAYOUT_PLANAR) toPlanar(frame, image->width, static_cast<uint8_t *>(image->data));
    else toPackedBytes(frame, static_cast<uint8_t *>(image->data));
    return image;
}

// Owns one host picture and destroys it on scope exit, also when an Error is thrown. Whoever
// passes the picture on must null the pointer, and a holder must not be copied, or the picture
// would be destroyed twice.
struct ImageHolder {
    OpImage *image = nullptr;
    ~ImageHolder() {
        if (image) hostDestroyImage(image);
    }
};

std::string positionText(const RenderRequest &request) {
    return "position " + std::to_string(request.position) + " of " + std::to_string(request.length);
}

// checkRequest on sources of these sizes, null where a source is missing.
void checkSized(const Operator &op, const RenderRequest &request, const Size *given0, const Size *given1) {
    for (const Param &param : op.params())
        if (*param.slot < param.lowest() || *param.slot > param.highest())
            throw Error(op.name() + " " + param.name + " holds " + std::to_string(*param.slot) + ", outside " +
                        param.allowedText());
    if (!given0) throw Error(op.name() + " needs a source picture");
    const Size source0 = *given0;
    checkExtent(source0.width, source0.height, "source 0");
    Size source1;
    if (!op.isFilter()) {
        if (!given1) throw Error(op.name() + " is a transition and needs two source pictures");
        source1 = *given1;
        if (source1.width != source0.width || source1.height != source0.height)
            throw Error("the transition's sources differ in size: " + std::to_string(source0.width) + "x" +
                        std::to_string(source0.height) + " and " + std::to_string(source1.width) + "x" +
                        std::to_string(source1.height));
    }
    const Area area0 = request.area0.value_or(wholeOf(source0));
    checkArea(area0, source0, "source 0");
    if (!op.isFilter()) {
        // Without an area of its own, the second source takes the first one's area rather than its
        // whole picture, so the sizes agree by default.
        const Area area1 = request.area1.value_or(area0);
        checkArea(area1, source1, "source 1");
        if (area1.width != area0.width || area1.height != area0.height)
            throw Error("the areas of the two sources differ in size: " + std::to_string(area0.width) + "x" +
                        std::to_string(area0.height) + " and " + std::to_string(area1.width) + "x" +
                        std::to_string(area1.height));
    }
    // The rounding can push a width past the limit: 32760 is within 32767, but would be served as
    // 32768.
    if (op.layout() == OPLAYOUT_PLANAR && planarWidth(source0.width) > maxExtent)
        throw Error("a planar picture " + std::to_string(source0.width) + " pixels wide would be served " +
                    std::to_string(planarWidth(source0.width)) +
                    " wide (a multiple of 16), more than the records carry (32767)");
    if (request.length == 0) throw Error("the run length must not be 0");
    if (request.scaleDivisor == 0 || request.scaleMultiplier == 0) throw Error("the scale must not have a 0 in it");
    // A position equal to the length is accepted, so a run includes both its ends.
    if (request.position > request.length)
        throw Error("position " + std::to_string(request.position) + " is beyond the run's length " +
                    std::to_string(request.length));
    if (request.position > maxPosition)
        throw Error("position " + std::to_string(request.position) +
                    " is too large: position x 1024 must fit 32 bits (at most " + std::to_string(maxPosition) + ")");
    // The longer side gives the tighter bound. At 1920x1080 the highest position is 2236962, as
    // 2236962 x 1920 = 4294967040 still fits 32 bits and one more does not.
    const uint64_t extent = static_cast<uint64_t>(std::max(source0.width, source0.height));
    if (static_cast<uint64_t>(request.position) * extent > 0xFFFFFFFFu)
        throw Error("position " + std::to_string(request.position) + " is too large for a " +
                    std::to_string(source0.width) + "x" + std::to_string(source0.height) + " picture: position x " +
                    std::to_string(extent) + " must fit 32 bits");
}

// Stages the lent pictures, runs one OPACT_RENDER and checks what the
// plug-in did; the picture handed back, of the sources' `size` in the
// plug-in's layout, goes to `handedBack`.
void runLent(const Operator &op, const RenderRequest &request, Size size, ImageHolder &lent0, ImageHolder &lent1,
             ImageHolder &handedBack) {
    hostReportViolations(0);
    // Ownership passes to the host here; the exchange empties the holder so that its destructor
    // leaves the staged picture alone.
    hostStage(0, std::exchange(lent0.image, nullptr));
    if (lent1.image) hostStage(1, std::exchange(lent1.image, nullptr));

    OpActionRecord record{};
    record.action = OPACT_RENDER;
    record.flags[0] = request.reduced ? OPFLAG_REDUCED : 0;
    record.length = request.length;
    record.position = request.position;
    record.scaleDivisor = request.scaleDivisor;
    record.scaleMultiplier = request.scaleMultiplier;
    const int32_t result = hostRender(op.action(), &record);
    // Taken before any check, so that the holder frees the picture if one of them throws.
    handedBack.image = hostTakeResult();

    // Tested before the result code, so a broken contract is reported even when the plug-in claims
    // success. Just the first violation is quoted.
    if (hostViolationCount() > 0)
        throw Error(op.name() + " broke the host contract at " + positionText(request) + ": " + hostViolation(0));
    if (result == -1) {
        // A picture the host could not lend is memory running out (the
        // pictures asked for are always the sources' size).
        bool outOfMemory = false;
        for (size_t i = 0; i < hostEventCount(); ++i)
            outOfMemory = outOfMemory || (hostEvents()[i].kind == HOST_ALLOC_IMAGE && hostEvents()[i].picture < 0);
        std::string text =
            op.name() + (outOfMemory ? " ran out of memory at " : " failed to render ") + positionText(request);
        if (hostLogCount() > 0) {
            const HostLogRecord &log = hostLogRecords()[0];
            char line[200];
            std::snprintf(line, sizeof line, "; its log record: level %d, %s line %d, code 0x%08X", log.level, log.file,
                          log.line, log.code);
            text += line;
        }
        throw Error(text);
    }
    const OpImage *image = handedBack.image;
    const int32_t width = op.layout() == OPLAYOUT_PLANAR ? planarWidth(size.width) : size.width;
    // The callers read the picture's data without further tests, relying on this check for a
    // picture that exists and has the expected size and layout.
    if (!image || image->width != width || image->height != size.height || hostImageLayout(image) != op.layout())
        throw Error(op.name() + " handed back no picture of its sources' size at " + positionText(request));
}

} // namespace

// Clamps progress to 0..1 and rounds to the nearest step, halves upwards. A NaN becomes 0, because
// fmax returns its other operand.
uint32_t positionOfProgress(double progress) {
    const double held = std::fmin(std::fmax(progress, 0.0), 1.0);
    return static_cast<uint32_t>(std::floor(held * progressRunLength + 0.5));
}

void checkRequest(const Operator &op, const RenderRequest &request) {
    const Size size0 = request.source0 ? sizeOf(*request.source0) : Size{};
    const Size size1 = request.source1 ? sizeOf(*request.source1) : Size{};
    checkSized(op, request, request.source0 ? &size0 : nullptr, request.source1 ? &size1 : nullptr);
}

Frame render(const Operator &op, const RenderRequest &request) {
    Frame result;
    render(op, request, result);
    return result;
}

void render(const Operator &op, const RenderRequest &request, Frame &picture) {
    // Must come first: it rejects a missing source before the pointers are dereferenced below.
    checkRequest(op, request);
    const Frame &source0 = *request.source0;
    const Area area0 = request.area0.value_or(wholeOf(sizeOf(source0)));
    ImageHolder lent0{lend(op, source0, area0)};
    ImageHolder lent1{op.isFilter() ? nullptr : lend(op, *request.source1, request.area1.value_or(area0))};
    ImageHolder handedBack;
    runLent(op, request, sizeOf(source0), lent0, lent1, handedBack);
    const OpImage *image = handedBack.image;
    // Rows are read at the lent width and written at the source's, which drops the padding
    // columns.
    if (op.layout() == OPLAYOUT_PLANAR)
        return fromPlanar(static_cast<const uint8_t *>(image->data), image->width, source0.height, source0.width,
                          &source0, picture);
    fromPackedBytes(static_cast<const uint8_t *>(image->data), source0.width, source0.height, picture);
}

void renderPacked(const Operator &op, const RenderRequest &request, int32_t width, int32_t height,
                  const std::function<void(int32_t source, uint32_t *words)> &fill,
                  const std::function<void(const uint32_t *words)> &take) {
    // Refused before any picture is lent, since the callbacks treat the pixels as 32-bit words.
    if (op.layout() != OPLAYOUT_PACKED)
        throw Error(op.name() + " is planar; renderPacked serves packed operators only");
    renderInLayout(
        op, request, width, height,
        [&](int32_t source, void *pixels) { fill(source, static_cast<uint32_t *>(pixels)); },
        [&](const void *pixels) { take(static_cast<const uint32_t *>(pixels)); });
}

// The sizes come from the arguments; the request's own source pictures are not looked at. `fill`
// is called for source 0, then for source 1 if the operator is a transition, and must write the
// pixels, which start out uncleared. Planar rows have the rounded-up width. The pointer given to
// `take` is valid only during that call, as the picture is destroyed on return.
void renderInLayout(const Operator &op, const RenderRequest &request, int32_t width, int32_t height,
                    const std::function<void(int32_t source, void *pixels)> &fill,
                    const std::function<void(const void *pixels)> &take) {
    const Size size{width, height};
    // One size stands for both sources, so they cannot differ; a filter ignores the second.
    checkSized(op, request, &size, &size);
    const Area area0 = request.area0.value_or(wholeOf(size));
    ImageHolder lent0{lendUnfilled(op, size, area0)};
    fill(0, lent0.image->data);
    ImageHolder lent1;
    if (!op.isFilter()) {
        lent1.image = lendUnfilled(op, size, request.area1.value_or(area0));
        fill(1, lent1.image->data);
    }
    ImageHolder handedBack;
    runLent(op, request, size, lent0, lent1, handedBack);
    take(handedBack.image->data);
}

// Changes malloc for the whole process, once however often it is called; without glibc it does
// nothing.
void keepWorkBuffersMapped() {
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] {
        // Blocks below 32 MiB come from the heap instead of a fresh mapping each. A packed
        // 1920x1080 picture takes 8294400 bytes, so it falls under this.
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        // Up to 256 MiB of free memory at the heap's top is kept rather than returned to the
        // system, so the next frame's buffers can reuse pages already mapped.
        mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    });
#endif
}

} // namespace opkit
