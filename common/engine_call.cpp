/*
 * Builds the signature table from the TONECORE_CALLS list, checks at compile time that each row's
 * kind letters match its export's parameters, and writes a call as a call-log line.
 * ToneCall_Format looks rows up by ToneCallId, which comes from the same macro list in the same
 * order.
 */
#include "common/engine_call.h"

#include <cstdio>

const ToneCallSignature kToneCalls[kCallCount] = {
#define TONE_CALL_SIGNATURE(prefix, name, kinds, usage) {#name, #prefix #name, kinds, usage},
    TONECORE_CALLS(TONE_CALL_SIGNATURE)
#undef TONE_CALL_SIGNATURE
};

namespace {

// The kind letter of a parameter type.
template <class T>
constexpr char KindOf() {
    if constexpr (std::is_same_v<T, int32_t>) return 'i';
    if constexpr (std::is_same_v<T, const char*>) return 's';
    if constexpr (std::is_same_v<T, const float*>) return 'p';
    if constexpr (std::is_same_v<T, float>) return 'f';
    if constexpr (std::is_same_v<T, void*>) return 'w';
    return '?';
}

template <class R, class... A>
constexpr bool KindsMatch(R (*)(A...), const char* kinds) {
    size_t k = 0;
    // The fold runs left to right and stops at the first mismatch, so a kinds string shorter than
    // the parameters stops at its terminator, which no KindOf letter equals.
    bool same = ((KindOf<A>() == kinds[k++]) && ...);
    // Rejects a kinds string with letters left over after the last parameter.
    return same && kinds[k] == 0;
}

// The table and tonecore.h cannot drift apart: each row's kinds are its
// export's parameters.
#define TONE_CALL_CHECK(prefix, name, kinds, usage) \
    static_assert(KindsMatch(&prefix##name, kinds), #name "'s kinds differ from tonecore.h");
TONECORE_CALLS(TONE_CALL_CHECK)
#undef TONE_CALL_CHECK

}  // namespace

bool ToneCall_IsEffectStart(int call) { return call == kCallPlaySE || call == kCallPlaySEB; }

std::string ToneCall_Format(int call, const ToneCallArg* args, int argCount, bool unpositioned) {
    const ToneCallSignature& signature = kToneCalls[call];
    std::string text = std::string(signature.name) + "(";
    char piece[64];
    // The short form has no scale.
    if (unpositioned && argCount > kEffectKindArg + 2) argCount = kEffectKindArg + 2;
    for (int k = 0; k < argCount; k++) {
        if (k) text += ",";
        const ToneCallArg& a = args[k];
        switch (signature.kinds[k]) {
            case 'i':
            case 'w': snprintf(piece, sizeof piece, "%d", a.i); break;
            case 'f': snprintf(piece, sizeof piece, "%f", (double)a.f); break;
            case 'p':
                if (unpositioned)
                    snprintf(piece, sizeof piece, "0");
                else if (a.null)
                    snprintf(piece, sizeof piece, "-");
                else
                    snprintf(piece, sizeof piece, "%f", (double)a.f);
                break;
            // Continue skips appending piece, which still holds the previous argument's text; a
            // null name writes nothing.
            case 's': text += a.s ? a.s : ""; continue;
        }
        text += piece;
    }
    return text + ")";
}
