// The MPEG audio kind on any bytes: open and load, a straight read, then
// reads after moves, each of which must give the straight read's bytes, and
// a read past the announced end.
#include <cstdio>
#include <cstring>
#include <vector>

#include "sound_fuzz.h"
#include "sources/sound_source.h"

// Reports the failed check's text on stderr, then traps so the fuzzer records a crash; the
// do-while makes the macro one statement.
#define CHECK(ok, what)                                  \
    do {                                                 \
        if (!(ok)) {                                     \
            fprintf(stderr, "check failed: %s\n", what); \
            __builtin_trap();                            \
        }                                                \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SoundSource& s = FuzzSource();
    if (s.OpenImage("bgm\\x.mp3", data, (int32_t)size)) {
        uint8_t header[kWavHeaderBytes];
        s.Seek(0);
        // The two reads of 20 and 24 bytes must together serve exactly the header the source
        // holds.
        uint32_t got = s.Read(header, 20);  // a caller asking for less than the header
        CHECK(got == 20, "short header read");
        got = s.Read(header + 20, 24);
        CHECK(got == 24, "header rest");
        CHECK(memcmp(header, &s.Header(), kWavHeaderBytes) == 0, "header served");
        // The announced PCM length, capped at 300000 bytes to bound each input's work.
        uint32_t length = s.StreamEnd() - kWavHeaderBytes;
        if (length > 300000) length = 300000;
        static std::vector<uint8_t> straight, part;
        straight.assign(length, 0);
        // The read size comes from the first byte: a byte of 2 gives 1 + 2*37 = 75-byte reads.
        uint32_t done = 0, step = 1 + (size > 0 ? data[0] : 0) * 37;
        while (done < length) {
            uint32_t want = length - done < step ? length - done : step;
            got = s.Read(straight.data() + done, want);
            CHECK(got <= want, "delivered more than asked");
            done += want;
            // Shrinks length to the bytes actually delivered: done 175, want 75, got 30 gives 130.
            if (got < want) {  // the frames ended: silence from here on
                length = done - want + got;
                break;
            }
        }
        // A seed from the size and the first 16 bytes, stepped by a linear congruential rule, so
        // each input replays the same moves.
        uint32_t seed = (uint32_t)size;
        for (size_t i = 0; i < size && i < 16; i++) seed = seed * 31 + data[i];
        for (int move = 0; move < 6 && length > 0; move++) {
            seed = seed * 1103515245u + 12345u;
            uint32_t at = (seed >> 8) % length;
            uint32_t want = (seed >> 4) % 9000;
            if (want > length - at) want = length - at;
            // One byte beyond want keeps the buffer non-empty when want is 0.
            part.assign(want + 1, 0x5A);
            s.Seek(kWavHeaderBytes + at);
            got = s.Read(part.data(), want);
            CHECK(got == want, "short read after a move");
            // Names the first differing PCM byte before the check below traps.
            if (memcmp(part.data(), straight.data() + at, want) != 0) {
                uint32_t i = 0;
                while (part[i] == straight[at + i]) i++;
                fprintf(stderr, "move %d to %u, %u bytes: first difference at PCM byte %u\n", move, at, want, at + i);
            }
            CHECK(memcmp(part.data(), straight.data() + at, want) == 0, "read after a move differs");
            CHECK(s.Tell() == kWavHeaderBytes + at + want, "position after a move");
        }
        // The 0x5A fill shows whether a read at the end wrote zeros into the buffer.
        s.Seek(s.StreamEnd());
        part.assign(64, 0x5A);
        got = s.Read(part.data(), 64);
        CHECK(got == 0 && part[0] == 0 && part[63] == 0, "read past the end");
        s.Close();
    }
    return 0;
}
