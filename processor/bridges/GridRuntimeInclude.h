#pragma once
// The grid runtime when this build has it; otherwise an empty stand-in, so the
// processor's grid member stays empty and every grid hook finds no runtime.
#if YEMT_HAVE_GRID_RUNTIME
#include "grid/MonomeRuntime.h"
#else
class MonomeRuntime {};
#endif
