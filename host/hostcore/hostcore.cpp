// hostcore: lends and takes back pictures, and keeps each thread's render
// context: the staged sources, the pictures in play, the trace of host
// calls, the log records and the contract breaches of the last render.
#include "host_internal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

struct Picture {
    OpImage image{};
    int32_t layout = OPLAYOUT_PACKED;
    std::unique_ptr<uint8_t[]> pixels;
    size_t bytes = 0;
};

enum class Hold { Lent, Released, HandedBack };

struct InPlay {
    Picture *picture;
    int32_t role; // 0, 1 sources; 2.. new pictures
    Hold hold;
};

struct Context {
    Picture *staged[2] = {nullptr, nullptr};
    bool failGet[2] = {false, false};
    bool failAlloc = false;
    int32_t putResult = 0;
    bool rendering = false;
    bool handedBack = false;
    bool badHandBack = false; // an opPutField that was refused (already reported)
    int32_t nextRole = 2;
    std::vector<InPlay> inPlay;
    Picture *result = nullptr;
    std::vector<HostEvent> events;
    std::vector<HostLogRecord> log;
    std::vector<std::string> violations;
    int32_t allocs = 0; // opAllocImage calls of the render in progress
};

// Plain thread-local words: readable from an allocator hook without any
// allocation or lazy construction.
thread_local int32_t hostCallDepth = 0;
thread_local int32_t pluginActive = 0;
thread_local bool reportToStderr = true;

Context &context() {
    thread_local Context ctx;
    return ctx;
}

size_t bytesFor(int32_t width, int32_t height, int32_t layout) {
    return static_cast<size_t>(width) * static_cast<size_t>(height) * (layout == OPLAYOUT_PLANAR ? 2u : 4u);
}

// What a new picture's bytes are to hold.
enum class Fill { None, Zero, Black };

// Bytes a plug-in never writes are defined and opaque: packed black, or
// luma 16 with neutral chroma in the planar layout.
void blacken(Picture *picture) {
    if (picture->layout == OPLAYOUT_PACKED) {
        auto *px = reinterpret_cast<uint32_t *>(picture->pixels.get());
        std::fill(px, px + picture->bytes / 4, OP_BLACK);
    } else {
        const size_t plane = picture->bytes / 2;
        std::memset(picture->pixels.get(), 16, plane);
        std::memset(picture->pixels.get() + plane, 128, plane);
    }
}

// Each thread keeps the pictures of its last renders for its next ones, all
// of one shape (the last one used): a run of renders of one size allocates
// no picture after its first render, and the new pictures a render asks for
// are blackened ahead, when the pictures of the render before come back,
// instead of inside the render. A checked build (AddressSanitizer) keeps no
// pictures, so that every access after a release or past the last pixel is
// seen.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t poolLimit = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t poolLimit = 0;
#else
constexpr size_t poolLimit = 4;
#endif
#else
constexpr size_t poolLimit = 4;
#endif

class Pool {
public:
    Pool() = default;
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;
    ~Pool() { clear(); }

    // An idle picture of this shape, black ones first when `black`; null
    // when there is none.
    Picture *take(int32_t width, int32_t height, int32_t layout, bool black) {
        if (width != width_ || height != height_ || layout != layout_) return nullptr;
        std::vector<Picture *> &first = black ? black_ : plain_;
        std::vector<Picture *> &second = black ? plain_ : black_;
        std::vector<Picture *> &from = !first.empty() ? first : second;
        if (from.empty()) return nullptr;
        Picture *picture = from.back();
        from.pop_back();
        if (black && &from == &plain_) blacken(picture);
        return picture;
    }

    // Takes back a picture no one holds: kept (blackened while the next
    // render wants more black pictures than are ready) or destroyed.
    void give(Picture *picture) {
        if (!picture) return;
        const int32_t width = picture->image.width, height = picture->image.height;
        if (poolLimit == 0) {
            delete picture;
            return;
        }
        if (width != width_ || height != height_ || picture->layout != layout_) {
            clear();
            width_ = width;
            height_ = height;
            layout_ = picture->layout;
        }
        if (black_.size() < blackWanted_) {
            blacken(picture);
            black_.push_back(picture);
        } else if (plain_.size() + black_.size() < poolLimit) {
            plain_.push_back(picture);
        } else {
            delete picture;
        }
    }

    void clear() {
        for (Picture *p : plain_) delete p;
        for (Picture *p : black_) delete p;
        plain_.clear();
        black_.clear();
    }

    // How many black pictures the next render is likely to ask for: as many
    // as the last one did.
    void expectBlack(int32_t count) {
        blackWanted_ = std::min<size_t>(static_cast<size_t>(std::max(count, 0)), poolLimit);
    }

private:
    int32_t width_ = -1, height_ = -1, layout_ = -1;
    size_t blackWanted_ = 0;
    std::vector<Picture *> plain_, black_;
};

Pool &pool() {
    thread_local Pool p;
    return p;
}

// A picture of exactly its bytes, from this thread's pool or new, its bytes
// as `fill` says (Fill::None for a caller that writes every byte itself).
Picture *newPicture(int32_t width, int32_t height, int32_t layout, Fill fill) {
    if (width < 0 || height < 0 || width > 32767 || height > 32767) return nullptr;
    if (layout != OPLAYOUT_PACKED && layout != OPLAYOUT_PLANAR) return nullptr;
    Picture *picture = pool().take(width, height, layout, fill == Fill::Black);
    if (picture) {
        if (fill == Fill::Zero) std::memset(picture->pixels.get(), 0, picture->bytes);
    } else {
        picture = new (std::nothrow) Picture;
        if (!picture) return nullptr;
        picture->layout = layout;
        picture->bytes = bytesFor(width, height, layout);
        // Exactly the picture's bytes (at least one), so a checked build sees
        // any access past the last pixel.
        const size_t size = std::max<size_t>(picture->bytes, 1);
        picture->pixels.reset(fill == Fill::Zero ? new (std::nothrow) uint8_t[size]()
                                                 : new (std::nothrow) uint8_t[size]);
        if (!picture->pixels) {
            delete picture;
            return nullptr;
        }
        if (fill == Fill::Black) blacken(picture);
    }
    // The whole picture is its area.
    picture->image = OpImage{};
    picture->image.data = picture->pixels.get();
    picture->image.width = static_cast<int16_t>(width);
    picture->image.height = static_cast<int16_t>(height);
    picture->image.areaWidth = static_cast<int16_t>(width);
    picture->image.areaHeight = static_cast<int16_t>(height);
    return picture;
}

Picture *pictureOf(OpImage *image) {
    // OpImage is the first member of Picture.
    return reinterpret_cast<Picture *>(image);
}

void violation(const char *format, ...) __attribute__((format(printf, 1, 2)));
void violation(const char *format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    context().violations.emplace_back(text);
    if (reportToStderr) std::fprintf(stderr, "host contract violation: %s\n", text);
}

InPlay *findInPlay(OpImage *image) {
    for (InPlay &entry : context().inPlay)
        if (&entry.picture->image == image) return &entry;
    return nullptr;
}

void record(int32_t kind, int32_t picture, int32_t source = 0, uint32_t position = 0) {
    context().events.push_back(HostEvent{kind, picture, source, position});
}

void afterHandBack(const char *call) {
    if (context().handedBack) violation("%s called after opPutField", call);
}

} // namespace

HostCallScope::HostCallScope() { ++hostCallDepth; }
HostCallScope::~HostCallScope() { --hostCallDepth; }

extern "C" {

OpImage *hostCreateImage(int32_t width, int32_t height, int32_t layout) {
    HostCallScope scope;
    Picture *picture = newPicture(width, height, layout, Fill::Zero);
    return picture ? &picture->image : nullptr;
}

OpImage *hostCreateImageUncleared(int32_t width, int32_t height, int32_t layout) {
    HostCallScope scope;
    Picture *picture = newPicture(width, height, layout, Fill::None);
    return picture ? &picture->image : nullptr;
}

void hostDestroyImage(OpImage *image) {
    HostCallScope scope;
    if (image) pool().give(pictureOf(image));
}

void hostTrimPictures(void) {
    HostCallScope scope;
    pool().clear();
}

size_t hostImageBytes(const OpImage *image) { return pictureOf(const_cast<OpImage *>(image))->bytes; }
int32_t hostImageLayout(const OpImage *image) { return pictureOf(const_cast<OpImage *>(image))->layout; }

void hostStage(int32_t source, OpImage *image) {
    HostCallScope scope;
    if (source < 0 || source > 1) return;
    Context &ctx = context();
    pool().give(ctx.staged[source]);
    ctx.staged[source] = image ? pictureOf(image) : nullptr;
}

void hostFailGetField(int32_t source) {
    if (source == 0 || source == 1) context().failGet[source] = true;
}
void hostFailAllocImage(void) { context().failAlloc = true; }
void hostSetPutFieldResult(int32_t result) { context().putResult = result; }

int32_t hostRender(OpOperatorActionFn action, OpActionRecord *record) {
    Context &ctx = context();
    {
        HostCallScope scope;
        pool().give(ctx.result);
        ctx.result = nullptr;
        ctx.allocs = 0;
        ctx.events.clear();
        ctx.log.clear();
        ctx.violations.clear();
        ctx.inPlay.clear();
        ctx.events.reserve(32);
        ctx.log.reserve(4);
        ctx.inPlay.reserve(8);
        ctx.handedBack = false;
        ctx.badHandBack = false;
        ctx.nextRole = 2;
        ctx.rendering = true;
    }
    pluginActive = 1;
    const int32_t result = action(record);
    pluginActive = 0;

    HostCallScope scope;
    ctx.rendering = false;
    const bool failed = result == -1;
    // Each breach is reported once: a render that keeps its pictures and
    // hands none back is one fault, not one per picture.
    std::string held;
    // The pictures coming back are blackened for the next render's new ones.
    if (record->action == OPACT_RENDER) pool().expectBlack(ctx.allocs);
    for (InPlay &entry : ctx.inPlay) {
        switch (entry.hold) {
        case Hold::Lent:
            held += (held.empty() ? "" : ", ") + std::to_string(entry.role);
            pool().give(entry.picture);
            break;
        case Hold::Released: pool().give(entry.picture); break;
        case Hold::HandedBack: ctx.result = entry.picture; break;
        }
    }
    ctx.inPlay.clear();
    if (record->action == OPACT_RENDER) {
        if (!failed && !ctx.handedBack && !ctx.badHandBack)
            violation("render returned %d without handing a picture back%s%s", result,
                      held.empty() ? "" : "; still held: picture ", held.c_str());
        else if (!held.empty()) violation("picture %s neither released nor handed back", held.c_str());
        if (failed && ctx.handedBack) violation("render failed after handing a picture back");
        if (!failed && !ctx.log.empty()) violation("successful render wrote %zu log record(s)", ctx.log.size());
        if (ctx.log.size() > 1) violation("%zu log records for one render", ctx.log.size());
    } else if (!ctx.events.empty()) {
        violation("action %u called the host", static_cast<unsigned>(record->action));
    }
    for (Picture *&staged : ctx.staged) {
        pool().give(staged);
        staged = nullptr;
    }
    ctx.failGet[0] = ctx.failGet[1] = false;
    ctx.failAlloc = false;
    return result;
}

OpImage *hostTakeResult(void) {
    Context &ctx = context();
    Picture *picture = ctx.result;
    ctx.result = nullptr;
    return picture ? &picture->image : nullptr;
}

int32_t hostPluginRunning(void) { return pluginActive && hostCallDepth == 0; }

size_t hostEventCount(void) { return context().events.size(); }
const HostEvent *hostEvents(void) { return context().events.data(); }
size_t hostLogCount(void) { return context().log.size(); }
const HostLogRecord *hostLogRecords(void) { return context().log.data(); }
size_t hostViolationCount(void) { return context().violations.size(); }
const char *hostViolation(size_t index) {
    const auto &all = context().violations;
    return index < all.size() ? all[index].c_str() : "";
}
void hostReportViolations(int32_t toStderr) { reportToStderr = toStderr != 0; }

// ---- The plug-ins' calls -------------------------------------------------

OpImage *opGetField(int32_t source, uint32_t position) {
    HostCallScope scope;
    Context &ctx = context();
    afterHandBack("opGetField");
    if (source < 0 || source > 1) {
        violation("opGetField for source %d", source);
        record(HOST_GET_FIELD, -1, source, position);
        return nullptr;
    }
    if (ctx.failGet[source] || !ctx.staged[source]) {
        ctx.failGet[source] = false;
        record(HOST_GET_FIELD, -1, source, position);
        return nullptr;
    }
    Picture *picture = ctx.staged[source];
    ctx.staged[source] = nullptr;
    ctx.inPlay.push_back(InPlay{picture, source, Hold::Lent});
    record(HOST_GET_FIELD, source, source, position);
    return &picture->image;
}

int32_t opPutField(OpImage *image) {
    HostCallScope scope;
    Context &ctx = context();
    InPlay *entry = findInPlay(image);
    record(HOST_PUT_FIELD, entry ? entry->role : -1);
    if (ctx.handedBack) {
        violation("opPutField called more than once");
        return ctx.putResult;
    }
    if (!entry || entry->hold != Hold::Lent) {
        ctx.badHandBack = true;
        violation("opPutField with a picture the render does not hold");
        return ctx.putResult;
    }
    entry->hold = Hold::HandedBack;
    ctx.handedBack = true;
    return ctx.putResult;
}

OpImage *hostcoreAllocImage(int32_t width, int32_t height, int32_t kind, int32_t flags) {
    HostCallScope scope;
    Context &ctx = context();
    afterHandBack("opAllocImage");
    if (width != -1 || height != -1 || kind != 1 || flags != 0)
        violation("opAllocImage(%d, %d, %d, %d) instead of (-1, -1, 1, 0)", width, height, kind, flags);
    const Picture *model = nullptr;
    for (const InPlay &entry : ctx.inPlay)
        if (entry.role == 0) model = entry.picture;
    if (!model) model = ctx.staged[0];
    if (ctx.failAlloc || !model) {
        ctx.failAlloc = false;
        record(HOST_ALLOC_IMAGE, -1);
        return nullptr;
    }
    ++ctx.allocs;
    Picture *picture = newPicture(model->image.width, model->image.height, model->layout, Fill::Black);
    if (!picture) {
        record(HOST_ALLOC_IMAGE, -1);
        return nullptr;
    }
    const int32_t role = ctx.nextRole++;
    ctx.inPlay.push_back(InPlay{picture, role, Hold::Lent});
    record(HOST_ALLOC_IMAGE, role);
    return &picture->image;
}

void hostcoreFreeImage(OpImage *image) {
    HostCallScope scope;
    afterHandBack("opFreeImage");
    InPlay *entry = findInPlay(image);
    record(HOST_FREE_IMAGE, entry ? entry->role : -1);
    if (!entry) {
        violation("opFreeImage with a picture the host never lent");
        return;
    }
    if (entry->hold != Hold::Lent) {
        violation("opFreeImage of picture %d, which the render no longer holds", entry->role);
        return;
    }
    entry->hold = Hold::Released;
}

void hostcoreLog(int32_t level, int32_t line, const char *file, uint32_t code, const char *text) {
    HostCallScope scope;
    Context &ctx = context();
    afterHandBack("loggerMessage");
    HostLogRecord entry{};
    entry.level = level;
    entry.line = line;
    entry.code = code;
    std::snprintf(entry.file, sizeof entry.file, "%s", file ? file : "");
    std::snprintf(entry.text, sizeof entry.text, "%s", text ? text : "");
    ctx.log.push_back(entry);
    record(HOST_LOG, -1);
}

} // extern "C"
