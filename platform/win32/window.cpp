// The window layer on Windows: the system's own (platform/window.h includes
// it), which any process of the desktop reaches with no folder of ours.
#include "platform/window.h"

const char* Window_Unreachable() { return ""; }
