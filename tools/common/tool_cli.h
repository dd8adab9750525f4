// The command line of every tool: one parse, --help on standard output, and a
// one-line error with a non-zero exit on anything else.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

// Prints "tool: message" on standard error. Returns the tools' failure status.
int ToolFail(const char* tool, const std::string& message);

// Parses argv into app. Returns true to go on; false when the program is done,
// with *status its exit status (0 after --help).
bool Tool_ParseCommandLine(CLI::App& app, const char* tool, int argc, char** argv, int* status);
