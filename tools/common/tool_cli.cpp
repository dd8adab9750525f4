#include "tools/common/tool_cli.h"

#include <cstdio>

int ToolFail(const char* tool, const std::string& message) {
    fprintf(stderr, "%s: %s\n", tool, message.c_str());
    return 1;
}

bool Tool_ParseCommandLine(CLI::App& app, const char* tool, int argc, char** argv, int* status) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version arrive as "errors" with exit code 0.
        *status = e.get_exit_code() == 0 ? app.exit(e) : ToolFail(tool, e.what());
        return false;
    }
    return true;
}
