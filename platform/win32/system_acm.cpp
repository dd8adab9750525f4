// The system's codec manager (msacm32.dll), loaded once at run time: where
// it does not load, or its Microsoft ADPCM codec is missing or refuses a
// format, our decoder converts instead.
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <mutex>

#include "platform/codec/acm_system.h"

namespace {

struct Calls {
    decltype(&acmStreamOpen) open;
    decltype(&acmStreamPrepareHeader) prepare;
    decltype(&acmStreamConvert) convert;
    decltype(&acmStreamUnprepareHeader) unprepare;
    decltype(&acmStreamClose) close;
};
Calls s_calls;

template <typename Fn>
bool Find(HMODULE library, const char* name, Fn* fn) {
    *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return *fn != nullptr;
}

uint32_t Open(const void* src, const void* dst, void** stream) {
    HACMSTREAM has = nullptr;
    MMRESULT r =
        s_calls.open(&has, nullptr, static_cast<WAVEFORMATEX*>(const_cast<void*>(src)),
                     static_cast<WAVEFORMATEX*>(const_cast<void*>(dst)), nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME);
    *stream = r == MMSYSERR_NOERROR ? has : nullptr;
    return r;
}

// A header of the system's own layout (its reserved area is larger on 64-bit
// Windows than the one our callers fill), prepared for this call only.
uint32_t Convert(void* stream, uint8_t* src, uint32_t srcLength, uint32_t* srcUsed, uint8_t* dst, uint32_t dstLength,
                 uint32_t* dstUsed) {
    HACMSTREAM has = static_cast<HACMSTREAM>(stream);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = src;
    h.cbSrcLength = srcLength;
    h.pbDst = dst;
    h.cbDstLength = dstLength;
    MMRESULT r = s_calls.prepare(has, &h, 0);
    if (r != MMSYSERR_NOERROR) return r;
    r = s_calls.convert(has, &h, ACM_STREAMCONVERTF_BLOCKALIGN);
    *srcUsed = h.cbSrcLengthUsed;
    *dstUsed = h.cbDstLengthUsed;
    MMRESULT unprepared = s_calls.unprepare(has, &h, 0);
    return r != MMSYSERR_NOERROR ? r : unprepared;
}

void Close(void* stream) { s_calls.close(static_cast<HACMSTREAM>(stream), 0); }

const SystemAcmOps kSystemAcm = {Open, Convert, Close};

const SystemAcmOps* Load() {
    HMODULE library = LoadLibraryW(L"msacm32.dll");
    if (!library) return nullptr;
    if (Find(library, "acmStreamOpen", &s_calls.open) && Find(library, "acmStreamPrepareHeader", &s_calls.prepare) &&
        Find(library, "acmStreamConvert", &s_calls.convert) &&
        Find(library, "acmStreamUnprepareHeader", &s_calls.unprepare) &&
        Find(library, "acmStreamClose", &s_calls.close))
        return &kSystemAcm;
    FreeLibrary(library);
    return nullptr;
}

}  // namespace

const SystemAcmOps* SystemAcm() {
    static const SystemAcmOps* const loaded = Load();
    return loaded;
}
