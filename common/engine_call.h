// One call of the engine's interface with its arguments, as the table of
// calls (common/tonecore_calls.h) describes it: made by the sound server from
// its slots and by tonerun from a script line, written as a call-log line,
// and made with the arguments in the order and kinds of the export.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "common/tonecore_calls.h"
#include "include/tonecore.h"

enum ToneCallId {
#define TONE_CALL_ID(prefix, name, kinds, usage) kCall##name,
    TONECORE_CALLS(TONE_CALL_ID)
#undef TONE_CALL_ID
        kCallCount
};

struct ToneCallSignature {
    const char* name;        // without the export's prefix: "PlayB", "MixOpen"
    const char* exportName;  // "IPlayB", "MixOpen"
    const char* kinds;       // one letter per argument (see the table)
    const char* usage;       // argument names, for messages
};
extern const ToneCallSignature kToneCalls[kCallCount];

// A call's kinds, for checks made by the compiler.
constexpr const char* ToneCall_Kinds(int call) {
    switch (call) {
#define TONE_CALL_KINDS(prefix, name, kinds, usage) \
    case kCall##name: return kinds;
        TONECORE_CALLS(TONE_CALL_KINDS)
#undef TONE_CALL_KINDS
    }
    return "";
}

constexpr int kToneCallMaxArgs = 10;

// One argument: i for i and w, f for f and p (null marks a null pointer), s
// for s.
struct ToneCallArg {
    int32_t i;
    float f;
    bool null;
    const char* s;
};

// PlaySE and PlaySEB: an effect start, whose argument 4 is its kind.
bool ToneCall_IsEffectStart(int call);
constexpr int kEffectKindArg = 4;

// The call as the server's call log writes it: Name(arguments) with integers
// in decimal, floats as %f, the name as it is, "-" for a null pointer. An
// effect start without position (unpositioned) has the log's short form
// "PlaySE(name,0,0,0,kind,loop)".
std::string ToneCall_Format(int call, const ToneCallArg* args, int argCount, bool unpositioned);

// An argument as the parameter type of the export takes it.
template <class T>
T ToneCall_Arg(const ToneCallArg& a);
template <>
inline int32_t ToneCall_Arg<int32_t>(const ToneCallArg& a) {
    return a.i;
}
template <>
inline float ToneCall_Arg<float>(const ToneCallArg& a) {
    return a.f;
}
template <>
inline const float* ToneCall_Arg<const float*>(const ToneCallArg& a) {
    return a.null ? nullptr : &a.f;
}
template <>
inline const char* ToneCall_Arg<const char*>(const ToneCallArg& a) {
    return a.s;
}
template <>
inline void* ToneCall_Arg<void*>(const ToneCallArg& a) {
    return reinterpret_cast<void*>((intptr_t)a.i);
}

template <class R, class... A, size_t... K>
bool ToneCall_InvokeAt(R (*fn)(A...), const ToneCallArg* args, int64_t* result, std::index_sequence<K...>) {
    if constexpr (std::is_void_v<R>) {
        fn(ToneCall_Arg<A>(args[K])...);
        return false;
    } else {
        *result = fn(ToneCall_Arg<A>(args[K])...);
        return true;
    }
}

// Calls fn with args. False for an export without a result (ISetLoopPos).
template <class R, class... A>
bool ToneCall_Invoke(R (*fn)(A...), const ToneCallArg* args, int64_t* result) {
    return ToneCall_InvokeAt(fn, args, result, std::index_sequence_for<A...>{});
}
