#include "engine/effect_cache.h"

#include <cstdlib>
#include <cstring>

#include "engine/effects.h"
#include "engine/sound_name.h"
#include "common/le_bytes.h"
#include "sources/sound_cipher.h"
#include "sources/sound_file.h"
#include "sources/sound_source.h"

namespace {

EffectCacheSlot s_slots[kCacheSlots] GUARDED_BY(g_engine.effectLock);
uint8_t s_scratch[kCipherScratchBytes] GUARDED_BY(g_engine.effectLock);

// Effects whose length is an estimate are read into a buffer of this size,
// doubled while the audio goes on.
constexpr uint32_t kEffectFirstRead = 262144;

constexpr const char* kTooLarge = "too large for the effect cache";
constexpr const char* kNoAudio = "no audio in it";
constexpr const char* kReadFailed = "the file could not be read whole";

// Why the last load failed, for EffectCache_Lookup's caller.
const char* s_why = nullptr;

bool Refuse(const char* why) {
    s_why = why;
    return false;
}

bool IsEnciphered(const char* name) {
    size_t n = std::strlen(name);
    return n > 0 && (name[n - 1] == 'm' || name[n - 1] == 'M');
}

// What a load makes: the header and the decoded bytes (from malloc).
struct Loaded {
    WavHeader header;
    uint8_t* data;
};

// An enciphered effect: the whole file deciphered in the scratch buffer, the
// audio taken from its "data" chunk.
bool LoadEnciphered(Loaded& victim, const char* name) REQUIRES(g_engine.effectLock) {
    SoundFile file = {};
    if (!file.Open(name, "rb")) return Refuse(kSourceNoFile);
    // Files that do not fit the scratch buffer, or have no room for their
    // trailer, are refused before anything is read.
    if (file.size < kCipherTrailerBytes) {
        file.Close();
        return Refuse(kSourceDamagedHeader);
    }
    if ((uint32_t)(file.size - kCipherTrailerBytes) > kCipherScratchBytes) {
        file.Close();
        return Refuse(kTooLarge);
    }
    int32_t length = file.size - kCipherTrailerBytes;
    uint8_t trailer[kCipherTrailerBytes];
    file.Seek(0, 0);
    bool whole =
        file.Read(s_scratch, 1, length) == length && file.Read(trailer, 1, kCipherTrailerBytes) == kCipherTrailerBytes;
    file.Close();
    if (!whole) return Refuse(kReadFailed);

    char key[256];
    if (!SoundName_BaseName(name, key, sizeof key) ||
        !DecipherSound(s_scratch, length, key, Le32(trailer + 4), Le32(trailer + 8)))
        return Refuse(kSourceRefusedSignature);

    std::free(victim.data);
    victim.data = nullptr;
    WavLayout layout;
    uint32_t d = 0;
    // The chunk's length field and the 44-byte header must lie in the image.
    if (!Wav_ReadLayout(s_scratch, (uint32_t)length, &layout) || (d = layout.dataAt) > (uint32_t)length ||
        (uint32_t)length < kWavHeaderBytes)
        return Refuse(kSourceDamagedHeader);
    // The same format rule as every source's.
    if (!WavHeader_IsPlayable(layout.header)) return Refuse(SoundSource_FormatRefusal(layout.header));
    uint32_t size = (uint32_t)length - d;
    victim.data = (uint8_t*)std::malloc(size ? size : 1);
    if (!victim.data) return Refuse(kSourceNoMemory);
    std::memcpy(victim.data, s_scratch + d, size);
    victim.header = layout.header;
    uint32_t chunk = layout.header.dataLength;
    victim.header.dataLength = chunk > size ? size : chunk;
    return true;
}

// Decodes an effect whole through a sound source. An exact length is read
// at once (what a short read leaves out is silence); an estimated one is read
// to the real end of the audio, so the effect is heard whole and nothing
// follows it. The header's length is a claim: the slot never holds more than
// the source can deliver, so a small file cannot make the cache, the device
// buffer and its copy huge. An effect with no audio, or more than the cache
// takes, is not loaded.
bool LoadThroughSource(Loaded& victim, const char* name) REQUIRES(g_engine.effectLock) {
    SoundSource source = {};
    if (!source.Open(name)) return Refuse(source.failure);
    WavHeader header = source.Header();
    uint8_t* data = nullptr;
    uint32_t size = 0;
    bool ok;
    if (source.LengthExact()) {
        if (header.dataLength > source.PcmBytes()) header.dataLength = source.PcmBytes();
        ok = header.dataLength <= kEffectMaxBytes || Refuse(kTooLarge);
        // Zero-filled: whatever a short read leaves out plays as silence.
        if (ok)
            ok =
                (data = (uint8_t*)std::calloc(header.dataLength ? header.dataLength : 1, 1)) || Refuse(kSourceNoMemory);
        if (ok) {
            source.Seek(kWavHeaderBytes);
            source.Read(data, header.dataLength);
            size = header.dataLength;
        }
    } else {
        uint32_t room = 0;
        bool whole = false;  // the source delivered less than asked: its end
        source.Seek(kWavHeaderBytes);
        while (!whole) {
            if (size == room) {
                if (room > kEffectMaxBytes) break;
                room = room ? 2 * room : kEffectFirstRead;
                if (room > kEffectMaxBytes + 1) room = kEffectMaxBytes + 1;
                uint8_t* grown = (uint8_t*)std::realloc(data, room);
                if (!grown) break;
                data = grown;
            }
            size += source.Read(data + size, room - size);
            whole = size < room;
        }
        ok = whole && size > 0;
        if (!ok) Refuse(size == 0 && whole ? kNoAudio : size > kEffectMaxBytes ? kTooLarge : kSourceNoMemory);
        header.dataLength = size;
        header.riffLength = size + kWavHeaderBytes - kRiffChunkHeadBytes;
    }
    source.Close();
    if (!ok) {
        std::free(data);  // the slot holds nothing rather than a part
        return false;
    }
    std::free(victim.data);
    victim.data = data;
    victim.header = header;
    return true;
}

}  // namespace

int32_t EffectCache_Lookup(const char* name, const char** why) {
    if (why) *why = kSourceNoFile;
    if (!name || std::strlen(name) >= sizeof s_slots[0].name) return -1;
    for (EffectCacheSlot& s : s_slots) s.age++;
    for (int32_t i = 0; i < kCacheSlots; i++) {
        if (s_slots[i].data && SoundName_Equal(s_slots[i].name, name)) {
            s_slots[i].age = 0;
            return i;
        }
    }
    int32_t victim = 0;
    for (int32_t i = 1; i < kCacheSlots; i++)
        if (s_slots[i].age > s_slots[victim].age) victim = i;
    Loaded loaded = {};
    if (!(IsEnciphered(name) ? LoadEnciphered(loaded, name) : LoadThroughSource(loaded, name))) {
        std::free(loaded.data);
        if (why) *why = s_why;
        return -1;
    }
    SharedSamples* samples = SharedSamples_Adopt(loaded.data, loaded.header.dataLength);
    if (!samples) {
        if (why) *why = kSourceNoMemory;
        return -1;
    }
    EffectCacheSlot& v = s_slots[victim];
    SharedSamples_Release(v.samples);
    SharedSamples_Release(v.mono);
    v.header = loaded.header;
    v.data = loaded.data;
    v.samples = samples;
    v.mono = nullptr;
    std::strcpy(v.name, name);
    v.age = 0;
    return victim;
}

const EffectCacheSlot& EffectCache_Slot(int32_t slot) { return s_slots[slot]; }

SharedSamples* EffectCache_Mono(int32_t slot) {
    EffectCacheSlot& s = s_slots[slot];
    if (s.mono) return s.mono;
    const uint32_t size = s.header.dataLength >> 1;
    // Zero-filled: an odd 16-bit size leaves a last byte no frame writes.
    uint8_t* out = (uint8_t*)std::calloc(size ? size : 1, 1);
    if (!out) return nullptr;
    if (s.header.bitsPerSample == 16) {
        for (uint32_t j = 0; j < size / 2; j++) std::memcpy(out + 2 * j, s.data + 4 * j, 2);
    } else {
        // 8-bit stereo frames are two bytes: the first is the left channel.
        for (uint32_t j = 0; j < size; j++) out[j] = s.data[2 * j];
    }
    s.mono = SharedSamples_Adopt(out, size);
    return s.mono;
}

void EffectCache_Free() {
    // Names and ages go too: a restarted engine fills its slots in the order
    // a new one does. Buffers still playing a slot's samples keep them.
    for (EffectCacheSlot& s : s_slots) {
        SharedSamples_Release(s.samples);
        SharedSamples_Release(s.mono);
        s = {};
    }
}

void EffectCache_Forget() {
    for (EffectCacheSlot& s : s_slots) {
        s.data = nullptr;
        s.samples = nullptr;
        s.mono = nullptr;
    }
}
