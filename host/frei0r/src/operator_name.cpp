// The one part of a frei0r module that differs between operators, compiled
// per module with OPS_FREI0R_OPERATOR set by the build.
#include "frei0r_adapter.h"

extern "C" const char opsFrei0rOperatorName[] = OPS_FREI0R_OPERATOR;
