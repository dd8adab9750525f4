/*
 * Keeps up to kVorbisDecodersKept built Vorbis decoders in one mutex-guarded list, oldest first,
 * so that an open with byte-identical identification and setup headers can reuse one. Make builds
 * a decoder and stores both headers as its key. Give appends a decoder its owner is done with and
 * evicts the oldest when the list is full. Take searches newest first, removes the match and
 * restarts its synthesis.
 */
#include "decoders/vorbis_decoders.h"

#include <cstdlib>
#include <cstring>

#include "common/thread_safety.h"

namespace {

// Sources open on the caller's thread and on the timer thread at once.
Mutex s_lock;
// Only the first s_keptCount slots hold decoders; slots above that are stale and never read.
VorbisDecoder* s_kept[kVorbisDecodersKept] GUARDED_BY(s_lock);  // oldest first
int s_keptCount GUARDED_BY(s_lock);

// Clears the block, then the synthesis state, then the info they point at, and frees the header
// copy last.
void Free(VorbisDecoder* d) {
    if (!d) return;
    vorbis_block_clear(&d->block);
    vorbis_dsp_clear(&d->synthesis);
    vorbis_info_clear(&d->info);
    std::free(d->key);
    std::free(d);
}

// Lengths are compared first, so neither memcmp reads past the stored key; the setup bytes start
// at offset idBytes.
int SameKey(const VorbisDecoder* d, const uint8_t* id, uint32_t idBytes, const uint8_t* setup, uint32_t setupBytes) {
    return d->idBytes == idBytes && d->setupBytes == setupBytes && std::memcmp(d->key, id, idBytes) == 0 &&
           std::memcmp(d->key + idBytes, setup, setupBytes) == 0;
}

}  // namespace

VorbisDecoder* VorbisDecoders_Take(const uint8_t* id, uint32_t idBytes, const uint8_t* setup, uint32_t setupBytes) {
    VorbisDecoder* d = nullptr;
    {
        MutexHold hold(s_lock);
        // Newest first, so of two equal keys the one given back last is taken. With four kept and
        // a match at 1, the memmove shifts the entries at 2 and 3 down, keeping oldest-first
        // order.
        for (int i = s_keptCount - 1; i >= 0 && !d; i--) {
            if (!SameKey(s_kept[i], id, idBytes, setup, setupBytes)) continue;
            d = s_kept[i];
            std::memmove(s_kept + i, s_kept + i + 1, (size_t)(s_keptCount - 1 - i) * sizeof *s_kept);
            s_keptCount--;
        }
    }
    // Runs outside the lock: the record is now held only by the caller.
    if (d) vorbis_synthesis_restart(&d->synthesis);
    return d;
}

VorbisDecoder* VorbisDecoders_Make(vorbis_info* info, const uint8_t* id, uint32_t idBytes, const uint8_t* setup,
                                   uint32_t setupBytes) {
    VorbisDecoder* d = (VorbisDecoder*)std::calloc(1, sizeof *d);
    uint8_t* key = (uint8_t*)std::malloc((size_t)idBytes + setupBytes);
    if (!d || !key) {
        std::free(d);
        std::free(key);
        vorbis_info_clear(info);
        return nullptr;
    }
    // The synthesis state points at its info: it must live in the record.
    d->info = *info;
    if (vorbis_synthesis_init(&d->synthesis, &d->info) != 0) {
        vorbis_info_clear(&d->info);
        std::free(d);
        std::free(key);
        return nullptr;
    }
    vorbis_block_init(&d->synthesis, &d->block);
    std::memcpy(key, id, idBytes);
    std::memcpy(key + idBytes, setup, setupBytes);
    d->key = key;
    d->idBytes = idBytes;
    d->setupBytes = setupBytes;
    return d;
}

void VorbisDecoders_Give(VorbisDecoder* decoder) {
    if (!decoder) return;
    VorbisDecoder* out = nullptr;
    {
        MutexHold hold(s_lock);
        // When full, slot 0, the oldest, is taken out and freed after the lock is released.
        if (s_keptCount == kVorbisDecodersKept) {
            out = s_kept[0];
            std::memmove(s_kept, s_kept + 1, (size_t)(s_keptCount - 1) * sizeof *s_kept);
            s_keptCount--;
        }
        s_kept[s_keptCount++] = decoder;
    }
    Free(out);
}

void VorbisDecoders_FreeKept() {
    VorbisDecoder* out[kVorbisDecodersKept];
    int n;
    {
        MutexHold hold(s_lock);
        n = s_keptCount;
        // Pointers are copied out under the lock so the libvorbis clears run without making other
        // threads wait.
        for (int i = 0; i < n; i++) out[i] = s_kept[i];
        s_keptCount = 0;
    }
    for (int i = 0; i < n; i++) Free(out[i]);
}

int VorbisDecoders_KeptCount() {
    MutexHold hold(s_lock);
    return s_keptCount;
}
