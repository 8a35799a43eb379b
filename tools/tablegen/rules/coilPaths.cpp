// The four roll paths of Furl. Each table holds pairs (dx, dy): a lead-in of
// `lead` flat marks, the path of unit steps, a lead-out of `lead` rolled
// marks. The paths are written as runs, count x (dx, dy), in walk order.
// Beside each table: its lead, its step count and its walk length (the
// number of entries a walk takes to get from the first path step to the
// rolled part; for coilPath2 five more than its steps).
#include "../tablegen.h"

#include <string>
#include <vector>

namespace {

// The two marks sit at the very bottom of the int16 range, so they fit the table's type and cannot
// collide with a path step, whose dx and dy are only -1, 0 or 1.
constexpr int32_t coilFlat = -32768;
constexpr int32_t coilRolled = -32767;

// A straight stretch of the path: the step (dx, dy) repeated count times. {6, 1, 0} becomes six
// pairs (1, 0) in the table, moving 6 in x and 0 in y.
struct Run {
    int32_t count, dx, dy;
};

// The step count is not stored, because writeCoil counts it while expanding the runs. walk is
// entered by hand, so a change to the runs needs walk checked against the new sum of their counts.
struct Coil {
    const char *name;
    int32_t lead;
    int32_t walk;
    std::vector<Run> runs;
};

// The counts add up to 19, equal to walk, and the steps sum to (1, 14): the path goes out in x,
// turns, and comes back almost above or below its start.
const Coil coilPathSmall = {"coilPathSmall",
                            320,
                            19,
                            {{2, 1, 0},
                             {1, 1, 1},
                             {1, 1, 0},
                             {2, 1, 1},
                             {1, 0, 1},
                             {1, 1, 1},
                             {4, 0, 1},
                             {1, -1, 1},
                             {1, 0, 1},
                             {2, -1, 1},
                             {1, -1, 0},
                             {1, -1, 1},
                             {1, -1, 0}}};

// 43 steps summing to (1, 20); x reaches 20 before the path turns back.
const Coil coilPath0 = {"coilPath0",
                        1280,
                        43,
                        {{1, 1, 1},
                         {6, 1, 0},
                         {1, 1, 1},
                         {3, 1, 0},
                         {1, 1, 1},
                         {2, 1, 0},
                         {1, 1, 1},
                         {1, 1, 0},
                         {4, 1, 1},
                         {4, 0, 1},
                         {4, -1, 1},
                         {1, -1, 0},
                         {1, -1, 1},
                         {2, -1, 0},
                         {1, -1, 1},
                         {3, -1, 0},
                         {1, -1, 1},
                         {5, -1, 0},
                         {1, -1, 1}}};

// 109 steps summing to (1, 48), with x reaching 50 at its widest.
const Coil coilPath1 = {
    "coilPath1", 1280, 109, {{1, 1, 1},   {11, 1, 0}, {1, 1, 1},  {6, 1, 0},  {1, 1, 1},  {4, 1, 0},  {1, 1, 1},
                             {2, 1, 0},   {1, 1, 1},  {2, 1, 0},  {1, 1, 1},  {2, 1, 0},  {1, 1, 1},  {1, 1, 0},
                             {1, 1, 1},   {1, 1, 0},  {1, 1, 1},  {1, 1, 0},  {1, 1, 1},  {1, 1, 0},  {7, 1, 1},
                             {1, 0, 1},   {1, 1, 1},  {1, 0, 1},  {1, 1, 1},  {6, 0, 1},  {1, -1, 1}, {1, 0, 1},
                             {1, -1, 1},  {1, 0, 1},  {7, -1, 1}, {1, -1, 0}, {1, -1, 1}, {1, -1, 0}, {1, -1, 1},
                             {1, -1, 0},  {1, -1, 1}, {1, -1, 0}, {1, -1, 1}, {2, -1, 0}, {1, -1, 1}, {2, -1, 0},
                             {1, -1, 1},  {2, -1, 0}, {1, -1, 1}, {4, -1, 0}, {1, -1, 1}, {6, -1, 0}, {1, -1, 1},
                             {10, -1, 0}, {1, -1, 1}}};

// The counts add up to 137 while walk is 142, so a walk from the first step ends five pairs into
// the lead-out. That relies on lead being larger than the difference.
const Coil coilPath2 = {
    "coilPath2", 1280, 142, {{1, 1, 1},   {11, 1, 0}, {1, 1, 1},  {7, 1, 0},  {1, 1, 1},  {4, 1, 0},  {1, 1, 1},
                             {4, 1, 0},   {1, 1, 1},  {2, 1, 0},  {1, 1, 1},  {2, 1, 0},  {1, 1, 1},  {2, 1, 0},
                             {1, 1, 1},   {2, 1, 0},  {1, 1, 1},  {1, 1, 0},  {1, 1, 1},  {1, 1, 0},  {1, 1, 1},
                             {1, 1, 0},   {2, 1, 1},  {1, 1, 0},  {7, 1, 1},  {1, 0, 1},  {1, 1, 1},  {1, 0, 1},
                             {1, 1, 1},   {2, 0, 1},  {1, 1, 1},  {6, 0, 1},  {1, -1, 1}, {2, 0, 1},  {1, -1, 1},
                             {1, 0, 1},   {1, -1, 1}, {1, 0, 1},  {7, -1, 1}, {1, -1, 0}, {2, -1, 1}, {1, -1, 0},
                             {2, -1, 1},  {1, -1, 0}, {1, -1, 1}, {1, -1, 0}, {1, -1, 1}, {1, -1, 0}, {1, -1, 1},
                             {2, -1, 0},  {1, -1, 1}, {2, -1, 0}, {1, -1, 1}, {2, -1, 0}, {1, -1, 1}, {2, -1, 0},
                             {1, -1, 1},  {4, -1, 0}, {1, -1, 1}, {4, -1, 0}, {1, -1, 1}, {6, -1, 0}, {1, -1, 1},
                             {10, -1, 0}, {1, -1, 1}}};

// Appends lead-in, steps and lead-out in that order, so the first path step is pair number lead,
// at values 2 * lead and 2 * lead + 1. The table holds 2 * (2 * lead + steps) values: for
// coilPathSmall 2 * (640 + 19) = 1318.
void writeCoil(tablegen::Writer &out, const Coil &coil) {
    std::vector<int32_t> pairs;
    // The mark fills both halves of a pair, so testing either dx or dy is enough to recognise it.
    for (int32_t i = 0; i < coil.lead; ++i) pairs.insert(pairs.end(), {coilFlat, coilFlat});
    int32_t steps = 0;
    // steps advances once per pair, not per run, and so ends as the path's length in pairs.
    for (const Run &run : coil.runs)
        for (int32_t i = 0; i < run.count; ++i, ++steps) pairs.insert(pairs.end(), {run.dx, run.dy});
    for (int32_t i = 0; i < coil.lead; ++i) pairs.insert(pairs.end(), {coilRolled, coilRolled});
    // A std::string is needed here because the suffixes below are joined with +, which two C
    // strings do not support.
    const std::string name = coil.name;
    out.int16Table(name, pairs, "pairs (dx, dy): lead-in of flat marks, the path's steps, lead-out of rolled marks");
    out.constant(name + "Lead", coil.lead, "marks before and after the path");
    out.constant(name + "Steps", steps);
    out.constant(name + "Walk", coil.walk, "entries from the first path step to the rolled part");
}

} // namespace

// One rule emits all four tables with their constants, so both marks are defined once, ahead of
// the tables that use them.
TABLE_RULE(coilPaths) {
    out.constant("COIL_FLAT", coilFlat, "mark of a column still lying flat");
    out.constant("COIL_ROLLED", coilRolled, "mark of a column on the rolled part");
    // Looping over pointers avoids copying each Coil along with its vector of runs.
    for (const Coil *coil : {&coilPathSmall, &coilPath0, &coilPath1, &coilPath2}) writeCoil(out, *coil);
}
