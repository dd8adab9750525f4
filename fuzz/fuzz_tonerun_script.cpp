// tonerun's script parser on any text: a script is either taken whole or
// refused with the number of the line at fault, and every call taken formats
// back, as the server's log writes it, to a line that parses to the same call.
#include <cstdint>
#include <string>

#include "tools/common/tonerun_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Script script;
    std::string error;
    if (!Script_Parse(std::string((const char*)data, size), &script, &error)) {
        if (error.rfind("line ", 0) != 0) __builtin_trap();
        return 0;
    }
    for (const ScriptLine& line : script.lines) {
        Script again;
        std::string text = "@" + std::to_string(line.ms) + " " + Script_FormatCall(line);
        if (!Script_Parse(text, &again, &error) || again.lines.size() != 1) __builtin_trap();
        const ScriptLine& back = again.lines[0];
        if (back.call != line.call || back.argCount != line.argCount || back.name != line.name ||
            back.unpositioned != line.unpositioned || back.hasWindow != line.hasWindow)
            __builtin_trap();
    }
    return 0;
}
