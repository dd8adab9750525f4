#include "tools/common/tool_cli.h"

#include <cstdio>

#include "tone_version.h"

int ToolFail(const char* tool, const std::string& message) {
    fprintf(stderr, "%s: %s\n", tool, message.c_str());
    return 1;
}

bool Tool_ParseCommandLine(CLI::App& app, const char* tool, int argc, char** argv, int* status) {
    // A tool whose own --version means something else (patchpack's is the
    // update's) keeps it.
    if (!app.get_option_no_throw("--version"))
        app.set_version_flag("--version", std::string(tool) + " " + TONE_VERSION, "print the version and exit");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version arrive as "errors" with exit code 0.
        std::string message = e.what();
        // A mistyped subcommand is otherwise reported as a missing one.
        bool hasSubcommands = false, known = false;
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
            hasSubcommands = true;
            known = known || (argc > 1 && sub->check_name(argv[1]));
        }
        if (hasSubcommands && !known && argc > 1 && argv[1][0] != '-')
            message = std::string(argv[1]) + ": no such subcommand (see --help)";
        *status = e.get_exit_code() == 0 ? app.exit(e) : ToolFail(tool, message);
        return false;
    }
    return true;
}
