/*
 * Serves the codec calls from a table of 32 stream slots under one mutex, a stream's handle being
 * its slot's address. Only 16-bit PCM paired with ADPCM of the same rate and channel count is
 * suggested or opened. A stream is opened, its header prepared, converted any number of times,
 * unprepared and closed; acmStreamConvert runs Decode or Encode by the slot's direction. Decoding
 * may hand whole blocks to the system's codec and converts the rest on ours; encoding is always
 * ours.
 */
#include "platform/codec/acm.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/codec/acm_system.h"
#include "platform/codec/msadpcm.h"

struct AcmStream {
    bool used;
    bool decode;  // ADPCM -> PCM; else PCM -> ADPCM
    int channels;
    int blockAlign;  // of the ADPCM side
    int samplesPerBlock;
    void* system;  // the system's stream that converts whole blocks, or null
};

#ifndef _WIN32
// Linux has no codec manager of its own: ours converts every stream.
const SystemAcmOps* SystemAcm() { return nullptr; }
#endif

constexpr int kAcmStreams = 32;
static AcmStream streams[kAcmStreams];
static std::mutex streamsLock;
// With codecInstalled false every suggestion and open fails; adpcmCodecMissing stays set until
// Acm_Reset; convertCount counts accepted conversions.
static std::atomic<bool> codecInstalled{true};
static std::atomic<bool> adpcmCodecMissing{false};
static std::atomic<int> convertCount{0};
static std::atomic<bool> useSystem{true};

void Acm_SetCodecInstalled(bool installed) { codecInstalled = installed; }
void Acm_ResetCounters() { convertCount = 0; }
void Acm_UseSystemCodec(bool use) { useSystem = use; }
void Acm_Reset() {
    codecInstalled = true;
    useSystem = true;
    adpcmCodecMissing = false;
    convertCount = 0;
}
int Acm_ConvertCount() { return convertCount; }
bool Acm_AdpcmCodecMissing() { return adpcmCodecMissing; }
int Acm_OpenStreamCount() {
    std::lock_guard<std::mutex> guard(streamsLock);
    int n = 0;
    for (const AcmStream& s : streams) n += s.used;
    return n;
}

static bool IsPcm16(const WAVEFORMATEX* f) {
    return f->wFormatTag == WAVE_FORMAT_PCM && f->wBitsPerSample == 16 && f->nChannels >= 1 && f->nChannels <= 2 &&
           f->nSamplesPerSec > 0 && f->nBlockAlign == f->nChannels * 2;
}

// The coefficient table of an ADPCM format is not read: the format fixes the
// seven standard pairs, which are the only ones this codec decodes.
static bool IsAdpcm(const WAVEFORMATEX* f) {
    // Seven header bytes per channel must fit in a block; cbSize 32 is what MsAdpcm_Format writes,
    // room for the samples per block, the pair count and seven pairs.
    return f->wFormatTag == WAVE_FORMAT_ADPCM && f->wBitsPerSample == 4 && f->nChannels >= 1 && f->nChannels <= 2 &&
           f->nSamplesPerSec > 0 && f->nBlockAlign >= 7 * f->nChannels && f->cbSize >= 32;
}

// The system's codec reads what ours does not: the samples per block and the
// coefficient pairs of the format (and divides by the first). It is given
// only a format whose fields say what ours assumes; another decodes on ours.
static bool HoldsWholeFormat(const WAVEFORMATEX* f) {
    // The standard record is built only for its coefficient table; samples per block must equal
    // what ours derives from nBlockAlign, e.g. 500 for a mono 256-byte block.
    const ADPCMWAVEFORMAT* given = reinterpret_cast<const ADPCMWAVEFORMAT*>(f);
    ADPCMWAVEFORMAT standard;
    MsAdpcm_Format(&standard, (int)f->nSamplesPerSec, f->nChannels);
    return given->wSamplesPerBlock == MsAdpcm_SamplesPerBlock(f->nBlockAlign, f->nChannels) &&
           given->wSamplesPerBlock > 0 && given->wNumCoef == kMsAdpcmCoefPairs &&
           memcmp(given->aCoef, standard.aCoef, sizeof standard.aCoef) == 0;
}

MMRESULT acmFormatSuggest(HACMDRIVER, const WAVEFORMATEX* src, WAVEFORMATEX* dst, DWORD cbDst, DWORD flags) {
    if (!src || !dst) return MMSYSERR_INVALPARAM;
    if (flags & ~ACM_FORMATSUGGESTF_TYPEMASK) return MMSYSERR_INVALFLAG;
    if (!codecInstalled) {
        // The missing codec is recorded only when the caller fixed ADPCM as the wanted tag; any
        // other request just fails.
        if ((flags & ACM_FORMATSUGGESTF_WFORMATTAG) && dst->wFormatTag == WAVE_FORMAT_ADPCM) adpcmCodecMissing = true;
        return ACMERR_NOTPOSSIBLE;
    }
    WORD tag;
    if (IsPcm16(src))
        tag = WAVE_FORMAT_ADPCM;
    else if (IsAdpcm(src))
        tag = WAVE_FORMAT_PCM;
    else
        return ACMERR_NOTPOSSIBLE;
    // The codec keeps channels and rate, and has one bit depth per side.
    if ((flags & ACM_FORMATSUGGESTF_WFORMATTAG) && dst->wFormatTag != tag) return ACMERR_NOTPOSSIBLE;
    if ((flags & ACM_FORMATSUGGESTF_NCHANNELS) && dst->nChannels != src->nChannels) return ACMERR_NOTPOSSIBLE;
    if ((flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) && dst->nSamplesPerSec != src->nSamplesPerSec)
        return ACMERR_NOTPOSSIBLE;
    if ((flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) && dst->wBitsPerSample != (tag == WAVE_FORMAT_PCM ? 16 : 4))
        return ACMERR_NOTPOSSIBLE;

    if (tag == WAVE_FORMAT_ADPCM) {
        // The ADPCM record is larger than a bare WAVEFORMATEX, so a destination too small for it
        // fails rather than being cut short.
        if (cbDst < sizeof(ADPCMWAVEFORMAT)) return ACMERR_NOTPOSSIBLE;
        ADPCMWAVEFORMAT f;
        MsAdpcm_Format(&f, (int)src->nSamplesPerSec, src->nChannels);
        memcpy(dst, &f, sizeof f);
        return MMSYSERR_NOERROR;
    }
    if (cbDst < sizeof(WAVEFORMATEX)) return ACMERR_NOTPOSSIBLE;
    WAVEFORMATEX f;
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = src->nChannels;
    f.nSamplesPerSec = src->nSamplesPerSec;
    f.nBlockAlign = (WORD)(2 * src->nChannels);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    f.wBitsPerSample = 16;
    f.cbSize = 0;
    memcpy(dst, &f, sizeof f);
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER, const WAVEFORMATEX* src, const WAVEFORMATEX* dst,
                       WAVEFILTER* filter, DWORD_PTR, DWORD_PTR, DWORD flags) {
    // Cleared first, so every failure leaves the handle null.
    if (phas) *phas = nullptr;
    if (!src || !dst || filter) return MMSYSERR_INVALPARAM;
    if (!phas && !(flags & ACM_STREAMOPENF_QUERY)) return MMSYSERR_INVALPARAM;
    if (flags & ~(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_ASYNC | ACM_STREAMOPENF_NONREALTIME))
        return MMSYSERR_INVALFLAG;
    if (flags & ACM_STREAMOPENF_ASYNC) return ACMERR_NOTPOSSIBLE;
    if (!codecInstalled) return ACMERR_NOTPOSSIBLE;
    bool decode;
    const WAVEFORMATEX* adpcm;
    if (IsAdpcm(src) && IsPcm16(dst)) {
        decode = true;
        adpcm = src;
    } else if (IsPcm16(src) && IsAdpcm(dst)) {
        decode = false;
        adpcm = dst;
    } else {
        return ACMERR_NOTPOSSIBLE;
    }
    if (src->nChannels != dst->nChannels || src->nSamplesPerSec != dst->nSamplesPerSec) return ACMERR_NOTPOSSIBLE;
    // A query ends after the checks, before any slot is taken.
    if (flags & ACM_STREAMOPENF_QUERY) return MMSYSERR_NOERROR;

    // Slots are scanned under the lock so two opens never claim the same one; the first free slot
    // becomes the handle.
    std::lock_guard<std::mutex> guard(streamsLock);
    for (AcmStream& s : streams) {
        if (s.used) continue;
        s.used = true;
        s.decode = decode;
        s.channels = adpcm->nChannels;
        s.blockAlign = adpcm->nBlockAlign;
        s.samplesPerBlock = MsAdpcm_SamplesPerBlock(s.blockAlign, s.channels);
        s.system = nullptr;
        // Only decoding streams whose source format is fully standard try the system's codec, and
        // only while it is enabled and present.
        const SystemAcmOps* sys = decode && useSystem && HoldsWholeFormat(src) ? SystemAcm() : nullptr;
        // A failed system open still yields an open stream: system stays null and our decoder
        // converts everything.
        if (sys && sys->open(src, dst, &s.system) != MMSYSERR_NOERROR) s.system = nullptr;
        *phas = &s;
        return MMSYSERR_NOERROR;
    }
    return MMSYSERR_NOMEM;
}

// A handle is valid only if it points into the table at a slot still in use, so a closed handle is
// refused.
static bool ValidStream(HACMSTREAM has) { return has && has >= streams && has < streams + kAcmStreams && has->used; }

bool Acm_StreamIsSystem(HACMSTREAM has) {
    std::lock_guard<std::mutex> guard(streamsLock);
    return ValidStream(has) && has->system != nullptr;
}

// cbStruct may be the 32-bit layout's 84 bytes or this build's own size; both buffers must be
// present.
static bool ValidHeader(const ACMSTREAMHEADER* h) {
    return h && (h->cbStruct == kAcmStreamHeaderBytes || h->cbStruct == sizeof(ACMSTREAMHEADER)) && h->pbSrc &&
           h->pbDst;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* h, DWORD) {
    if (!ValidStream(has)) return MMSYSERR_INVALHANDLE;
    if (!ValidHeader(h)) return MMSYSERR_INVALPARAM;
    h->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* h, DWORD) {
    if (!ValidStream(has)) return MMSYSERR_INVALHANDLE;
    if (!ValidHeader(h)) return MMSYSERR_INVALPARAM;
    // Unpreparing a header never prepared fails; otherwise both the prepared and done flags are
    // cleared.
    if (!(h->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    h->fdwStatus &= ~(ACMSTREAMHEADER_STATUSF_PREPARED | ACMSTREAMHEADER_STATUSF_DONE);
    return MMSYSERR_NOERROR;
}

// Whole blocks while the output has room; without BLOCKALIGN a last partial
// block (at least its headers, or a last run of PCM frames) is converted too.
// A system stream converts the whole blocks, ours what it leaves: a partial
// block, or everything when the system's conversion fails (each block stands
// alone, so either decoder can take up where the other stopped).
static void Decode(const AcmStream& s, ACMSTREAMHEADER* h, bool blockAlign) {
    // Mono 256-byte blocks of 500 samples give fullOut 1000 bytes; stereo 1024-byte blocks give
    // 1012 frames of 4 bytes, 4048.
    DWORD frameBytes = (DWORD)(2 * s.channels);
    DWORD fullOut = (DWORD)s.samplesPerBlock * frameBytes;
    DWORD in = 0, out = 0;
    if (s.system) {
        // The system gets only as many whole blocks as both sides hold: 2600 source bytes in
        // 256-byte blocks and 8000 destination bytes at 1000 per block make 8.
        DWORD blocks = h->cbSrcLength / (DWORD)s.blockAlign;
        if (blocks > h->cbDstLength / fullOut) blocks = h->cbDstLength / fullOut;
        uint32_t used = 0, made = 0;
        // The system's result is kept only if it used whole blocks and made exactly one full block
        // of output for each; otherwise in and out stay 0 and our decoder starts again from the
        // first byte.
        if (blocks > 0 &&
            SystemAcm()->convert(s.system, h->pbSrc, blocks * (DWORD)s.blockAlign, &used, h->pbDst, blocks * fullOut,
                                 &made) == MMSYSERR_NOERROR &&
            used % (DWORD)s.blockAlign == 0 && made == used / (DWORD)s.blockAlign * fullOut) {
            in = used;
            out = made;
        }
    }
    while (in < h->cbSrcLength) {
        DWORD bytes = h->cbSrcLength - in;
        if (bytes > (DWORD)s.blockAlign) bytes = (DWORD)s.blockAlign;
        // A partial block ends the loop when BLOCKALIGN is set or when it is too short for every
        // channel's 7-byte header.
        if (bytes < (DWORD)s.blockAlign && (blockAlign || bytes < (DWORD)(7 * s.channels))) break;
        // A partial mono block of 100 bytes still decodes: (100 − 7)·8/4 + 2 = 188 frames, 376
        // bytes.
        DWORD need = bytes == (DWORD)s.blockAlign ? fullOut
                                                  : (DWORD)MsAdpcm_SamplesPerBlock((int)bytes, s.channels) * frameBytes;
        if (h->cbDstLength - out < need) break;
        int frames = MsAdpcm_DecodeBlock(h->pbSrc + in, (int)bytes, s.channels, (int16_t*)(h->pbDst + out));
        in += bytes;
        out += (DWORD)frames * frameBytes;
    }
    h->cbSrcLengthUsed = in;
    h->cbDstLengthUsed = out;
}

static void Encode(const AcmStream& s, ACMSTREAMHEADER* h, bool blockAlign) {
    DWORD frameBytes = (DWORD)(2 * s.channels);
    DWORD fullIn = (DWORD)s.samplesPerBlock * frameBytes;
    DWORD in = 0, out = 0;
    // Each pass takes at most fullIn bytes of PCM, one block's worth, and writes a whole
    // blockAlign of ADPCM; it ends once less than one frame remains.
    while (h->cbSrcLength - in >= frameBytes) {
        DWORD bytes = h->cbSrcLength - in;
        if (bytes > fullIn) bytes = fullIn;
        // A short final run becomes its own block only without BLOCKALIGN.
        if (bytes < fullIn && blockAlign) break;
        if (h->cbDstLength - out < (DWORD)s.blockAlign) break;
        int frames = (int)(bytes / frameBytes);
        MsAdpcm_EncodeBlock((const int16_t*)(h->pbSrc + in), frames, s.channels, s.blockAlign, h->pbDst + out);
        in += (DWORD)frames * frameBytes;
        out += (DWORD)s.blockAlign;
    }
    h->cbSrcLengthUsed = in;
    h->cbDstLengthUsed = out;
}

MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* h, DWORD flags) {
    if (!ValidStream(has)) return MMSYSERR_INVALHANDLE;
    if (!ValidHeader(h)) return MMSYSERR_INVALPARAM;
    if (flags & ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END))
        return MMSYSERR_INVALFLAG;
    if (!(h->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    // DONE is cleared before and set after, so it marks the latest call; it is set, and the count
    // raised, even when nothing fit.
    h->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
    bool blockAlign = (flags & ACM_STREAMCONVERTF_BLOCKALIGN) != 0;
    if (has->decode)
        Decode(*has, h, blockAlign);
    else
        Encode(*has, h, blockAlign);
    h->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    convertCount++;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM has, DWORD) {
    std::lock_guard<std::mutex> guard(streamsLock);
    if (!ValidStream(has)) return MMSYSERR_INVALHANDLE;
    // The system's stream is closed before the slot is freed, so a reused slot never inherits it.
    if (has->system) SystemAcm()->close(has->system);
    has->system = nullptr;
    has->used = false;
    return MMSYSERR_NOERROR;
}
