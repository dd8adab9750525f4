// Music on the two BGM slots, and the BGM exports.
//
// A slot streams its sound through a three-second looping buffer, refilled
// one second (one third) at a time behind the play cursor by the tick, which
// writes each refill (and a queued start's first two seconds) a piece per tick.
#include "engine/bgm.h"

#include <cstring>

#include "engine/command_queue.h"
#include "engine/engine_state.h"
#include "include/tonecore.h"
#include "platform/clock.h"
#include "common/riff_wav.h"
#include "sources/adpcm_codec.h"

namespace {

int32_t HeaderBits(const SoundChannel& slot) { return slot.source.Header().bitsPerSample; }

// Frames to bytes as the slot's data counts them: the division comes before
// the multiplication by the channel count. In 64 bits, and limited so that a
// byte count plus the header stays a 32-bit number: any frame count a caller
// gives lands at or beyond the ends of the piece, never wraps around.
int32_t FramesToBytes(const SoundChannel& slot, int32_t frames) {
    int64_t bytes = (int64_t)slot.format.nChannels * (((int64_t)frames * HeaderBits(slot)) / 8);
    const int64_t most = (int64_t)INT32_MAX - kWavHeaderBytes;
    if (bytes > most) return (int32_t)most;
    if (bytes < INT32_MIN) return INT32_MIN;
    return (int32_t)bytes;
}

// A third of the slot's buffer: one second of its format.
uint32_t ThirdBytes(const SoundChannel& slot) { return slot.format.nAvgBytesPerSec; }
uint32_t BufferBytes(const SoundChannel& slot) { return kBgmThirds * ThirdBytes(slot); }

// The next refill happens when the cursor enters third k.
void ArmThird(SoundChannel& slot, uint32_t k) {
    for (uint32_t i = 0; i < kBgmThirds; i++) slot.armed[i] = i == k;
}

// The source position a loop resumes at. Any negative loop start means the
// first PCM byte: the -1 frame of 16-bit stereo data comes out as -4 bytes and
// must not loop into the header.
uint32_t LoopPosition(const SoundChannel& slot) {
    return slot.loopStart < 0 ? kWavHeaderBytes : (uint32_t)slot.loopStart + kWavHeaderBytes;
}

int32_t QueueBgm(int32_t code, int32_t slot, const char* name, int32_t startFrame, int32_t loopStartFrame,
                 int32_t endFrame, int32_t loop, int32_t fadeMs) {
    EngineCall call;
    if (!call || !Engine_ValidSlot(slot) || !name) return 0;
    CommandRecord r = {};
    if (!Command_SetName(r, name)) return 0;
    r.command = code;
    r.slot = slot;
    r.startFrame = startFrame;
    r.loopStartFrame = loopStartFrame;
    r.endFrame = endFrame;
    r.loop = loop;
    r.fadeMs = fadeMs;
    return Queue_Push(r) ? -1 : 0;
}

// Runs op on a valid slot under the BGM lock; 0 when refused. op says
// REQUIRES(g_engine.bgmLock), so the analysis checks what it calls.
template <typename Op>
int32_t WithSlot(int32_t slot, Op op) {
    EngineCall call;
    if (!call || !Engine_ValidSlot(slot)) return 0;
    EnterCriticalSection(&g_engine.bgmLock);
    int32_t result = op(g_engine.bgm[slot]);
    LeaveCriticalSection(&g_engine.bgmLock);
    return result;
}

// Reads up to want bytes and returns how many the source really delivered:
// kinds whose length is an estimate show their real end that way. What was
// not delivered is silence, never stale audio.
uint32_t ReadSome(SoundChannel& slot, uint8_t* destination, uint32_t want) {
    if (want == 0) return 0;
    uint32_t got = slot.source.Read(destination, want);
    if (got >= want) return want;
    std::memset(destination + got, 0, want - got);
    return got;
}

// Refill pieces: read what the source has up to the stream's end, wrapping to
// the loop start as often as the piece needs when looping. A source that ends
// before the end point moves the end point to where it really ended.
void FillRegion(SoundChannel& slot, uint8_t* region, uint32_t n, uint32_t offset) {
    uint32_t t = slot.source.Tell();
    uint32_t end = (uint32_t)slot.loopEnd;
    if (!slot.loop) {
        uint32_t r = t < end ? end - t : 0;
        uint32_t want = r < n ? r : n;
        uint32_t got = ReadSome(slot, region, want);
        if (got < want) slot.loopEnd = (int32_t)(t + got);
        if (got == n && t + n < end) return;
        // Past the end the buffer plays silence until the cursor has passed
        // the last byte of the piece; then the stream stops.
        std::memset(region + got, 0, n - got);
        if (!slot.draining) {
            slot.draining = 1;
            uint32_t size = BufferBytes(slot);
            uint32_t left = (offset + got + size - slot.lastPlayCursor) % size;
            // Data just written lies ahead of the cursor: a tail that lands on
            // the cursor is a whole lap away.
            slot.drainLeft = (int32_t)(left == 0 && got > 0 ? size : left);
        }
        return;
    }
    const uint32_t loopPos = LoopPosition(slot);
    uint32_t done = 0;
    while (done < n) {
        uint32_t want = n - done;
        uint32_t r = t < end ? end - t : 0;
        if (r > 0) {
            uint32_t take = r < want ? r : want;
            uint32_t got = ReadSome(slot, region + done, take);
            done += got;
            t += got;
            if (got < take) end = t, slot.loopEnd = (int32_t)t;
            if (done == n) return;
        }
        slot.source.Seek(loopPos);
        t = loopPos;
        // A loop section with nothing in it cannot be wrapped into: the rest
        // is read on from the loop start, as a single wrap would.
        if (loopPos >= end) {
            ReadSome(slot, region + done, n - done);
            return;
        }
    }
}

// A refill is written an eighth of a second of the slot's format per tick
// (twelve times as fast as it plays), a start writes one at once.
uint32_t FillPiece(const SoundChannel& slot) {
    const uint32_t align = slot.format.nBlockAlign ? slot.format.nBlockAlign : 1;
    const uint32_t piece = ThirdBytes(slot) / 8 / align * align;
    return piece ? piece : align;
}

// Where the thirds a refill covers come from: the source position it began
// at. A refill that began at or past the end wrapped (or fell silent) there.
void RecordOrigins(SoundChannel& slot, const SoundChannel::PendingFill& f) {
    const uint32_t end = (uint32_t)slot.loopEnd;
    const uint32_t a = ThirdBytes(slot);
    for (uint32_t third = 0; third < kBgmThirds; third++) {
        if (third * a < f.offset || third * a >= f.offset + f.bytes) continue;
        slot.thirdOrigin[third] = {f.offset, f.from < end ? f.from : end, LoopPosition(slot), end, slot.loop};
    }
}

// Writes up to n more bytes of the oldest pending refill, which leaves the
// list once whole, or when the buffer cannot be locked.
void WritePiece(SoundChannel& slot, uint32_t n) {
    SoundChannel::PendingFill& f = slot.fills[0];
    if (f.done == 0) f.from = slot.source.Tell();
    if (n > f.bytes - f.done) n = f.bytes - f.done;
    const uint32_t at = f.offset + f.done;
    slot.buffer->Restore();
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD b1 = 0, b2 = 0;
    const bool locked = SUCCEEDED(slot.buffer->Lock(at, n, &p1, &b1, &p2, &b2, 0)) && p1;
    if (locked) {
        FillRegion(slot, (uint8_t*)p1, b1 < n ? b1 : n, at);
        slot.buffer->Unlock(p1, b1, p2, b2);
        f.done += n;
        RecordOrigins(slot, f);
    }
    if (!locked || f.done == f.bytes) {
        slot.fillCount--;
        std::memmove(slot.fills, slot.fills + 1, slot.fillCount * sizeof slot.fills[0]);
    }
}

void FinishFills(SoundChannel& slot) {
    while (slot.fillCount > 0) WritePiece(slot, UINT32_MAX);
}

// Refills run in the order asked for, so the source is read as one sequence
// whatever the pieces.
void QueueRefill(SoundChannel& slot, uint32_t n, uint32_t offset) {
    if (slot.fillCount == kBgmPendingFills) WritePiece(slot, UINT32_MAX);
    slot.fills[slot.fillCount++] = {offset, n, 0, 0};
}

// The tick's share of the pending refills: one piece, and more at once while
// the cursor is within a piece of bytes not yet written (a late tick).
void AdvanceFills(SoundChannel& slot, uint32_t cursor) {
    const uint32_t piece = FillPiece(slot);
    const uint32_t size = BufferBytes(slot);
    bool first = true;
    while (slot.fillCount > 0) {
        const SoundChannel::PendingFill& f = slot.fills[0];
        const uint32_t frontier = f.offset + f.done;
        const bool overtaken = cursor >= frontier && cursor < f.offset + f.bytes;
        const bool close = (frontier + size - cursor) % size < piece;
        if (!first && !overtaken && !close) break;
        WritePiece(slot, piece);
        first = false;
    }
}

int32_t StartStream(SoundChannel& slot, const char* name, int32_t loop, int32_t startFrame, int32_t loopStartFrame,
                    int32_t endFrame, BgmFill fill) {
    if (!slot.device || !slot.primary) return 0;
    if (slot.Busy()) slot.Stop();
    if (endFrame == 0) return 0;
    // A machine without the ADPCM codec is found out at the first start,
    // whatever the piece, and refuses effects from then on.
    AdpcmCodec_Check();
    if (!slot.source.Open(name)) {
        Channel_ReportFailedStart(name, slot.source.failure);
        return 0;
    }
    slot.FormatFromHeader(slot.source.Header());

    // The buffer is kept from start to start while the pieces share its
    // format; a piece of another rate, channel count or sample size gets a
    // buffer of its own, or it would play at the wrong speed.
    if (slot.buffer) {
        WAVEFORMATEX kept = {};
        DWORD written = 0;
        slot.buffer->GetFormat(&kept, sizeof kept, &written);
        if (kept.nSamplesPerSec != slot.format.nSamplesPerSec || kept.nChannels != slot.format.nChannels ||
            kept.wBitsPerSample != slot.format.wBitsPerSample) {
            slot.buffer->Release();
            slot.buffer = nullptr;
        }
    }
    if (!slot.buffer) {
        DSBUFFERDESC desc = {};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN;
        int32_t placement = g_engine.bgmPlacement.load(std::memory_order_relaxed);
        desc.dwFlags |= PlacementFlag(placement, 0);
        desc.dwBufferBytes = BufferBytes(slot);
        desc.lpwfxFormat = &slot.format;
        if (!slot.CreateBuffer(desc)) {
            slot.source.Close();  // the file opened above is not left open
            Channel_ReportNoBuffer(name, slot.source.Header());
            return 0;
        }
    }
    slot.loopStart = FramesToBytes(slot, loopStartFrame);
    slot.endOffset = FramesToBytes(slot, endFrame);
    // The end point is a PCM offset: the stream's end less its header.
    uint32_t pcmEnd = slot.source.PcmBytes();
    if ((uint32_t)slot.endOffset > pcmEnd) slot.endOffset = (int32_t)pcmEnd;
    if (slot.endOffset == 0) {
        // Nothing to play: an empty stream does not start.
        slot.source.Close();
        Channel_ReportFailedStart(name, "no audio in it");
        return 0;
    }
    slot.loopEnd = slot.endOffset + (int32_t)kWavHeaderBytes;
    slot.source.Seek((uint32_t)(FramesToBytes(slot, startFrame) + (int32_t)kWavHeaderBytes));
    // A buffer kept from an earlier start keeps that start's size and format;
    // its thirds are counted in its own bytes per second.
    DWORD written = 0;
    slot.buffer->GetFormat(&slot.format, sizeof slot.format, &written);
    slot.loop = loop;
    slot.draining = 0;
    slot.drainLeft = 0;
    std::memset(slot.thirdOrigin, 0, sizeof slot.thirdOrigin);
    slot.lastPlayCursor = 0;
    slot.buffer->SetCurrentPosition(0);
    slot.fillCount = 0;
    QueueRefill(slot, kBgmThirdsFilledAtStart * ThirdBytes(slot), 0);
    WritePiece(slot, FillPiece(slot));
    // Written before the buffer plays: once it plays, a call that is kept
    // waiting (a busy machine) would still be writing where the render reads.
    if (fill == kBgmFillWhole) FinishFills(slot);
    ArmThird(slot, 0);
    slot.streaming = 1;
    slot.buffer->Restore();
    slot.primary->Restore();
    slot.buffer->Play(0, 0, DSBPLAY_LOOPING);
    return 1;
}

// Silences a slot that is about to be replaced and resets its fade.
void SilenceForStart(SoundChannel& slot) {
    slot.fadeTarget = slot.level;
    slot.stopAtFadeEnd = 0;
    slot.fadeRemaining = 0;
    slot.level = kLevelSilent;
    if (slot.Busy()) slot.buffer->SetVolume(DSBVOLUME_MIN);
}

}  // namespace

int32_t Bgm_PlayNow(SoundChannel& slot, const char* name, int32_t loop, int32_t startFrame, int32_t loopStartFrame,
                    int32_t endFrame, BgmFill fill) {
    SilenceForStart(slot);
    int32_t started = StartStream(slot, name, loop, startFrame, loopStartFrame, endFrame, fill);
    int32_t level = g_engine.bgmLevel.load(std::memory_order_relaxed);
    slot.stopAtFadeEnd = 0;
    slot.fadeTarget = level;
    slot.fadeRemaining = 0;
    slot.fadeLastTick = GetTickCount();
    slot.level = level;
    if (slot.Busy()) slot.ApplyLevel(level, 0);
    return started;
}

int32_t Bgm_PlayFadeIn(SoundChannel& slot, const char* name, int32_t loop, int32_t startFrame, int32_t loopStartFrame,
                       int32_t endFrame, BgmFill fill) {
    SilenceForStart(slot);
    int32_t started = StartStream(slot, name, loop, startFrame, loopStartFrame, endFrame, fill);
    // The level stays silent: the fade rises from there, the first step sets
    // the buffer's volume.
    slot.stopAtFadeEnd = 0;
    slot.fadeTarget = g_engine.bgmLevel.load(std::memory_order_relaxed);
    slot.fadeRemaining = kFadeMs;
    slot.fadeLastTick = GetTickCount();
    return started;
}

int32_t Bgm_PlayTimedFadeIn(SoundChannel& slot, const char* name, int32_t loop, int32_t startFrame,
                            int32_t loopStartFrame, int32_t endFrame, int32_t fadeMs, BgmFill fill) {
    SilenceForStart(slot);
    int32_t started = StartStream(slot, name, loop, startFrame, loopStartFrame, endFrame, fill);
    slot.StartFade(g_engine.bgmLevel.load(std::memory_order_relaxed), fadeMs);
    return started;
}

int32_t Bgm_Update(SoundChannel& slot) {
    if (!slot.Bound() || !slot.streaming) return 0;
    if (slot.FadeStep() == kFadeStopped) return 1;
    DWORD cursor = 0, write = 0;
    slot.buffer->GetCurrentPosition(&cursor, &write);
    const uint32_t a = ThirdBytes(slot);
    const uint32_t size = BufferBytes(slot);
    if (slot.draining) {
        uint32_t travelled = (cursor + size - slot.lastPlayCursor) % size;
        slot.drainLeft -= (int32_t)travelled;
        if (slot.drainLeft <= 0) {
            slot.lastPlayCursor = cursor;
            slot.Stop();
            return 1;
        }
    }
    slot.lastPlayCursor = cursor;
    if (cursor < size) {
        // The cursor entered a third: the one behind it has played and is
        // refilled, once.
        uint32_t third = cursor / a;
        if (slot.armed[third]) {
            QueueRefill(slot, a, ((third + kBgmThirds - 1) % kBgmThirds) * a);
            ArmThird(slot, (third + 1) % kBgmThirds);
        }
    }
    AdvanceFills(slot, cursor);
    return 1;
}

void Bgm_SetLoopPosition(SoundChannel& slot, int32_t loopStartFrame, int32_t endFrame) {
    // Refills asked for before the change read with the loop they were asked
    // under.
    if (slot.streaming && slot.Bound()) FinishFills(slot);
    slot.loopStart = FramesToBytes(slot, loopStartFrame);
    slot.endOffset = FramesToBytes(slot, endFrame);
    slot.loopEnd = slot.endOffset + (int32_t)kWavHeaderBytes;
}

int32_t Bgm_Position(SoundChannel& slot) {
    if (!slot.Bound()) return 0;
    int64_t bits = HeaderBits(slot);
    int64_t channels = slot.format.nChannels;
    uint32_t a = ThirdBytes(slot);
    if (bits == 0 || channels == 0 || a == 0) return 0;
    // The byte under the cursor of the last update, followed back to the
    // source position the refill of its third read it from. A loop wraps as
    // often as the refill did; past the end of a piece the position stays at
    // its end.
    uint32_t cursor = slot.lastPlayCursor;
    uint32_t third = cursor / a;
    if (third >= kBgmThirds) third = kBgmThirds - 1;
    const SoundChannel::ThirdOrigin& o = slot.thirdOrigin[third];
    int64_t pos = (int64_t)o.from + cursor - o.offset;
    if (pos >= o.end) {
        if (!o.loop)
            pos = o.end;
        else if (o.loopFrom < o.end)
            pos = o.loopFrom + (pos - o.end) % (o.end - o.loopFrom);
        else
            pos = o.loopFrom + (pos - o.end);  // an empty loop section reads on
    }
    // A loop start past the end of the source reads nothing: the position
    // stays at the end of the piece.
    const int64_t pieceEnd = slot.source.StreamEnd();
    if (pos > pieceEnd) pos = pieceEnd;
    int64_t frames = (pos / channels) * 8 / bits;
    return frames > INT32_MAX ? INT32_MAX : (int32_t)frames;
}

extern "C" {

int32_t IPlay(int32_t slot, const char* name, int32_t startFrame, int32_t loopStartFrame, int32_t endFrame,
              int32_t loop) {
    return QueueBgm(QueuedPlay, slot, name, startFrame, loopStartFrame, endFrame, loop, 0);
}

int32_t IPlayFade(int32_t slot, const char* name, int32_t startFrame, int32_t loopStartFrame, int32_t endFrame,
                  int32_t loop) {
    return QueueBgm(QueuedPlayFade, slot, name, startFrame, loopStartFrame, endFrame, loop, 0);
}

int32_t IPlayFadeEx(int32_t slot, const char* name, int32_t startFrame, int32_t loopStartFrame, int32_t endFrame,
                    int32_t loop, int32_t fadeMs) {
    return QueueBgm(QueuedPlayFadeEx, slot, name, startFrame, loopStartFrame, endFrame, loop, fadeMs);
}

int32_t IPlayB(int32_t slot, const char* name, int32_t startFrame, int32_t loopStartFrame, int32_t endFrame,
               int32_t loop) {
    return WithSlot(slot, [&](SoundChannel& s) REQUIRES(g_engine.bgmLock) {
        return Bgm_PlayNow(s, name, loop, startFrame, loopStartFrame, endFrame, kBgmFillWhole);
    });
}

int32_t IPlayFadeB(int32_t slot, const char* name, int32_t startFrame, int32_t loopStartFrame, int32_t endFrame,
                   int32_t loop) {
    return WithSlot(slot, [&](SoundChannel& s) REQUIRES(g_engine.bgmLock) {
        return Bgm_PlayFadeIn(s, name, loop, startFrame, loopStartFrame, endFrame, kBgmFillWhole);
    });
}

int32_t IPlayFadeBEx(int32_t slot, const char* name, int32_t startFrame, int32_t loopStartFrame, int32_t endFrame,
                     int32_t loop, int32_t fadeMs) {
    return WithSlot(slot, [&](SoundChannel& s) REQUIRES(g_engine.bgmLock) {
        return Bgm_PlayTimedFadeIn(s, name, loop, startFrame, loopStartFrame, endFrame, fadeMs, kBgmFillWhole);
    });
}

int32_t IPlayStop(int32_t slot) {
    return WithSlot(slot, [](SoundChannel& s) REQUIRES(g_engine.bgmLock) { return s.Stop(); });
}

int32_t IFadeOut(int32_t slot) {
    return WithSlot(slot, [](SoundChannel& s) REQUIRES(g_engine.bgmLock) { return s.FadeOut(); });
}

int32_t IFadeOutEx(int32_t slot, int32_t ms) {
    return WithSlot(slot, [ms](SoundChannel& s) REQUIRES(g_engine.bgmLock) { return s.FadeOutOver(ms); });
}

int32_t IVolFade(int32_t slot, int32_t level, int32_t ms) {
    // The tick steps this slot's fade too: the lock keeps the two apart.
    return WithSlot(slot, [=](SoundChannel& s) REQUIRES(g_engine.bgmLock) { return s.StartFade(level, ms); });
}

int32_t ISetBGMVol(int32_t level) {
    EngineCall call;
    if (!call) return 0;
    EnterCriticalSection(&g_engine.bgmLock);
    g_engine.bgmLevel.store(level, std::memory_order_relaxed);
    for (SoundChannel& s : g_engine.bgm) s.SetLevel(level);
    LeaveCriticalSection(&g_engine.bgmLock);
    return 1;
}

void ISetLoopPos(int32_t slot, int32_t loopStartFrame, int32_t endFrame) {
    WithSlot(slot, [=](SoundChannel& s) REQUIRES(g_engine.bgmLock) {
        Bgm_SetLoopPosition(s, loopStartFrame, endFrame);
        return 1;
    });
}

int32_t IGetPos(int32_t slot) {
    return WithSlot(slot, [](SoundChannel& s) REQUIRES(g_engine.bgmLock) { return s.streaming ? Bgm_Position(s) : 0; });
}

}  // extern "C"
