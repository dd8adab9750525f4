// The session script that tonerun plays: one engine call per line,
//
//   @<ms> <Call>(<args>)      e.g. @0 PlayB(0,bgm\ed01.wav,0,0,-1,1)
//   @<ms> end                 closes the render at that time
//   # comment
//
// Calls are the engine's exports without their leading "I" (the "I" may be
// written too) with the arguments in the export's order, written as the
// sound server's call log writes them: names unquoted, integers in decimal,
// floats in C syntax. An argument passed by pointer (effect positions and
// velocities) is a number or "-" for a null pointer. PlaySE and PlaySEB also
// take the log's form of an effect without position, "PlaySE(name,0,0,0,0,loop)"
// (those four zeros exactly): null position pointers and, as the log does not
// show it, scale 1.
//
// The whole script is parsed before anything runs, so a bad line is refused
// with its number and nothing is played.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/engine_call.h"

// The calls and their argument kinds are those of the engine's table
// (common/engine_call.h): Init takes no argument or a window handle.
constexpr int kScriptMaxArgs = kToneCallMaxArgs;
// The server's text area holds 1024 bytes with the NUL: the longest name a
// game can pass.
constexpr size_t kScriptMaxName = 1023;
// The output is one WAV file, whose 32-bit lengths hold about 6.7 hours.
constexpr uint32_t kScriptMaxMs = 6u * 3600u * 1000u;

// A pointer argument given as "-" is null; a name argument's text is in the
// line (name, nameCp932).
typedef ToneCallArg ScriptArg;

struct ScriptLine {
    int lineNumber;
    uint32_t ms;
    int call;           // ToneCallId
    bool unpositioned;  // PlaySE/PlaySEB in the log's form without position
    bool hasWindow;     // Init(N): the window handle N as the server logs it
    int argCount;
    ScriptArg args[kScriptMaxArgs];
    std::string name;  // as written (UTF-8)
    std::string nameCp932;
};

struct Script {
    std::vector<ScriptLine> lines;
    bool hasEnd = false;
    uint32_t endMs = 0;
};

// Parses a whole script; on failure returns false with "line N: reason".
bool Script_Parse(const std::string& text, Script* script, std::string* error);

// The pieces of a line, shared with tonectl's commands: spaces and tabs off
// both ends; a decimal int32; a float in C syntax (an f suffix allowed).
std::string Script_Trim(const std::string& s);
bool Script_ParseInt(const std::string& text, int32_t* out);
bool Script_ParseFloat(const std::string& text, float* out);

// The call as the sound server's log writes it: integers in decimal, floats
// with %f, names unquoted, "-" for a null pointer.
std::string Script_FormatCall(const ScriptLine& line);
