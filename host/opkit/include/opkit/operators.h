// Loading operator plug-ins and reading their descriptors into host terms:
// kind, layout, identification and named parameters with their ranges or
// entries. Values reach a plug-in's value slots only through set(), which
// refuses anything outside the descriptor's range or entries.
#ifndef OPKIT_OPERATORS_H
#define OPKIT_OPERATORS_H

#include "op_abi.h"

#include <memory>
#include <string>
#include <vector>

namespace opkit {

struct Param {
    int number = 0; // 1-based, in tag order
    uint16_t kind = OPPARAM_RANGE;
    uint16_t labelId = 0;
    uint32_t secondId = 0; // ranges
    std::string name;      // from the string table, or "param<number>"
    // What the parameter means: a range's second identifier's text, a
    // choice's purpose from the operator registry; empty when neither is known.
    std::string description;
    int32_t min = 0, max = 0; // ranges
    uint32_t entryKind = 0;   // choices: OPENTRIES_STRINGS or OPENTRIES_SYMBOLS
    std::vector<uint32_t> entries;
    std::vector<std::string> entryNames;
    int32_t defaultValue = 0;
    int32_t *slot = nullptr;

    bool isChoice() const { return kind == OPPARAM_CHOICE; }
    int32_t lowest() const { return isChoice() ? 0 : min; }
    int32_t highest() const { return isChoice() ? static_cast<int32_t>(entries.size()) - 1 : max; }
    // "90", or "animated (1)" for a choice.
    std::string valueText(int32_t value) const;
    // "1..360", or "fixed (0), animated (1)".
    std::string allowedText() const;
};

class Operator {
public:
    // Loads the plug-in at `path` and reads its descriptor; throws Error
    // when it cannot be loaded or its descriptor is unusable.
    // `name`: the operator's name when the file's name is not it (a private
    // copy loaded from /proc/self/fd/N); empty: the file's name.
    static std::unique_ptr<Operator> load(const std::string &path, const std::string &name = "");
    // The same for an operator linked into the program (the browser build
    // links every plug-in into one module): its two entry points. Throws
    // Error as load() does.
    static std::unique_ptr<Operator> fromEntries(const std::string &name, OpGetOperatorInfoFn getInfo,
                                                 OpOperatorActionFn action);
    ~Operator();
    Operator(const Operator &) = delete;
    Operator &operator=(const Operator &) = delete;

    const std::string &name() const { return name_; }
    const std::string &path() const { return path_; }
    const std::string &ident() const { return ident_; }
    // What it does in one line, from the operator registry; empty for an
    // operator the registry does not know.
    const std::string &description() const { return description_; }
    bool isFilter() const { return filter_; }
    int32_t layout() const { return layout_; }
    const char *kindText() const { return filter_ ? "filter" : "transition"; }
    const char *layoutText() const { return layout_ == OPLAYOUT_PLANAR ? "planar" : "packed"; }
    const std::vector<Param> &params() const { return params_; }
    OpOperatorActionFn action() const { return action_; }

    // The parameter named by its number (1-based), its name or the frei0r
    // modules' spelling of it (opregistry::frei0rName), any case; throws
    // Error.
    const Param &param(const std::string &key) const;
    // An integer within the range, or a choice's index or entry name;
    // throws Error naming the allowed values.
    int32_t parseValue(const Param &param, const std::string &text) const;
    // Writes a value slot; call only while no render runs.
    void set(const Param &param, int32_t value) const;
    // Every slot back to its load-time default.
    void resetValues() const;

private:
    Operator() = default;
    static void describe(Operator &op);
    std::string name_, path_, ident_, description_;
    void *handle_ = nullptr;
    bool filter_ = true;
    int32_t layout_ = OPLAYOUT_PACKED;
    std::vector<Param> params_;
    OpOperatorActionFn action_ = nullptr;
};

// The plug-in files (*.so) in `dir`, sorted by name; throws if the folder
// cannot be read.
std::vector<std::string> pluginFiles(const std::string &dir);

// Every plug-in in `dir` that loads, filters first, then transitions, each
// group by name; `problems` receives one line per file that does not load.
std::vector<std::unique_ptr<Operator>> loadOperators(const std::string &dir, std::vector<std::string> &problems);

} // namespace opkit

#endif
