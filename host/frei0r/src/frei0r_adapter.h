// What the build sets for each frei0r module: the operator it serves.
#ifndef OPS_FREI0R_ADAPTER_H
#define OPS_FREI0R_ADAPTER_H

// The operator's name, as its library is named (Tint for Tint.so).
extern "C" const char opsFrei0rOperatorName[];

#endif
