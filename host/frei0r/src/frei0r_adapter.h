// What the build sets for each frei0r module: the operator it serves.
#ifndef OPS_FREI0R_ADAPTER_H
#define OPS_FREI0R_ADAPTER_H

// The operator's name, as its library is named (Tint for Tint.so).
extern "C" const char opsFrei0rOperatorName[];
// Whether a filter's results depend on its place in the run, so that its
// module offers progress (transitions always do).
extern "C" const bool opsFrei0rReadsRun;

#endif
