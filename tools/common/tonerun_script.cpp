/*
 * Turns the text of a tonerun session script into a Script, and turns a parsed line back into
 * call-log text. Script_Parse cuts the text into lines and drops blank and # lines. It hands each
 * remaining line to ScriptParseLine, which reads the @<ms> time and then either the end marker or
 * a call name looked up in kToneCalls. The call's kinds string drives ScriptSplit, which cuts the
 * argument text into pieces, and ScriptReadArgs, which converts each piece into a ScriptArg or the
 * line's name fields. Errors travel back as text, with empty meaning success, and Script_Parse
 * prefixes the line number and stops at the first one.
 */
#include "tools/common/tonerun_script.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"

// Only spaces and tabs are stripped, and an empty or all-blank string gives "". For "  ab " a is 2
// and b is 3, giving substr(2, 2) = "ab".
std::string Script_Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

bool Script_ParseInt(const std::string& text, int32_t* out) {
    std::string t = Script_Trim(text);
    if (t.empty()) return false;
    errno = 0;
    char* end = nullptr;
    // The value is read into 64 bits so that values outside int32 can be seen and refused below
    // rather than wrapping. Base 10 takes no prefix, so "0x10" stops at the x and is refused,
    // while "010" reads as 10.
    long long v = strtoll(t.c_str(), &end, 10);
    // Refused on strtoll overflow, on anything after the number, or on a value outside int32 such
    // as 2147483648.
    if (errno || *end || v < INT32_MIN || v > INT32_MAX) return false;
    *out = (int32_t)v;
    return true;
}

// C float syntax, with an optional f suffix after a digit or a point.
bool Script_ParseFloat(const std::string& text, float* out) {
    std::string t = Script_Trim(text);
    // In hex text a trailing f is a hex digit (0x1f), so the suffix is stripped only from non-hex
    // text.
    bool hex = t.find_first_of("xX") != std::string::npos;
    // The f is dropped only after a digit or a point, so "1.5f" and "2.f" lose it, while "inf" and
    // a lone "f" go to strtof as written.
    if (t.size() > 1 && !hex && (t.back() == 'f' || t.back() == 'F') &&
        (isdigit((unsigned char)t[t.size() - 2]) || t[t.size() - 2] == '.'))
        t.pop_back();
    if (t.empty()) return false;
    errno = 0;
    char* end = nullptr;
    float v = strtof(t.c_str(), &end);
    // Trailing text and overflow to infinity are refused. An underflow, which also sets ERANGE,
    // keeps strtof's small or zero result and is accepted.
    if (*end || (errno == ERANGE && std::isinf(v))) return false;
    *out = v;
    return true;
}

// A call is named as in the call log, or as its export.
static int ScriptFindCall(const std::string& name) {
    // A linear scan in which the first entry matching either spelling wins. -1 means unknown.
    for (int c = 0; c < kCallCount; c++)
        if (name == kToneCalls[c].name || name == kToneCalls[c].exportName) return c;
    return -1;
}

// Splits inner into the arguments of kinds. The one name argument may hold
// commas: the arguments before it end at the first commas, those after it
// start at the last ones.
static bool ScriptSplit(const std::string& inner, const char* kinds, std::vector<std::string>* parts) {
    parts->clear();
    size_t n = strlen(kinds);
    // With no kinds the call takes no arguments, and only blank text inside the parentheses
    // passes.
    if (n == 0) return Script_Trim(inner).empty();
    const char* s = strchr(kinds, 's');
    // Without a name argument every comma separates, and the piece count must equal the kind
    // count. Empty text gives one empty piece, which later fails to parse as a number.
    if (!s) {
        size_t at = 0;
        for (;;) {
            size_t comma = inner.find(',', at);
            parts->push_back(inner.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        return parts->size() == n;
    }
    // Counts the kinds on each side of the name. For "spppii" before is 0 and after is 5.
    size_t before = (size_t)(s - kinds), after = n - before - 1;
    size_t at = 0;
    for (size_t k = 0; k < before; k++) {
        size_t comma = inner.find(',', at);
        if (comma == std::string::npos) return false;
        parts->push_back(inner.substr(at, comma - at));
        at = comma + 1;
    }
    std::vector<std::string> tail;
    size_t stop = inner.size();
    for (size_t k = 0; k < after; k++) {
        // Trailing arguments are peeled from the right. A comma left of at would cut into a
        // leading argument, so the split fails. The stop == 0 test keeps stop - 1 from wrapping.
        size_t comma = stop == 0 ? std::string::npos : inner.rfind(',', stop - 1);
        if (comma == std::string::npos || comma < at) return false;
        // Inserting at the front keeps tail in left-to-right order even though it is found right
        // to left.
        tail.insert(tail.begin(), inner.substr(comma + 1, stop - comma - 1));
        stop = comma;
    }
    // The name takes everything in between, commas included. With "spppii", the text
    // "a,b,1,2,3,0,1" gives the name "a,b".
    parts->push_back(inner.substr(at, stop - at));
    parts->insert(parts->end(), tail.begin(), tail.end());
    return true;
}

// Reads the arguments of one call into line; an error text, empty when fine.
static std::string ScriptReadArgs(const std::string& inner, const char* kinds, ScriptLine* line) {
    std::vector<std::string> parts;
    if (!ScriptSplit(inner, kinds, &parts)) return "wrong number of arguments";
    // After a successful split the piece count equals strlen(kinds), so args is indexed only up to
    // the kind count.
    line->argCount = (int)parts.size();
    for (size_t k = 0; k < parts.size(); k++) {
        ScriptArg& a = line->args[k];
        // Each slot is reset before it is read, so nothing from an earlier read into the same line
        // survives.
        a = ScriptArg{0, 0.0f, false, nullptr};
        const std::string& text = parts[k];
        switch (kinds[k]) {
            case 'i':
                if (!Script_ParseInt(text, &a.i))
                    return "argument " + std::to_string(k + 1) + " is not a 32-bit integer: '" + Script_Trim(text) +
                           "'";
                break;
            case 'f':
                if (!Script_ParseFloat(text, &a.f))
                    return "argument " + std::to_string(k + 1) + " is not a float: '" + Script_Trim(text) + "'";
                break;
            case 'p':
                // A pointer argument: "-" marks it null and leaves f at 0, and any other text must
                // be a float.
                if (Script_Trim(text) == "-") {
                    a.null = true;
                } else if (!Script_ParseFloat(text, &a.f)) {
                    return "argument " + std::to_string(k + 1) + " is neither a float nor '-': '" + Script_Trim(text) +
                           "'";
                }
                break;
            case 's': {
                line->name = Script_Trim(text);
                if (line->name.empty()) return "empty sound name";
                char cp932[kScriptMaxName + 1];
                // The byte limit is checked on the UTF-8 text before conversion into the
                // kScriptMaxName + 1 byte buffer.
                if (line->name.size() > kScriptMaxName)
                    return "sound name longer than " + std::to_string(kScriptMaxName) + " bytes";
                if (!Text_Utf8ToCp932(line->name.c_str(), cp932, sizeof cp932))
                    return "sound name not representable in code page 932 (or too long)";
                line->nameCp932 = cp932;
                break;
            }
        }
    }
    return "";
}

// Parses one non-comment line; an error text, empty when fine. isEnd is set
// for "@<ms> end".
static std::string ScriptParseLine(const std::string& text, ScriptLine* line, bool* isEnd) {
    *isEnd = false;
    // The caller passes only trimmed, non-empty lines, so text[0] exists.
    if (text[0] != '@') return "a line starts with @<ms>";
    size_t at = 1;
    uint64_t ms = 0;
    if (at >= text.size() || !isdigit((unsigned char)text[at])) return "a line starts with @<ms>";
    while (at < text.size() && isdigit((unsigned char)text[at])) {
        // The check runs after every digit, so a long digit run stops before it can overflow. With
        // kScriptMaxMs at 21600000, "@21600001" fails on its last digit.
        ms = ms * 10 + (uint64_t)(text[at++] - '0');
        if (ms > kScriptMaxMs)
            return "time beyond " + std::to_string(kScriptMaxMs) + " ms (6 hours, the WAV output's limit)";
    }
    // The time must be followed by a blank, so "@10end" is refused.
    if (at >= text.size() || (text[at] != ' ' && text[at] != '\t')) return "expected a space after @<ms>";
    // The limit check above keeps ms within uint32.
    line->ms = (uint32_t)ms;
    std::string rest = Script_Trim(text.substr(at));
    if (rest == "end") {
        *isEnd = true;
        return "";
    }
    size_t open = rest.find('(');
    // The call name is what precedes the first '(', and inner is everything up to the final ')'.
    // "Stop()" gives an empty inner.
    if (open == std::string::npos || rest.back() != ')') return "expected <Call>(<args>) or end";
    std::string callName = Script_Trim(rest.substr(0, open));
    std::string inner = rest.substr(open + 1, rest.size() - open - 2);
    line->call = ScriptFindCall(callName);
    if (line->call < 0) return "unknown call '" + callName + "'";
    const ToneCallSignature& signature = kToneCalls[line->call];
    line->unpositioned = false;
    line->hasWindow = false;
    line->argCount = 0;
    // Init with empty parentheses keeps argCount 0 and hasWindow false.
    if (line->call == kCallInit) {
        // The server logs Init with the game's window handle; a script may
        // leave it to the player.
        if (Script_Trim(inner).empty()) return "";
        std::string error = ScriptReadArgs(inner, "i", line);
        if (!error.empty()) return "Init takes no argument or a window handle: " + error;
        line->hasWindow = true;
        return "";
    }
    std::string error = ScriptReadArgs(inner, signature.kinds, line);
    // When the call's own kinds fail, PlaySE and PlaySEB are retried in the log's form. The four
    // fields after the name must be the literal text 0, so "0.0" does not qualify.
    if (!error.empty() && (line->call == kCallPlaySE || line->call == kCallPlaySEB)) {
        // The log's form of an effect without position, exactly as the
        // server writes it: name,0,0,0,0,loop.
        std::vector<std::string> parts;
        bool logForm = ScriptSplit(inner, "spppii", &parts);
        for (int k = 1; logForm && k <= 4; k++) logForm = Script_Trim(parts[k]) == "0";
        // This second read overwrites what the failed first read left in line.
        if (logForm && ScriptReadArgs(inner, "spppii", line).empty()) {
            line->unpositioned = true;
            // The line then holds seven arguments. Slots 1 to 3 become null pointers, slots 4 and
            // 5 keep what the log form read, and slot 6 is set to scale 1.
            line->argCount = 7;
            for (int k = 1; k <= 3; k++) line->args[k].null = true;
            line->args[6] = ScriptArg{0, 1.0f, false, nullptr};
            return "";
        }
    }
    if (!error.empty()) {
        // A count mismatch is reported with the signature's usage text, where an empty usage means
        // the call takes none. Other errors come from the first, normal read.
        if (error == "wrong number of arguments")
            return signature.usage[0] ? callName + " takes (" + signature.usage + ")"
                                      : callName + " takes no arguments";
        return callName + ": " + error;
    }
    return "";
}

bool Script_Parse(const std::string& text, Script* script, std::string* error) {
    // Previous contents are discarded. On failure the lines parsed before the bad one remain.
    script->lines.clear();
    script->hasEnd = false;
    script->endMs = 0;
    uint32_t last = 0;
    // Blank and comment lines are counted too, so reported numbers match the file.
    int number = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string raw = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        number++;
        // Only a final CR is removed, which lets CR LF files parse like LF files.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        // Checked on the raw line, so a NUL anywhere, even in a comment, fails the whole parse.
        if (raw.find('\0') != std::string::npos) {
            *error = "line " + std::to_string(number) + ": NUL byte in the line";
            return false;
        }
        std::string line = Script_Trim(raw);
        // '#' starts a comment only at the start of the trimmed line.
        if (line.empty() || line[0] == '#') continue;
        ScriptLine parsed{};
        parsed.lineNumber = number;
        bool isEnd = false;
        std::string why = ScriptParseLine(line, &parsed, &isEnd);
        // After end, any further call or end line fails. Blank and comment lines are still
        // accepted.
        if (why.empty() && script->hasEnd) why = "nothing may follow end";
        // Times must not decrease, but equal times are allowed, so calls can share one @ms. The
        // end line obeys this too.
        if (why.empty() && parsed.ms < last)
            why = "time " + std::to_string(parsed.ms) + " ms is before the previous line's " + std::to_string(last) +
                  " ms";
        if (!why.empty()) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        last = parsed.ms;
        // End is not stored as a line, only its time.
        if (isEnd) {
            script->hasEnd = true;
            script->endMs = parsed.ms;
        } else {
            script->lines.push_back(parsed);
        }
    }
    return true;
}

std::string Script_FormatCall(const ScriptLine& line) {
    ScriptArg args[kScriptMaxArgs] = {};
    for (int k = 0; k < line.argCount; k++) {
        args[k] = line.args[k];
        // Every argument points at the UTF-8 name rather than nameCp932, so the text shows the
        // name as written. Slots beyond argCount stay zeroed.
        args[k].s = line.name.c_str();
    }
    return ToneCall_Format(line.call, args, line.argCount, line.unpositioned);
}
