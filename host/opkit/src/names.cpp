// The string table, built from the operator registry: each parameter's label
// and (for a range) its second identifier's text, each string entry's name,
// and each symbol's name. Names are single words (or words joined by '-') so
// that they can be typed as `--set name=entry`; no entry name is a number,
// so a choice value is never ambiguous between an entry's name and its index.
#include "opkit/names.h"

#include "op_registry.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace opkit {
namespace {

struct NamedId {
    uint32_t id;
    const char *text;
};

constexpr bool symbols(const opregistry::Param &param) {
    return param.kind == OPPARAM_CHOICE && param.entryKind == OPENTRIES_SYMBOLS;
}

// Calls add(id, text) for every identifier (symbol numbers when `wantSymbols`)
// the registry names, in registry order.
template <class Add>
constexpr void eachName(bool wantSymbols, Add add) {
    for (const opregistry::Operator &op : opregistry::operators)
        for (const opregistry::Param &param : op.params()) {
            if (!wantSymbols) {
                add(param.labelId, param.name);
                if (param.kind == OPPARAM_RANGE) add(param.secondId(), param.meaning);
            }
            if (param.kind == OPPARAM_CHOICE && symbols(param) == wantSymbols)
                for (const opregistry::Entry &entry : param.entries()) add(entry.id, entry.name);
        }
}

constexpr bool same(const char *a, const char *b) { return std::string_view(a) == std::string_view(b); }

template <bool wantSymbols>
constexpr size_t occurrences() {
    size_t count = 0;
    eachName(wantSymbols, [&](uint32_t, const char *) { ++count; });
    return count;
}

// Every (identifier, text) pair in registry order, repeats included.
template <bool wantSymbols>
constexpr auto allNames() {
    std::array<NamedId, occurrences<wantSymbols>()> all{};
    size_t n = 0;
    eachName(wantSymbols, [&](uint32_t id, const char *text) { all[n++] = NamedId{id, text}; });
    return all;
}

// How many distinct identifiers there are. One that two operators share (a
// symbol such as an axis) must carry the same text in both; two texts for
// one identifier stop the build (a throw is no constant expression).
template <bool wantSymbols>
constexpr size_t distinctCount() {
    constexpr auto all = allNames<wantSymbols>();
    size_t count = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        bool first = true;
        for (size_t j = 0; j < i; ++j)
            if (all[j].id == all[i].id) {
                if (!same(all[j].text, all[i].text)) throw "one identifier with two texts";
                first = false;
            }
        count += first;
    }
    return count;
}

// The distinct identifiers, each with its text, in registry order.
template <bool wantSymbols>
constexpr auto tableOf() {
    constexpr auto all = allNames<wantSymbols>();
    std::array<NamedId, distinctCount<wantSymbols>()> table{};
    size_t n = 0;
    for (const NamedId &entry : all) {
        bool seen = false;
        for (size_t i = 0; i < n; ++i) seen = seen || table[i].id == entry.id;
        if (!seen) table[n++] = entry;
    }
    return table;
}

constexpr auto strings = tableOf<false>();
constexpr auto symbolNames = tableOf<true>();

const char *find(std::span<const NamedId> table, uint32_t id) {
    for (const NamedId &entry : table)
        if (entry.id == id) return entry.text;
    return nullptr;
}

} // namespace

const char *stringText(uint32_t id) { return find(strings, id); }
const char *symbolText(uint32_t symbol) { return find(symbolNames, symbol); }

std::string escapeMarkup(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace opkit
