// A plug-in's descriptor made from its row of the operator registry at
// compile time: the identification string, the log site, the parameter
// records (whose values the host writes) and the tag list GetOperatorInfo
// returns. A plug-in's source names its row and keeps only its render:
//
//     using Descriptor = op::Descriptor<op::rowOf("Tint")>;
//     OpRangeParam &fixedAngle = Descriptor::range<0>();
//     OP_EXPORT OperatorInfo *GetOperatorInfo(void) { return Descriptor::info(); }
//
// Everything here is constant data with no code run at load time: the
// records and the tag list are initialised from constants and addresses.
#ifndef OP_DESCRIPTOR_H
#define OP_DESCRIPTOR_H

#include "op_frame.h"
#include "op_registry.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace op {

// The index of the row of the operator `name`; a name the registry does not
// hold fails to compile.
consteval size_t rowOf(std::string_view name) {
    for (size_t i = 0; i < std::size(opregistry::operators); ++i)
        if (opregistry::operators[i].name == name) return i;
    throw "the operator registry has no row of this name";
}

// A parameter's record as a tag points to it: a choice's or a range's.
union ParamRecord {
    OpChoiceParam choice;
    OpRangeParam range;
};

namespace descriptor {

constexpr size_t length(const char *text) { return std::string_view(text).size(); }

// "$Id: ZTP_<name>,v 1.0 <date> 00:00:00 operators $" and "src\<name>",
// each with its NUL.
constexpr const char identHead[] = "$Id: ZTP_", identMiddle[] = ",v 1.0 ", identTail[] = " 00:00:00 operators $";
constexpr const char logHead[] = "src\\";

template <size_t N>
constexpr std::array<char, N> joined(std::initializer_list<const char *> parts) {
    std::array<char, N> text{};
    size_t at = 0;
    for (const char *part : parts)
        for (const char *c = part; *c; ++c) text[at++] = *c;
    text[at] = 0;
    return text;
}

// Up to eight entries and the 0 word that ends them.
using EntryWords = std::array<uint32_t, 9>;

constexpr EntryWords entryWords(const opregistry::Param &param) {
    EntryWords words{};
    size_t n = 0;
    for (const opregistry::Entry &entry : param.entries()) words[n++] = entry.id;
    return words;
}

constexpr ParamRecord record(const opregistry::Param &param, const uint32_t *entries) {
    if (param.kind == OPPARAM_CHOICE)
        return ParamRecord{.choice = {.kind = OPPARAM_CHOICE,
                                      .labelId = param.labelId,
                                      .entryKind = param.entryKind,
                                      .entries = entries,
                                      .value = param.defaultValue}};
    ParamRecord r{};
    r.range = {.kind = OPPARAM_RANGE,
               .labelId = param.labelId,
               .reserved0 = 0,
               .secondId = param.secondId(),
               .reserved1 = 0,
               .min = param.min,
               .max = param.max,
               .value = param.defaultValue};
    return r;
}

} // namespace descriptor

template <size_t Row, class Params = std::make_index_sequence<opregistry::operators[Row].params().size()>>
class Descriptor;

template <size_t Row, size_t... I>
class Descriptor<Row, std::index_sequence<I...>> {
public:
    static constexpr const opregistry::Operator &row = opregistry::operators[Row];
    static constexpr size_t paramCount = sizeof...(I);

    static constexpr size_t identSize = descriptor::length(descriptor::identHead) + descriptor::length(row.name) +
                                        descriptor::length(descriptor::identMiddle) + descriptor::length(row.date) +
                                        descriptor::length(descriptor::identTail) + 1;
    static constexpr size_t logFileSize = descriptor::length(descriptor::logHead) + descriptor::length(row.name) + 1;
    // The identification string and the log's source name.
    static constexpr std::array<char, identSize> ident = descriptor::joined<identSize>(
        {descriptor::identHead, row.name, descriptor::identMiddle, row.date, descriptor::identTail});
    static constexpr std::array<char, logFileSize> logFile =
        descriptor::joined<logFileSize>({descriptor::logHead, row.name});
    // Where the plug-in's log records come from.
    static constexpr LogSite logSite = {logFile.data(), row.logCode};

    // Parameter I's record, which the host writes the value into: a range's
    // or a choice's, as the row says (the other fails to compile).
    template <size_t K>
    static constexpr OpRangeParam &range() {
        static_assert(row.params()[K].kind == OPPARAM_RANGE, "the row's parameter is a choice");
        return records[K].range;
    }
    template <size_t K>
    static constexpr OpChoiceParam &choice() {
        static_assert(row.params()[K].kind == OPPARAM_CHOICE, "the row's parameter is a range");
        return records[K].choice;
    }

    // What GetOperatorInfo returns.
    static OperatorInfo *info() { return tags.tags; }

private:
    static constexpr std::array<descriptor::EntryWords, paramCount> entries = {
        descriptor::entryWords(row.params()[I])...};
    static inline ParamRecord records[paramCount == 0 ? 1 : paramCount] = {
        descriptor::record(row.params()[I], entries[I].data())...};
    static inline TagList<static_cast<int>(paramCount)> tags = {{
                                                                    {OPTAG_00, 0},
                                                                    {OPTAG_KIND, row.kind},
                                                                    {OPTAG_ACTION, OP_ADDRESS(&OperatorAction)},
                                                                    {OPTAG_IDENT, OP_ADDRESS(ident.data())},
                                                                    {OPTAG_LAYOUT, row.layout},
                                                                    {OPTAG_PARAM1 + I, OP_ADDRESS(&records[I])}...,
                                                                },
                                                                OPTAG_END};
};

} // namespace op

#endif // OP_DESCRIPTOR_H
