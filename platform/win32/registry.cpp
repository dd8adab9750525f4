// The registry on Windows is the system's own (platform/registry.h includes
// its calls); only where the values are kept is ours to say.
#include "platform/registry.h"

const char* Registry_Path() { return "HKEY_CURRENT_USER"; }
