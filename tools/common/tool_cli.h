// The command line of every tool: one parse, --help on standard output, and a
// one-line error with a non-zero exit on anything else. The parser is
// compiled here once; the tools declare their options through these handles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

// Prints "tool: message" on standard error. Returns the tools' failure status.
int ToolFail(const char* tool, const std::string& message);

// An option or positional argument, for its checks.
struct ToolOption {
    CLI::Option* option;

    ToolOption Required();
    ToolOption Range(int64_t low, int64_t high);
    ToolOption ExistingFile();
    ToolOption ExistingFolder();
};

// A command line or one of its subcommands. Names are CLI-style lists
// ("-o,--output"; a bare word is positional); values land in the variables
// given, which must outlive the parse.
struct ToolCommand {
    CLI::App* app;

    ToolOption Option(const char* names, std::string& into, const std::string& help);
    ToolOption Option(const char* names, std::vector<std::string>& into, const std::string& help);
    ToolOption Option(const char* names, int& into, const std::string& help);
    ToolOption Option(const char* names, int64_t& into, const std::string& help);
    ToolOption Flag(const char* names, bool& into, const std::string& help);
    ToolCommand Subcommand(const char* name, const std::string& description);
    // Exactly one subcommand must be given.
    void RequireSubcommand();
    // After the parse: whether this subcommand was given.
    bool Parsed() const;
};

// The program's command line, owning what the handles point at.
struct ToolCommandLine : ToolCommand {
    explicit ToolCommandLine(const char* description);
    ~ToolCommandLine();
    ToolCommandLine(const ToolCommandLine&) = delete;
    ToolCommandLine& operator=(const ToolCommandLine&) = delete;
};

// Parses argv. Returns true to go on; false when the program is done, with
// *status its exit status (0 after --help and --version).
bool Tool_ParseCommandLine(ToolCommandLine& cli, const char* tool, int argc, char** argv, int* status);
