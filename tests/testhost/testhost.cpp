/*
 * Turns a test's description of a render into calls on the host libraries and a plug-in loaded
 * with dlopen, then judges what came back. Pictures live here as plain byte vectors; a run copies
 * them into host images, stages them, arms at most one fault, lets the host render, and copies
 * events, log, violations and result into an Outcome. The checks read only that Outcome, reducing
 * its trace to releases, put and log so that order can be compared. The fault table repeats such
 * runs, one per row of a list derived from the operator's registry steps.
 */
#include "testhost.h"

#include "alloc_faults.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>

namespace testhost {

// ---- Pictures -----------------------------------------------------------------

Picture Picture::packed(int32_t width, int32_t height, uint32_t fill) {
    Picture p;
    p.width = width;
    p.height = height;
    p.layout = OPLAYOUT_PACKED;
    p.areaWidth = width;
    p.areaHeight = height;
    // Widening to size_t first keeps the product from overflowing 32-bit arithmetic on large
    // pictures.
    p.bytes.resize(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < p.bytes.size(); i += 4) std::memcpy(&p.bytes[i], &fill, 4);
    return p;
}

Picture Picture::planar(int32_t width, int32_t height, uint8_t luma, uint8_t chroma) {
    Picture p;
    p.width = width;
    p.height = height;
    p.layout = OPLAYOUT_PLANAR;
    p.areaWidth = width;
    p.areaHeight = height;
    const size_t plane = static_cast<size_t>(width) * height;
    // assign sizes the luma plane, and resize then keeps those bytes and fills only the appended
    // half with chroma. A 16 x 2 picture gets 32 luma bytes followed by 32 chroma bytes.
    p.bytes.assign(plane, luma);
    p.bytes.resize(2 * plane, chroma);
    return p;
}

Picture Picture::noise(int32_t width, int32_t height, uint32_t salt) {
    Picture p = packed(width, height);
    // Adding 1 gives salt 0 the seed 1; a zero state would stay zero through all three shifts and
    // yield a black, patternless picture.
    uint32_t state = salt * 2654435761u + 1u;
    for (uint8_t &b : p.bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<uint8_t>(state >> 24);
    }
    return p;
}

// Returns the picture itself so the call can be chained onto a factory such as noise(). The
// rectangle is stored as given, with no clamping to the picture.
Picture &Picture::area(int32_t x, int32_t y, int32_t w, int32_t h) {
    areaX = x;
    areaY = y;
    areaWidth = w;
    areaHeight = h;
    return *this;
}

uint32_t Picture::pixel(int32_t x, int32_t y) const {
    uint32_t value;
    // Copied with memcpy because the byte vector makes no promise of uint32_t alignment. There is
    // no bounds check: x and y must lie inside the picture. At width 10, pixel (3, 2) is number 23
    // and starts at byte 92.
    std::memcpy(&value, &bytes[(static_cast<size_t>(y) * width + x) * 4], 4);
    return value;
}

void Picture::setPixel(int32_t x, int32_t y, uint32_t value) {
    std::memcpy(&bytes[(static_cast<size_t>(y) * width + x) * 4], &value, 4);
}

namespace {

OpImage *toHost(const Picture &picture) {
    OpImage *image = hostCreateImage(picture.width, picture.height, picture.layout);
    if (!image) return nullptr;
    EXPECT_EQ(hostImageBytes(image), picture.bytes.size()) << "picture bytes do not match its size";
    // The smaller of the two sizes bounds the copy, so a picture whose bytes do not match its
    // dimensions fails the check above without running past either buffer.
    if (!picture.bytes.empty())
        std::memcpy(image->data, picture.bytes.data(), std::min(hostImageBytes(image), picture.bytes.size()));
    image->areaX = static_cast<int16_t>(picture.areaX);
    image->areaY = static_cast<int16_t>(picture.areaY);
    image->areaWidth = static_cast<int16_t>(picture.areaWidth);
    image->areaHeight = static_cast<int16_t>(picture.areaHeight);
    return image;
}

Picture fromHost(const OpImage *image) {
    Picture p;
    p.width = image->width;
    p.height = image->height;
    p.layout = hostImageLayout(image);
    p.areaX = image->areaX;
    p.areaY = image->areaY;
    p.areaWidth = image->areaWidth;
    p.areaHeight = image->areaHeight;
    const auto *data = static_cast<const uint8_t *>(image->data);
    // A deep copy, so the returned picture stays valid after the host image is destroyed.
    p.bytes.assign(data, data + hostImageBytes(image));
    return p;
}

std::string describe(const std::vector<HostEvent> &events) {
    std::ostringstream text;
    for (const HostEvent &e : events) {
        switch (e.kind) {
        case HOST_GET_FIELD: text << "get(" << e.source << ")->" << e.picture << ' '; break;
        case HOST_PUT_FIELD: text << "put(" << e.picture << ") "; break;
        case HOST_ALLOC_IMAGE: text << "alloc->" << e.picture << ' '; break;
        case HOST_FREE_IMAGE: text << "free(" << e.picture << ") "; break;
        case HOST_LOG: text << "log "; break;
        default: text << "? "; break;
        }
    }
    return text.str();
}

// The releases and the closing call of a trace: every free, put and log.
std::vector<HostEvent> closing(const std::vector<HostEvent> &events) {
    // Fetches and image allocations are dropped here, so a check on release order does not depend
    // on when the operator made them.
    std::vector<HostEvent> out;
    for (const HostEvent &e : events)
        if (e.kind == HOST_FREE_IMAGE || e.kind == HOST_PUT_FIELD || e.kind == HOST_LOG) out.push_back(e);
    return out;
}

} // namespace

// ---- Plug-ins -------------------------------------------------------------------

std::string pluginPath(const std::string &name) {
    if (name.find('/') != std::string::npos) return name; // a library outside the ops folder
    return std::string(OPS_DIR) + "/" + name + ".so";
}

std::vector<std::string> builtPlugins() {
    std::vector<std::string> names;
    std::istringstream list(OPS_BUILT);
    // Empty items are skipped, so a list like "a,,b," yields just a and b, and an empty list
    // yields no names.
    for (std::string name; std::getline(list, name, ',');)
        if (!name.empty()) names.push_back(name);
    return names;
}

Plugin::Plugin(const std::string &name) : name_(name) {
    handle_ = dlopen(pluginPath(name).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        // ADD_FAILURE records the failure but does not stop the test, so the object still exists
        // with null entry points; run() checks for that before rendering.
        ADD_FAILURE() << "cannot load " << pluginPath(name) << ": " << dlerror();
        return;
    }
    getInfo_ = reinterpret_cast<OpGetOperatorInfoFn>(dlsym(handle_, "GetOperatorInfo"));
    action_ = reinterpret_cast<OpOperatorActionFn>(dlsym(handle_, "OperatorAction"));
    if (!getInfo_ || !action_) {
        ADD_FAILURE() << name << " lacks an entry point";
        return;
    }
    info_ = getInfo_();
    // Walk to the end word, reading only the tag of each entry.
    for (const OpTag *tag = info_; tags_.size() < 32; ++tag) {
        // The limit of 32 entries in the loop stops the walk if a descriptor has no end word.
        uint32_t number;
        std::memcpy(&number, &tag->tag, 4);
        if (number == OPTAG_END) break;
        tags_.push_back(tag);
    }
    // A parameter without a slot still gets an entry, 0, so that defaults_[n - 1] keeps matching
    // parameter n in the destructor.
    for (int n = 1; n <= paramCount(); ++n) defaults_.push_back(slot(n) ? *slot(n) : 0);
}

Plugin::~Plugin() {
    // The slots lie in the plug-in's own records, so they must be written back before dlclose.
    // Closing only drops one reference: if the library stays loaded, a later Plugin of the same
    // name would otherwise see this test's values.
    for (int n = 1; n <= static_cast<int>(defaults_.size()); ++n)
        if (slot(n)) *slot(n) = defaults_[n - 1];
    if (handle_) dlclose(handle_);
}

std::optional<uintptr_t> Plugin::value(uint32_t tag) const {
    for (const OpTag *entry : tags_)
        if (entry->tag == tag) return entry->value;
    return std::nullopt;
}

std::string Plugin::ident() const {
    const auto address = value(OPTAG_IDENT);
    return address ? std::string(reinterpret_cast<const char *>(*address)) : std::string();
}

void *Plugin::param(int n) const {
    // Parameter tags are consecutive, so n = 3 looks up OPTAG_PARAM1 + 2.
    const auto address = value(OPTAG_PARAM1 + static_cast<uint32_t>(n - 1));
    return address ? reinterpret_cast<void *>(*address) : nullptr;
}

uint16_t Plugin::paramKind(int n) const {
    uint16_t kind = 0xFFFF;
    if (void *record = param(n)) std::memcpy(&kind, record, 2);
    return kind;
}

// Points into the plug-in's record, so a write through it changes the plug-in's own parameter
// value. Null means the parameter is absent or neither a choice nor a range; set() dereferences
// the result unchecked and must not be used on such a parameter.
int32_t *Plugin::slot(int n) const {
    void *record = param(n);
    if (!record) return nullptr;
    if (paramKind(n) == OPPARAM_CHOICE) return &static_cast<OpChoiceParam *>(record)->value;
    if (paramKind(n) == OPPARAM_RANGE) return &static_cast<OpRangeParam *>(record)->value;
    return nullptr;
}

Outcome Plugin::run(const Render &render) const {
    Outcome outcome;
    if (!action_) {
        ADD_FAILURE() << "plug-in not loaded";
        return outcome;
    }
    if (render.source0) hostStage(0, toHost(*render.source0));
    if (render.source1) hostStage(1, toHost(*render.source1));
    switch (render.fault) {
    case Fault::GetField0: hostFailGetField(0); break;
    case Fault::GetField1: hostFailGetField(1); break;
    case Fault::AllocImage: hostFailAllocImage(); break;
    default: break;
    }
    hostSetPutFieldResult(render.putResult);

    OpActionRecord record;
    // The pattern goes in before the named fields are assigned, so it survives only in bytes this
    // function does not set. For the flags, 0xFE sets every bit but the lowest before the reduced
    // flag is or-ed in.
    std::memset(&record, render.junk ? 0xA5 : 0, sizeof record);
    record.action = render.action;
    record.flags[0] = static_cast<uint8_t>(render.junk ? 0xFE : 0x00) | (render.reduced ? OPFLAG_REDUCED : 0);
    record.length = render.length;
    record.position = render.position;
    record.scaleDivisor = render.scaleDivisor;
    record.scaleMultiplier = render.scaleMultiplier;

    hostReportViolations(0);
    // Armed right before the render and disarmed right after it, so the counts belong to this one
    // call. Faults other than Buffer pass 0, which counts allocations without failing one.
    allocfaults::arm(render.fault == Fault::Buffer ? render.faultIndex : 0);
    outcome.result = hostRender(action_, &record);
    allocfaults::disarm(outcome.allocations, outcome.leakedAllocations);
    hostReportViolations(1);

    outcome.events.assign(hostEvents(), hostEvents() + hostEventCount());
    outcome.log.assign(hostLogRecords(), hostLogRecords() + hostLogCount());
    for (size_t i = 0; i < hostViolationCount(); ++i) outcome.violations.emplace_back(hostViolation(i));
    // The result image belongs to this function once taken, so it is copied and then destroyed
    // here.
    if (OpImage *result = hostTakeResult()) {
        outcome.picture = fromHost(result);
        hostDestroyImage(result);
    }
    return outcome;
}

bool bufferFaultsAvailable() { return allocfaults::available(); }
size_t heapBytesInUse() { return allocfaults::heapBytesInUse(); }

// ---- Checks ---------------------------------------------------------------------

void expectSuccess(const Outcome &outcome, const std::vector<int32_t> &releases, int32_t handedBack) {
    const std::string trace = describe(outcome.events);
    EXPECT_TRUE(outcome.log.empty()) << "a successful render logs nothing; trace: " << trace;
    EXPECT_TRUE(outcome.violations.empty()) << (outcome.violations.empty() ? "" : outcome.violations[0]);
    EXPECT_EQ(outcome.leakedAllocations, 0) << "work buffers left allocated";
    const std::vector<HostEvent> tail = closing(outcome.events);
    // An ASSERT because the loop below indexes tail by release number. With releases {0} and
    // handedBack 1, the tail must be exactly free(0), put(1).
    ASSERT_EQ(tail.size(), releases.size() + 1) << "trace: " << trace;
    for (size_t i = 0; i < releases.size(); ++i) {
        EXPECT_EQ(tail[i].kind, HOST_FREE_IMAGE) << "trace: " << trace;
        EXPECT_EQ(tail[i].picture, releases[i]) << "release " << i << "; trace: " << trace;
    }
    EXPECT_EQ(tail.back().kind, HOST_PUT_FIELD) << "trace: " << trace;
    EXPECT_EQ(tail.back().picture, handedBack) << "trace: " << trace;
    ASSERT_FALSE(outcome.events.empty());
    // The tail leaves out fetches and allocations, so only the full trace can show one made after
    // the put.
    EXPECT_EQ(outcome.events.back().kind, HOST_PUT_FIELD) << "opPutField is the last call; trace: " << trace;
    EXPECT_TRUE(outcome.picture.has_value());
}

int32_t expectFailure(const Outcome &outcome, const std::string &name, uint32_t logCode,
                      const std::vector<int32_t> &releases) {
    const std::string trace = describe(outcome.events);
    EXPECT_EQ(outcome.result, -1) << "trace: " << trace;
    EXPECT_FALSE(outcome.picture.has_value()) << "a failed render hands nothing back";
    EXPECT_TRUE(outcome.violations.empty()) << (outcome.violations.empty() ? "" : outcome.violations[0]);
    EXPECT_EQ(outcome.leakedAllocations, 0) << "work buffers left allocated";
    const std::vector<HostEvent> tail = closing(outcome.events);
    EXPECT_EQ(tail.size(), releases.size() + 1) << "trace: " << trace;
    // Bounded by both sizes because the count check above lets the function go on. ASSERT macros
    // return void and cannot be used in a function that returns a line number.
    for (size_t i = 0; i < releases.size() && i < tail.size(); ++i) {
        EXPECT_EQ(tail[i].kind, HOST_FREE_IMAGE) << "trace: " << trace;
        EXPECT_EQ(tail[i].picture, releases[i]) << "release " << i << "; trace: " << trace;
    }
    if (outcome.events.empty() || outcome.events.back().kind != HOST_LOG) {
        ADD_FAILURE() << "the log record is the last call; trace: " << trace;
        return 0;
    }
    if (outcome.log.size() != 1) {
        ADD_FAILURE() << "exactly one log record, got " << outcome.log.size();
        return 0;
    }
    const HostLogRecord &entry = outcome.log[0];
    EXPECT_EQ(entry.level, 4);
    EXPECT_STREQ(entry.file, ("src\\" + name).c_str());
    // The code sits in the upper 16 bits: a logCode of 3 must be logged as 0x30000.
    EXPECT_EQ(entry.code, logCode << 16);
    EXPECT_STREQ(entry.text, " ");
    EXPECT_GT(entry.line, 0);
    return entry.line;
}

std::vector<FaultCase> faultRows(const opregistry::Operator &op) {
    std::vector<FaultCase> rows = {{"source 0", Fault::GetField0, 0, {}}};
    // When the second fetch fails the render already holds source 0, so that is what it must
    // release.
    if (!op.isFilter()) rows.push_back({"source 1", Fault::GetField1, 0, {0}});
    const std::vector<int32_t> sources = op.isFilter() ? std::vector<int32_t>{0} : std::vector<int32_t>{0, 1};
    int buffer = 0;
    for (const opregistry::Step &step : op.steps()) {
        // Only buffer steps advance the index, since it counts heap allocations and not steps:
        // buffer, picture, buffer gives fault indices 1, 0 and 2.
        if (step.kind == opregistry::Step::buffer) rows.push_back({step.what, Fault::Buffer, ++buffer, sources});
        else rows.push_back({step.what, Fault::AllocImage, 0, sources});
    }
    return rows;
}

void expectFaultTable(const Plugin &plugin, uint32_t logCode, const Render &base, const std::vector<FaultCase> &rows) {
    std::set<int32_t> lines;
    for (const FaultCase &row : rows) {
        SCOPED_TRACE(plugin.name() + ": " + row.label);
        if (row.fault == Fault::Buffer && !bufferFaultsAvailable()) continue;
        // A fresh copy for each row keeps one row's fault out of the next.
        Render render = base;
        render.fault = row.fault;
        render.faultIndex = row.faultIndex;
        const int32_t line = expectFailure(plugin.run(render), plugin.name(), logCode, row.releases);
        // insert reports false for a line already in the set, which means two failure points share
        // one log call and could not be told apart by line.
        EXPECT_TRUE(lines.insert(line).second) << "line " << line << " is logged by another check too";
    }
}

} // namespace testhost
