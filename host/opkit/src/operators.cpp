// Reads a descriptor tag by tag up to its end word, never past it, and
// turns its parameter records into named parameters.
#include "opkit/operators.h"

#include "opkit/frame.h"
#include "opkit/names.h"
#include "op_registry.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>

namespace opkit {
namespace {

// Bounds on what a sound descriptor can hold: five fixed entries, four
// parameters, the end word; a few dozen entries in a choice.
constexpr int maxTags = 32;
constexpr int maxEntries = 256;
// Caps how far the ident text is scanned, so a string without a terminator yields at most this
// many characters.
constexpr size_t maxIdent = 512;

// "ops/blur.so" gives "blur". The length test leaves a file named just ".so" as it is, so the
// result does not become empty.
std::string baseName(const std::string &path) {
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) name.resize(name.size() - 3);
    return name;
}

// Decimal digits with an optional sign; the whole text must match, so "3x" fails and `value` is
// left untouched. Twelve characters at most keep the sum far inside 64 bits, so the loop needs no
// overflow check. Callers compare the result with their own bounds before narrowing it.
bool parseInt(const std::string &text, int64_t &value) {
    if (text.empty() || text.size() > 12) return false;
    size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i == text.size()) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    value = text[0] == '-' ? -v : v;
    return true;
}

bool sameName(const std::string &a, const std::string &b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

} // namespace

// The registry's words for an operator it knows: what it does, and what each
// choice decides (a descriptor names only a choice's entries).
void Operator::describe(Operator &op) {
    // An operator the registry does not know keeps what its descriptor gave it.
    const opregistry::Operator *row = opregistry::find(op.name_);
    if (!row) return;
    if (row->description) op.description_ = row->description;
    // Entries are matched by label id, not by position. Ranges are passed over: their description
    // comes from the record's second id in fromEntries.
    for (Param &param : op.params_)
        if (param.isChoice())
            for (const opregistry::Param &known : row->params())
                if (known.labelId == param.labelId && known.meaning) param.description = known.meaning;
}

// Entry 2 named "Left" reads "Left (2)". A value outside the entries falls back to the bare
// number, so this can be called on unchecked values.
std::string Param::valueText(int32_t value) const {
    if (isChoice() && value >= 0 && value < static_cast<int32_t>(entryNames.size()))
        return entryNames[static_cast<size_t>(value)] + " (" + std::to_string(value) + ")";
    return std::to_string(value);
}

std::string Param::allowedText() const {
    if (!isChoice()) return std::to_string(min) + ".." + std::to_string(max);
    std::string text;
    for (size_t i = 0; i < entryNames.size(); ++i) text += (i ? ", " : "") + valueText(static_cast<int32_t>(i));
    return text;
}

std::unique_ptr<Operator> Operator::load(const std::string &path, const std::string &name) {
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a later call.
    // RTLD_LOCAL keeps the plug-in's symbols, which have the same names in each one, out of the
    // lookups of libraries loaded after it.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its message when called, so it is read once and kept.
        const char *reason = dlerror();
        throw Error("cannot load " + path + ": " + (reason ? reason : "unknown reason"));
    }
    // A missing symbol gives null here; fromEntries refuses it, and the handler below then closes
    // the library.
    auto getInfo = reinterpret_cast<OpGetOperatorInfoFn>(dlsym(handle, "GetOperatorInfo"));
    auto action = reinterpret_cast<OpOperatorActionFn>(dlsym(handle, "OperatorAction"));
    std::unique_ptr<Operator> op;
    try {
        op = fromEntries(name.empty() ? baseName(path) : name, getInfo, action);
    } catch (...) {
        // The operator has not been given the handle yet, so its destructor cannot close the
        // library; this does.
        dlclose(handle);
        throw;
    }
    // From here on the operator owns the library and closes it when destroyed.
    op->path_ = path;
    op->handle_ = handle;
    return op;
}

// Builds an operator from the two entry points alone, without touching a library handle, and
// throws Error at the first thing in the descriptor it cannot use.
std::unique_ptr<Operator> Operator::fromEntries(const std::string &name, OpGetOperatorInfoFn getInfo,
                                                OpOperatorActionFn action) {
    std::unique_ptr<Operator> op(new Operator);
    op->name_ = name;
    op->action_ = action;
    const std::string bad = op->name_ + " has an unusable descriptor: ";
    if (!getInfo || !op->action_)
        throw Error(op->name_ + " is not an operator plug-in (no GetOperatorInfo or OperatorAction)");
    const OpTag *tag = getInfo();
    if (!tag) throw Error(bad + "GetOperatorInfo returned null");

    bool haveKind = false, haveLayout = false;
    int count = 0;
    // Read each entry's tag word first: the end word has no value after it.
    for (; *reinterpret_cast<const uint32_t *>(tag) != OPTAG_END; ++tag) {
        if (++count > maxTags) throw Error(bad + "no end word");
        // Depending on the tag, this is a plain number or the address of a text or record.
        const uintptr_t value = tag->value;
        switch (tag->tag) {
        case OPTAG_KIND:
            if (value != OPKIND_FILTER && value != OPKIND_TRANSITION)
                throw Error(bad + "kind " + std::to_string(value));
            op->filter_ = value == OPKIND_FILTER;
            haveKind = true;
            break;
        case OPTAG_LAYOUT:
            if (value != OPLAYOUT_PACKED && value != OPLAYOUT_PLANAR)
                throw Error(bad + "layout " + std::to_string(value));
            op->layout_ = static_cast<int32_t>(value);
            haveLayout = true;
            break;
        case OPTAG_IDENT:
            if (value) {
                const auto *text = reinterpret_cast<const char *>(value);
                op->ident_.assign(text, strnlen(text, maxIdent));
            }
            break;
        case OPTAG_PARAM1:
        case OPTAG_PARAM2:
        case OPTAG_PARAM3:
        case OPTAG_PARAM4: {
            const int number = static_cast<int>(tag->tag - OPTAG_PARAM1) + 1;
            // Parameters must come as 1, 2, 3, 4 without gap or repeat: PARAM3 straight after
            // PARAM1 has number 3 where 2 is expected, and is refused. This is what lets param()
            // find number n at index n - 1.
            if (number != static_cast<int>(op->params_.size()) + 1) throw Error(bad + "parameters out of order");
            if (!value) throw Error(bad + "parameter " + std::to_string(number) + " has no record");
            Param param;
            param.number = number;
            // Both record types begin with a 16-bit kind, so it is read before choosing which of
            // them the address points to.
            param.kind = *reinterpret_cast<const uint16_t *>(value);
            if (param.kind == OPPARAM_CHOICE) {
                auto *record = reinterpret_cast<OpChoiceParam *>(value);
                param.labelId = record->labelId;
                param.entryKind = record->entryKind;
                // The slot points into the plug-in's own record, so a value stored through it is
                // what the plug-in sees. It is valid only while the library stays loaded.
                param.slot = &record->value;
                // A zero id ends the list. A null list counts as empty and is refused below.
                for (const uint32_t *entry = record->entries; entry && *entry; ++entry) {
                    if (param.entries.size() >= static_cast<size_t>(maxEntries))
                        throw Error(bad + "endless entry list");
                    param.entries.push_back(*entry);
                }
                if (param.entries.empty()) throw Error(bad + "a choice without entries");
                // Each entry gets a name, made from its id if it has no text, such as "string-70".
                // The names thus stay in step with the entries, and an index into them is the
                // parameter's value.
                for (uint32_t entry : param.entries) {
                    const bool symbol = param.entryKind == OPENTRIES_SYMBOLS;
                    const char *text = symbol ? symbolText(entry) : stringText(entry);
                    param.entryNames.push_back(text ? text : (symbol ? "symbol-" : "string-") + std::to_string(entry));
                }
            } else if (param.kind == OPPARAM_RANGE) {
                auto *record = reinterpret_cast<OpRangeParam *>(value);
                param.labelId = record->labelId;
                param.secondId = record->secondId;
                param.min = record->min;
                param.max = record->max;
                param.slot = &record->value;
                if (param.min > param.max)
                    throw Error(bad + "parameter " + std::to_string(number) + " has min above max");
                if (const char *text = stringText(param.secondId)) param.description = text;
            } else {
                throw Error(bad + "parameter " + std::to_string(number) + " of kind " + std::to_string(param.kind));
            }
            // The record's value at load time serves as the default, so it must be read before
            // anything calls set(). resetValues() writes it back.
            param.defaultValue = *param.slot;
            if (param.defaultValue < param.lowest() || param.defaultValue > param.highest())
                throw Error(bad + "parameter " + std::to_string(number) + " defaults outside its values");
            const char *label = stringText(param.labelId);
            param.name = label ? label : "param" + std::to_string(number);
            op->params_.push_back(std::move(param));
            break;
        }
        default: break; // OPTAG_00, OPTAG_ACTION and tags of no meaning to a host
        }
    }
    if (!haveKind || !haveLayout) throw Error(bad + "no kind or no layout");
    // Needs the complete parameter list, since it fills in descriptions by label id.
    describe(*op);
    // Names must tell parameters apart; a clash falls back to the number.
    for (Param &param : op->params_)
        for (const Param &other : op->params_)
            if (&other != &param && other.number < param.number && sameName(other.name, param.name))
                param.name = "param" + std::to_string(param.number);
    return op;
}

// Closing the library may unmap the records and code, so no copy of a Param may be used through
// its slot after this.
Operator::~Operator() {
    if (handle_) dlclose(handle_);
}

// The key is a number from 1, or a name in any case, either as shown or in its frei0r form. "2"
// gives params_[1]. A key that parses as a number is not tried as a name, so "9" on a
// two-parameter operator goes straight to the error, which lists what there is. The reference
// returned points into this operator.
const Param &Operator::param(const std::string &key) const {
    int64_t number = 0;
    if (parseInt(key, number)) {
        if (number >= 1 && number <= static_cast<int64_t>(params_.size()))
            return params_[static_cast<size_t>(number - 1)];
    } else {
        for (const Param &p : params_)
            if (sameName(p.name, key) || sameName(opregistry::frei0rName(p.name), key)) return p;
    }
    std::string known;
    for (const Param &p : params_) known += (known.empty() ? "" : ", ") + std::to_string(p.number) + " " + p.name;
    if (known.empty()) throw Error(name_ + " has no parameters");
    throw Error(name_ + " has no parameter '" + key + "' (it has " + known + ")");
}

// Numbers are tried first: for a choice "1" means the entry at index 1, even if another entry is
// named "1". Other text is matched against entry names, ignoring case, and the first match wins.
int32_t Operator::parseValue(const Param &param, const std::string &text) const {
    int64_t value = 0;
    if (parseInt(text, value)) {
        if (value >= param.lowest() && value <= param.highest()) return static_cast<int32_t>(value);
    } else if (param.isChoice()) {
        for (size_t i = 0; i < param.entryNames.size(); ++i)
            if (sameName(param.entryNames[i], text)) return static_cast<int32_t>(i);
    }
    throw Error(name_ + " " + param.name + " takes " + (param.isChoice() ? "one of " : "") + param.allowedText() +
                ", not '" + text + "'");
}

// Const because it changes the plug-in's record, not this object. The range is checked here too,
// as a caller may pass a value that did not come from parseValue().
void Operator::set(const Param &param, int32_t value) const {
    if (value < param.lowest() || value > param.highest())
        throw Error(name_ + " " + param.name + " takes " + param.allowedText() + ", not " + std::to_string(value));
    *param.slot = value;
}

void Operator::resetValues() const {
    for (const Param &param : params_) *param.slot = param.defaultValue;
}

std::vector<std::string> pluginFiles(const std::string &dir) {
    DIR *folder = opendir(dir.c_str());
    if (!folder) throw Error("cannot read the ops folder " + dir + ": " + std::strerror(errno));
    std::vector<std::string> files;
    while (const dirent *entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.size() > 3 && name[0] != '.' && name.compare(name.size() - 3, 3, ".so") == 0)
            files.push_back(dir + "/" + name);
    }
    closedir(folder);
    // readdir returns entries in no particular order; sorting makes the load order repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

// A plug-in that fails to load adds its message to `problems` and the rest still load. An
// unreadable folder is different: pluginFiles() throws outside the try, and the error reaches the
// caller.
std::vector<std::unique_ptr<Operator>> loadOperators(const std::string &dir, std::vector<std::string> &problems) {
    std::vector<std::unique_ptr<Operator>> operators;
    for (const std::string &file : pluginFiles(dir)) {
        try {
            operators.push_back(Operator::load(file));
        } catch (const Error &error) {
            problems.emplace_back(error.what());
        }
    }
    // Filters come first, then transitions; the stable sort keeps path order within each group.
    std::stable_sort(operators.begin(), operators.end(),
                     [](const auto &a, const auto &b) { return a->isFilter() > b->isFilter(); });
    return operators;
}

} // namespace opkit
