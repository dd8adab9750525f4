/*
 * Wraps the CLI11 parser behind small handles. ToolCommand and ToolOption hold raw pointers into a
 * CLI::App tree that ToolCommandLine creates and deletes, so every handle is usable only while
 * that ToolCommandLine lives. Tools declare options through the handles, then
 * Tool_ParseCommandLine runs the single parse and turns each outcome into "go on" or an exit
 * status.
 */
#include "tools/common/tool_cli.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "tone_version.h"

// Always returns 1, so callers can write return ToolFail(...).
int ToolFail(const char* tool, const std::string& message) {
    fprintf(stderr, "%s: %s\n", tool, message.c_str());
    return 1;
}

// Each check returns a copy of the handle pointing at the same CLI::Option, so checks chain as in
// Option(...).Required().
ToolOption ToolOption::Required() {
    option->required();
    return *this;
}

ToolOption ToolOption::Range(int64_t low, int64_t high) {
    option->check(CLI::Range(low, high));
    return *this;
}

ToolOption ToolOption::ExistingFile() {
    option->check(CLI::ExistingFile);
    return *this;
}

ToolOption ToolOption::ExistingFolder() {
    option->check(CLI::ExistingDirectory);
    return *this;
}

ToolOption ToolCommand::Option(const char* names, std::string& into, const std::string& help) {
    return {app->add_option(names, into, help)};
}

ToolOption ToolCommand::Option(const char* names, std::vector<std::string>& into, const std::string& help) {
    return {app->add_option(names, into, help)};
}

ToolOption ToolCommand::Option(const char* names, int& into, const std::string& help) {
    return {app->add_option(names, into, help)};
}

ToolOption ToolCommand::Option(const char* names, int64_t& into, const std::string& help) {
    return {app->add_option(names, into, help)};
}

ToolOption ToolCommand::Flag(const char* names, bool& into, const std::string& help) {
    return {app->add_flag(names, into, help)};
}

ToolCommand ToolCommand::Subcommand(const char* name, const std::string& description) {
    return {app->add_subcommand(name, description)};
}

void ToolCommand::RequireSubcommand() { app->require_subcommand(1); }

bool ToolCommand::Parsed() const { return app->parsed(); }

// The root App is allocated here and deleted in the destructor. Copying is deleted, so it is never
// deleted twice.
ToolCommandLine::ToolCommandLine(const char* description) : ToolCommand{new CLI::App(description)} {}

ToolCommandLine::~ToolCommandLine() { delete app; }

bool Tool_ParseCommandLine(ToolCommandLine& cli, const char* tool, int argc, char** argv, int* status) {
    CLI::App& app = *cli.app;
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
        // The always-true filter lists every declared subcommand, and argv[1] is matched against
        // each name.
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
            hasSubcommands = true;
            known = known || (argc > 1 && sub->check_name(argv[1]));
        }
        // Only a first argument not starting with '-' is taken as a mistyped subcommand, so an
        // unknown option keeps CLI11's own message.
        if (hasSubcommands && !known && argc > 1 && argv[1][0] != '-')
            message = std::string(argv[1]) + ": no such subcommand (see --help)";
        *status = e.get_exit_code() == 0 ? app.exit(e) : ToolFail(tool, message);
        // Both --help and --version and real errors end the program. app.exit prints the help or
        // version and gives status 0.
        return false;
    }
    return true;
}
