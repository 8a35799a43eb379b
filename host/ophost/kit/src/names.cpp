// Names are single words (or words joined by '-') so that they can be typed
// as `--set name=entry`; no entry name is a number, so a choice value is
// never ambiguous between an entry's name and its index.
#include "opkit/names.h"

namespace opkit {
namespace {

constexpr NamedId strings[] = {
    // Furl
    {401, "coilSize"},
    {402, "small"},
    {403, "medium"},
    {404, "large"},
    // Squeeze
    {701, "squeezeDirection"},
    // Twinkle
    {901, "brightnessThreshold"},
    {902, "percent of full-scale luma a pixel needs to glint"},
    // Tint
    {1101, "angle"},
    {1102, "fixed turn in degrees"},
    {1103, "mode"},
    {1104, "fixed"},
    {1105, "animated"},
    // Cascade
    {1301, "cascadeMode"},
    {1302, "rise"},
    {1303, "fall"},
    // Smear
    {1401, "smearAngle"},
    {1402, "direction in degrees: 0 down, 90 left, 180 up, 270 right"},
    {1403, "smearLength"},
    {1404, "length of the smear; every 4 add a sample"},
    // Border
    {1501, "direction"},
    {1510, "intensity"},
    {1511, "percent of the full lightening"},
    {1512, "width"},
    {1513, "percent of the area's height"},
    {1514, "profile"},
    {1515, "linear"},
    {1516, "cosine"},
    {1517, "inverse-sine"},
    {1518, "flat"},
    // Masonry
    {1601, "tilesAcross"},
    {1602, "tiles across the area"},
    {1603, "tilesDown"},
    {1604, "tiles down the area"},
};

constexpr NamedId symbols[] = {
    // Light directions, clockwise from the top.
    {1, "top"},
    {2, "top-right"},
    {3, "right"},
    {4, "bottom-right"},
    {5, "bottom"},
    {6, "bottom-left"},
    {7, "left"},
    {8, "top-left"},
    // Axes.
    {9, "vertical"},
    {10, "horizontal"},
};

const char *find(std::span<const NamedId> table, uint32_t id) {
    for (const NamedId &entry : table)
        if (entry.id == id) return entry.text;
    return nullptr;
}

} // namespace

std::span<const NamedId> stringTable() { return strings; }
std::span<const NamedId> symbolTable() { return symbols; }
const char *stringText(uint32_t id) { return find(strings, id); }
const char *symbolText(uint32_t symbol) { return find(symbols, symbol); }

} // namespace opkit
