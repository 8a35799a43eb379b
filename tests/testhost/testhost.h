// The test host: loads a plug-in from the build's ops/ folder, reads its
// descriptor, writes its value slots and runs renders through the host
// libraries, recording every host call, log record and heap allocation of
// the render so a test can hold them against what the operator must do.
#ifndef TESTHOST_H
#define TESTHOST_H

#include "host_api.h"
#include "op_registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testhost {

// A picture held by the test, independent of the host libraries.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t layout = OPLAYOUT_PACKED;
    int32_t areaX = 0, areaY = 0, areaWidth = 0, areaHeight = 0;
    std::vector<uint8_t> bytes;

    // Packed, every pixel `fill`, area the whole picture.
    static Picture packed(int32_t width, int32_t height, uint32_t fill = OP_BLACK);
    // Planar 4:2:2, luma plane `luma`, chroma plane `chroma`.
    static Picture planar(int32_t width, int32_t height, uint8_t luma = 16, uint8_t chroma = 128);
    // Packed with pseudo-random bytes from `salt` (the same salt, the same picture).
    static Picture noise(int32_t width, int32_t height, uint32_t salt);

    Picture &area(int32_t x, int32_t y, int32_t w, int32_t h);
    uint32_t pixel(int32_t x, int32_t y) const;
    void setPixel(int32_t x, int32_t y, uint32_t value);
    uint8_t byte(int32_t x, int32_t y, int32_t index) const {
        return bytes[(static_cast<size_t>(y) * width + x) * 4 + index];
    }
    uint8_t luma(int32_t x, int32_t y) const { return byte(x, y, 3); }

    // Planar pictures: the luma byte of pixel (x, y), and the Cb and Cr bytes
    // its pixel pair shares (groups of 16 pixels, 8 Cb bytes then 8 Cr).
    size_t planarLumaIndex(int32_t x, int32_t y) const { return static_cast<size_t>(y) * width + x; }
    size_t planarCbIndex(int32_t x, int32_t y) const {
        return static_cast<size_t>(width) * height + static_cast<size_t>(y) * width + x / 16 * 16 + x % 16 / 2;
    }
    size_t planarCrIndex(int32_t x, int32_t y) const { return planarCbIndex(x, y) + 8; }
    bool operator==(const Picture &other) const = default;
};

// A packed pixel from its bytes.
constexpr uint32_t pack(uint8_t key, uint8_t c1, uint8_t c2, uint8_t luma) {
    return static_cast<uint32_t>(key) | static_cast<uint32_t>(c1) << 8 | static_cast<uint32_t>(c2) << 16 |
           static_cast<uint32_t>(luma) << 24;
}

// What a test can make fail in a render.
enum class Fault {
    None,
    GetField0,  // opGetField for source 0 returns null
    GetField1,  // opGetField for source 1 returns null
    AllocImage, // opAllocImage returns null
    Buffer,     // the render's n-th own heap allocation (Render::faultIndex, from 1) fails
};

struct Render {
    uint16_t action = OPACT_RENDER;
    uint32_t position = 0;
    uint32_t length = 1;
    bool reduced = false;
    int16_t scaleMultiplier = 1;
    int16_t scaleDivisor = 1;
    std::optional<Picture> source0, source1;
    Fault fault = Fault::None;
    int faultIndex = 1;
    int32_t putResult = 0;
    bool junk = false; // fill the reserved bytes and the unread flag bits with junk
};

struct Outcome {
    int32_t result = 0;
    std::optional<Picture> picture; // the picture handed back, if any
    std::vector<HostEvent> events;
    std::vector<HostLogRecord> log;
    std::vector<std::string> violations;
    int allocations = 0;       // heap allocations made by the plug-in's own code
    int leakedAllocations = 0; // of those, not freed when the render returned
};

class Plugin {
public:
    explicit Plugin(const std::string &name); // see pluginPath; fails the test if it cannot load
    ~Plugin();
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    const std::string &name() const { return name_; }
    bool loaded() const { return handle_ != nullptr; }
    OperatorInfo *info() const { return info_; }
    OpGetOperatorInfoFn getInfo() const { return getInfo_; }
    OpOperatorActionFn action() const { return action_; }

    // The walked tag list, end word excluded.
    const std::vector<const OpTag *> &tags() const { return tags_; }
    // The value of the first entry with `tag`, or nullopt.
    std::optional<uintptr_t> value(uint32_t tag) const;
    bool isFilter() const { return value(OPTAG_KIND) == OPKIND_FILTER; }
    int32_t layout() const { return static_cast<int32_t>(value(OPTAG_LAYOUT).value_or(0)); }
    std::string ident() const;
    int paramCount() const { return static_cast<int>(tags_.size()) - 5; }
    // Parameter n (1-based): its record, the kind word, its value slot.
    void *param(int n) const;
    uint16_t paramKind(int n) const;
    int32_t *slot(int n) const;
    void set(int n, int32_t value) { *slot(n) = value; }

    Outcome run(const Render &render) const;

private:
    std::string name_;
    void *handle_ = nullptr;
    OperatorInfo *info_ = nullptr;
    OpGetOperatorInfoFn getInfo_ = nullptr;
    OpOperatorActionFn action_ = nullptr;
    std::vector<const OpTag *> tags_;
    std::vector<int32_t> defaults_; // restored when the test lets go
};

// The library of plug-in `name` in the build's ops folder; a name with a
// slash is taken as the library's path.
std::string pluginPath(const std::string &name);
// The plug-ins this build made, in the order the project lists them.
std::vector<std::string> builtPlugins();

// Whether this build can fail the plug-in's own allocations (not under the
// address sanitizer, which owns malloc).
bool bufferFaultsAvailable();

// Bytes in live heap blocks of the whole test process.
size_t heapBytesInUse();

// ---- Checks on an outcome --------------------------------------------------

// A successful render: no log record, no breach, no leak; the pictures
// released in `releases` order right before the one opPutField of picture
// `handedBack`, which is the last host call; `result` is opPutField's.
void expectSuccess(const Outcome &outcome, const std::vector<int32_t> &releases, int32_t handedBack);

// A failed render: -1, no opPutField, the pictures released in `releases`
// order, then exactly one log record (level 4, "src\<name>", code << 16,
// text " ") as the last host call; no breach, no leak. Returns the record's
// source line (0 if there is none).
int32_t expectFailure(const Outcome &outcome, const std::string &name, uint32_t logCode,
                      const std::vector<int32_t> &releases);

// One row of a plug-in's failure table: what to fail and what the render
// must then release, in order.
struct FaultCase {
    std::string label;
    Fault fault;
    int faultIndex;
    std::vector<int32_t> releases;
};

// Every failure point of a render of `op` as its registry row lists them:
// the fetch of each source, then each step (a work buffer or the new
// picture), with the sources the render holds by then.
std::vector<FaultCase> faultRows(const opregistry::Operator &op);

// Runs `base` once per row with that row's fault, checks each failure with
// expectFailure, and checks that every failure check logs its own source
// line. Buffer rows are skipped where bufferFaultsAvailable() is false.
void expectFaultTable(const Plugin &plugin, uint32_t logCode, const Render &base, const std::vector<FaultCase> &rows);

// Test-name printers for parameterised tables: a case's `label` member, or
// the parameter itself when it is a string.
struct ByLabel {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case> &param) const {
        return std::string(param.param.label);
    }
};
struct ByName {
    std::string operator()(const testing::TestParamInfo<std::string> &param) const { return param.param; }
};

} // namespace testhost

#endif
