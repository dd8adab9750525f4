// The software audio device as the engine calls it: reference counts,
// description checks, Lock regions, cursors and status, hardware voices, lost
// buffers and forced failures. Runs on the virtual clock.
#include <random>
#include <string>

#include "common/shared_samples.h"
#include "test_audio_helpers.h"

using AudioDevice = AudioRig;

TEST_F(AudioDevice, ReferenceCountsAreSharedAcrossInterfacesAndReleaseReportsWhatIsLeft) {
    // Make creates a secondary buffer from flags, format and byte size; 4410 bytes of 22050 Hz
    // mono 16-bit are 2205 two-byte frames, a tenth of a second.
    IDirectSoundBuffer* b =
        Make(DSBCAPS_LOCDEFER | DSBCAPS_CTRL3D | DSBCAPS_MUTE3DATMAXDISTANCE, Pcm(22050, 1, 16), 4410);
    ASSERT_NE(b, nullptr);
    IDirectSoundBuffer8* b8 = nullptr;
    IDirectSound3DBuffer* b3 = nullptr;
    // Each successful QueryInterface adds a reference to the one shared count, so after both calls
    // the object holds three: Make's and the two queried interfaces'.
    ASSERT_EQ(b->QueryInterface(IID_IDirectSoundBuffer8, (void**)&b8), DS_OK);
    ASSERT_EQ(b8->QueryInterface(IID_IDirectSound3DBuffer, (void**)&b3), DS_OK);
    EXPECT_EQ((void*)b8, (void*)b);  // one object behind buffer and buffer-8
    // The out pointer starts non-null so the check below shows that a refused interface writes
    // null rather than leaving the old value.
    void* none = (void*)1;
    EXPECT_EQ(b->QueryInterface(IID_IDirectSound3DListener, &none), DSERR_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    DsBufferInfo info;
    ASSERT_TRUE(DsInspect_Of(b, &info));
    EXPECT_EQ(info.refs, 3u);
    // Because the count is shared, any interface may drop any reference, and each Release returns
    // what is left on the whole object: 3 goes to 2, then 1, then 0.
    EXPECT_EQ(b->Release(), 2u);  // the engine drops the first reference
    EXPECT_EQ(b3->Release(), 1u);
    EXPECT_EQ(b8->Release(), 0u);
    // At zero the buffer is destroyed; the single buffer still counted is the primary the rig
    // made.
    EXPECT_EQ(DsInspect_BufferCount(), 1);  // the primary only

    // The primary is one object per device; its listener shares its count.
    IDirectSoundBuffer* again = nullptr;
    DSBUFFERDESC pd = Desc(DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, nullptr);
    // Asking for a primary again returns the existing object with one more reference instead of
    // building a second one.
    ASSERT_EQ(ds->CreateSoundBuffer(&pd, &again, nullptr), DS_OK);
    EXPECT_EQ(again, primary);
    // The count falls back to 2: the rig's own primary reference plus the one its listener holds.
    EXPECT_EQ(again->Release(), 2u);  // primary + listener remain

    // A buffer without 3D control has no 3D interface; the primary has no buffer-8.
    IDirectSoundBuffer* plain = Make(DSBCAPS_CTRLVOLUME, Pcm(44100, 2, 16), 400);
    EXPECT_EQ(plain->QueryInterface(IID_IDirectSound3DBuffer, (void**)&b3), DSERR_NOINTERFACE);
    EXPECT_EQ(primary->QueryInterface(IID_IDirectSoundBuffer8, (void**)&b8), DSERR_NOINTERFACE);
    EXPECT_EQ(plain->Release(), 0u);

    // The rig holds one device reference, so AddRef reports 2 and the matching Release brings it
    // back to 1.
    EXPECT_EQ(ds->AddRef(), 2u);
    EXPECT_EQ(ds->Release(), 1u);
}

// Releasing the device with buffers still held leaves them as dead objects:
// every call fails, nothing of them is mixed, and their own Release still works.
TEST_F(AudioDevice, BuffersOutlivingTheirDeviceFailEveryCallAndAreNotMixed) {
    std::vector<int16_t> tone = Sine(441, 44100, 4410, 2);
    IDirectSoundBuffer* b = MakeFilled(DSBCAPS_CTRLVOLUME, 44100, 2, tone);
    // Started looping on purpose: if a buffer outliving its device were still mixed, the capture
    // taken after the device is gone would not be silent.
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    IDirectSoundBuffer* locked = Make(DSBCAPS_CTRLVOLUME, Pcm(44100, 2, 16), 400);
    void* staging = nullptr;
    DWORD stagingBytes = 0;
    // The region is locked while the device still exists, so the test can show later that the
    // pointer stays writable after the device is released.
    ASSERT_EQ(locked->Lock(0, 400, &staging, &stagingBytes, nullptr, nullptr, 0), DS_OK);
    // The rig's listener and primary go first, so the device's own Release is its last reference
    // and returns 0; each pointer is nulled once its reference is given up.
    listener->Release();
    listener = nullptr;
    EXPECT_EQ(primary->Release(), 0u);
    primary = nullptr;
    EXPECT_EQ(ds->Release(), 0u);  // the count the engine writes to the debugger output
    ds = nullptr;
    // No device is counted any more, even though b and locked still hold references to their
    // buffers.
    EXPECT_EQ(DsInspect_DeviceCount(), 0);

    // Both outputs start at 99, so the checks show that a failing GetStatus still writes 0 to the
    // status.
    DWORD status = 99, play = 99;
    void *p1, *p2;
    DWORD n1, n2;
    EXPECT_EQ(b->GetStatus(&status), DSERR_NODRIVER);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(b->GetCurrentPosition(&play, nullptr), DSERR_NODRIVER);
    EXPECT_EQ(b->Lock(0, 4, &p1, &n1, &p2, &n2, 0), DSERR_NODRIVER);
    EXPECT_EQ(b->Play(0, 0, 0), DSERR_NODRIVER);
    EXPECT_EQ(b->SetVolume(-100), DSERR_NODRIVER);
    // A region locked before the device went stays writable until the buffer's release.
    std::memset(staging, 0x55, stagingBytes);
    // Unlock already reports the missing driver, yet the memset above had to succeed, since the
    // region lives until the buffer itself is released.
    EXPECT_EQ(locked->Unlock(staging, stagingBytes, nullptr, 0), DSERR_NODRIVER);
    EXPECT_EQ(locked->Release(), 0u);

    // Capture starts only after the device is gone; 20 ms of output at 44100 Hz is 882 stereo
    // frames, 1764 samples.
    AudioOutput_StartCapture();
    Clock_Advance(20);
    std::vector<int16_t> out = Captured();
    ASSERT_EQ(out.size(), 882u * 2);
    // An exact 0.0 means b contributed nothing, although it was looping when the device went.
    EXPECT_EQ(Rms(out.data(), 0, 882, 0), 0.0);
    // A dead buffer still counts its references: the one held plus this AddRef makes 2, and two
    // Releases take it to 0.
    EXPECT_EQ(b->AddRef(), 2u);
    EXPECT_EQ(b->Release(), 1u);
    EXPECT_EQ(b->Release(), 0u);

    // A new device starts clean.
    ASSERT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
    // The new device counts no buffers: the dead one from the old device is not among them, and
    // nothing has been made on this device yet.
    EXPECT_EQ(DsInspect_BufferCount(), 0);
}

TEST_F(AudioDevice, CooperativeLevelAndPrimaryFormat) {
    // A null window is refused; so is level 7, which is not a known cooperative level.
    EXPECT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_EXCLUSIVE), DSERR_INVALIDPARAM);
    EXPECT_EQ(ds->SetCooperativeLevel(FakeWindow(), 7), DSERR_INVALIDPARAM);
    // Neither refused call changed the window or level the rig set earlier.
    EXPECT_EQ(DsInspect_CooperativeWindow(), FakeWindow());
    EXPECT_EQ(DsInspect_CooperativeLevel(), DSSCL_EXCLUSIVE);

    WAVEFORMATEX f = Pcm(44100, 2, 16);
    ASSERT_EQ(ds->SetCooperativeLevel(FakeWindow(), DSSCL_NORMAL), DS_OK);
    // At normal level the primary format cannot be set; the call needs a higher level, which the
    // next line grants.
    EXPECT_EQ(primary->SetFormat(&f), DSERR_PRIOLEVELNEEDED);
    ASSERT_EQ(ds->SetCooperativeLevel(FakeWindow(), DSSCL_EXCLUSIVE), DS_OK);
    ASSERT_EQ(primary->SetFormat(&f), DS_OK);
    WAVEFORMATEX back{};
    DWORD written = 0;
    // GetFormat reports it wrote exactly one WAVEFORMATEX, and that record is byte for byte the
    // format just set.
    ASSERT_EQ(primary->GetFormat(&back, sizeof back, &written), DS_OK);
    EXPECT_EQ(written, sizeof(WAVEFORMATEX));
    EXPECT_EQ(std::memcmp(&back, &f, sizeof f), 0);
    WAVEFORMATEX adpcm = f;
    adpcm.wFormatTag = WAVE_FORMAT_ADPCM;
    // Only PCM is accepted for the primary, even at exclusive level.
    EXPECT_EQ(primary->SetFormat(&adpcm), DSERR_BADFORMAT);

    // The primary plays only looping, and has no memory of its own to lock.
    EXPECT_EQ(primary->Play(0, 0, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(primary->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // Status is the rig's GetStatus wrapper; the primary reports both playing and looping.
    EXPECT_EQ(Status(primary), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    void *p1, *p2;
    DWORD n1, n2;
    // Even at exclusive level the primary refuses Lock, with the priority-level error.
    EXPECT_EQ(primary->Lock(0, 4, &p1, &n1, &p2, &n2, 0), DSERR_PRIOLEVELNEEDED);
}

TEST_F(AudioDevice, DescriptionsAreCheckedAsDirectSoundChecksThem) {
    // One row per description: flags, byte size, a format or none, the record size written into
    // dwSize, and the result CreateSoundBuffer must give.
    struct Case {
        const char* what;
        DWORD flags;
        DWORD bytes;
        WAVEFORMATEX format;
        bool noFormat;
        DWORD descSize;
        HRESULT expected;
    };
    const WAVEFORMATEX mono16 = Pcm(22050, 1, 16);
    WAVEFORMATEX badAlign = mono16;
    // Mono 16-bit has two-byte frames, so a block align of 4 no longer equals channels times bits
    // over eight.
    badAlign.nBlockAlign = 4;
    WAVEFORMATEX adpcm = mono16;
    adpcm.wFormatTag = WAVE_FORMAT_ADPCM;
    const Case cases[] = {
        {"size below the minimum", DSBCAPS_CTRLVOLUME, 3, mono16, false, 36, DSERR_INVALIDPARAM},
        {"size above the maximum", DSBCAPS_CTRLVOLUME, DSBSIZE_MAX + 1, mono16, false, 36, DSERR_INVALIDPARAM},
        {"no format", DSBCAPS_CTRLVOLUME, 400, mono16, true, 36, DSERR_INVALIDPARAM},
        {"not PCM", DSBCAPS_CTRLVOLUME, 400, adpcm, false, 36, DSERR_BADFORMAT},
        {"three channels", DSBCAPS_CTRLVOLUME, 400, Pcm(22050, 3, 16), false, 36, DSERR_BADFORMAT},
        {"24 bits", DSBCAPS_CTRLVOLUME, 400, Pcm(22050, 2, 24), false, 36, DSERR_BADFORMAT},
        {"block align off", DSBCAPS_CTRLVOLUME, 400, badAlign, false, 36, DSERR_INVALIDPARAM},
        {"rate too low", DSBCAPS_CTRLVOLUME, 400, Pcm(50, 1, 16), false, 36, DSERR_INVALIDPARAM},
        {"3D on stereo", 0x60010, 400, Pcm(22050, 2, 16), false, 36, DSERR_INVALIDPARAM},
        {"3D with pan", DSBCAPS_CTRL3D | DSBCAPS_CTRLPAN, 400, mono16, false, 36, DSERR_INVALIDPARAM},
        {"two placements", DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE, 400, mono16, false, 36, DSERR_INVALIDPARAM},
        {"record size", DSBCAPS_CTRLVOLUME, 400, mono16, false, 30, DSERR_INVALIDPARAM},
        {"primary with a size", DSBCAPS_PRIMARYBUFFER, 400, mono16, true, 36, DSERR_INVALIDPARAM},
        // What the engine asks for is made.
        {"streaming music", 0x100C4, 529200, Pcm(44100, 2, 16), false, 36, DS_OK},
        {"plain effect", 0x400C0, 4, Pcm(11025, 1, 8), false, 36, DS_OK},
        {"3D effect in software", 0x20018, 88200, mono16, false, 36, DS_OK},
        {"3D effect deferred", 0x60010, 88200, mono16, false, 36, DS_OK},
        {"older record without algorithm", DSBCAPS_CTRLVOLUME, 400, mono16, false, 20, DS_OK},
        {"this build's record size", DSBCAPS_CTRLVOLUME, 400, mono16, false, sizeof(DSBUFFERDESC), DS_OK},
    };
    // The created list is indexed in creation order, so the index each successful row must have is
    // known from the count taken here.
    int createdBefore = DsInspect_CreatedCount();
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WAVEFORMATEX f = c.format;
        DSBUFFERDESC d = Desc(c.flags, c.bytes, c.noFormat ? nullptr : &f);
        // dwSize is overwritten after Desc so that record size is tested on its own, apart from
        // flags and format.
        d.dwSize = c.descSize;
        // b starts non-null so a refused description is seen to write null to the out pointer.
        IDirectSoundBuffer* b = (IDirectSoundBuffer*)1;
        EXPECT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), c.expected);
        if (c.expected == DS_OK) {
            ASSERT_NE(b, nullptr);
            // Each success is the next entry in the created list, and its flags must be exactly
            // the row's flags, with nothing added or dropped.
            EXPECT_EQ(DsInspect_CreatedFlags(createdBefore + made), c.flags);
            made++;
            // Released at once, so no row depends on buffers left over from earlier rows.
            b->Release();
        } else {
            EXPECT_EQ(b, nullptr);
        }
    }
    // Refused rows leave nothing behind: the created count grew only by the rows that succeeded.
    EXPECT_EQ(DsInspect_CreatedCount(), createdBefore + made);

    // A 3D buffer names a known 3D algorithm.
    WAVEFORMATEX f = mono16;
    DSBUFFERDESC d = Desc(0x60010, 400, &f);
    // A known algorithm GUID is kept with the buffer, as the inspection below shows.
    d.guid3DAlgorithm = DS3DALG_HRTF_FULL;
    IDirectSoundBuffer* b = nullptr;
    ASSERT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
    DsBufferInfo info;
    ASSERT_TRUE(DsInspect_Of(b, &info));
    EXPECT_TRUE(IsEqualGUID(info.algorithm, DS3DALG_HRTF_FULL));
    b->Release();
    // An interface ID is not a 3D algorithm, so the same description is now refused.
    d.guid3DAlgorithm = IID_IDirectSoundBuffer8;
    EXPECT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), DSERR_INVALIDPARAM);
}

TEST_F(AudioDevice, HardwareBuffersNeedAFreeVoice) {
    WAVEFORMATEX f = Pcm(22050, 1, 16);
    // These flags make the buffer take a hardware voice, as the voice counts below show.
    DSBUFFERDESC d = Desc(0xC4, 400, &f);
    IDirectSoundBuffer* b = nullptr;
    // With no voices, creation fails with DSERR_ALLOCATED rather than falling back to software.
    DsTest_SetHardwareVoices(0);
    EXPECT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), DSERR_ALLOCATED);
    DsTest_SetHardwareVoices(1);
    ASSERT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
    IDirectSoundBuffer* second = nullptr;
    // The single voice is held by b, so a second hardware buffer is refused.
    EXPECT_EQ(ds->CreateSoundBuffer(&d, &second, nullptr), DSERR_ALLOCATED);
    // Software and unplaced buffers take no voice.
    IDirectSoundBuffer* soft = Make(0xC8, f, 400);
    IDirectSoundBuffer* unplaced = Make(0x100C0, f, 400);
    // The software and unplaced buffers were made without touching the voice count; only b holds
    // one.
    EXPECT_EQ(DsInspect_VoicesInUse(), 1);
    // Destroying b returns its voice, which lets the next hardware creation succeed.
    EXPECT_EQ(b->Release(), 0u);  // gives its voice back
    ASSERT_EQ(ds->CreateSoundBuffer(&d, &second, nullptr), DS_OK);
    second->Release();
    soft->Release();
    unplaced->Release();
}

TEST_F(AudioDevice, LockHandsOutTheCurrentBytesInOneOrTwoRegions) {
    // 1000 bytes of stereo 16-bit is 250 four-byte frames.
    IDirectSoundBuffer* b = Make(DSBCAPS_CTRLVOLUME, Pcm(44100, 2, 16), 1000);
    std::vector<uint8_t> ramp(1000);
    // Each byte is i times 7 modulo 256, so neighbouring bytes differ and any offset error shows
    // in the memcmp checks.
    for (size_t i = 0; i < ramp.size(); i++) ramp[i] = (uint8_t)(i * 7);
    Fill(b, ramp.data(), 1000);

    void *p1, *p2;
    DWORD n1, n2;
    // Wraps: 200 bytes at the end, 100 at the start, both showing the earlier bytes.
    ASSERT_EQ(b->Lock(800, 300, &p1, &n1, &p2, &n2, 0), DS_OK);
    ASSERT_EQ(n1, 200u);
    ASSERT_EQ(n2, 100u);
    EXPECT_EQ(std::memcmp(p1, ramp.data() + 800, 200), 0);
    EXPECT_EQ(std::memcmp(p2, ramp.data(), 100), 0);
    void *q1, *q2;
    DWORD m1, m2;
    // A second Lock while one is outstanding fails and writes null to the first pointer.
    EXPECT_EQ(b->Lock(0, 4, &q1, &m1, &q2, &m2, 0), DSERR_INVALIDCALL);  // one lock at a time
    EXPECT_EQ(q1, nullptr);
    // Write only part of each region: unwritten bytes keep the earlier content.
    std::memset(p1, 0xAA, 10);
    std::memset(p2, 0xBB, 10);
    // A pointer other than the one handed out is refused, and the lock stays held, so the correct
    // Unlock that follows still succeeds.
    EXPECT_EQ(b->Unlock((uint8_t*)p1 + 1, n1, p2, n2), DSERR_INVALIDPARAM);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);

    // The entire-buffer flag ignores offset and size and returns all 1000 bytes as one region,
    // with no second pointer.
    ASSERT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
    ASSERT_EQ(n1, 1000u);
    EXPECT_EQ(n2, 0u);
    EXPECT_EQ(p2, nullptr);
    std::vector<uint8_t> expect = ramp;
    std::memset(expect.data() + 800, 0xAA, 10);
    std::memset(expect.data(), 0xBB, 10);
    // The earlier partial writes are now in the buffer: ten 0xAA bytes from 800 and ten 0xBB bytes
    // from 0.
    EXPECT_EQ(std::memcmp(p1, expect.data(), 1000), 0);
    // Unlock writes back only the bytes it is told were written.
    std::memset(p1, 0, 1000);
    // Only the first 4 bytes are reported written, so the zeros in the rest of the region are not
    // kept.
    ASSERT_EQ(b->Unlock(p1, 4, nullptr, 0), DS_OK);
    ASSERT_EQ(b->Lock(0, 1000, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(((uint8_t*)p1)[3], 0);
    EXPECT_EQ(((uint8_t*)p1)[4], expect[4]);
    // Unlocking with 0 bytes written leaves the content as it was.
    ASSERT_EQ(b->Unlock(p1, 0, nullptr, 0), DS_OK);

    // Without a second pointer the wrapped part is not locked.
    ASSERT_EQ(b->Lock(900, 300, &p1, &n1, nullptr, nullptr, 0), DS_OK);
    EXPECT_EQ(n1, 100u);
    ASSERT_EQ(b->Unlock(p1, n1, nullptr, 0), DS_OK);

    // From the write cursor: 10 ms ahead of the play cursor while playing.
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    DWORD play = 0, write = 0;
    ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
    // The write cursor leads by 10 ms: 441 frames of 4 bytes is 1764 bytes, and modulo the
    // 1000-byte buffer a play cursor of 0 puts write at 764.
    EXPECT_EQ(write, (play + 441 * 4) % 1000);
    // With this flag the offset argument is ignored and the region begins at the write cursor;
    // write is frame-aligned and at most 996, so 8 bytes fit without wrapping.
    ASSERT_EQ(b->Lock(0, 8, &p1, &n1, &p2, &n2, DSBLOCK_FROMWRITECURSOR), DS_OK);
    EXPECT_EQ(std::memcmp(p1, expect.data() + write, 8), 0);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);

    // Offset 1000 equals the size and is out of range, 1001 bytes exceeds the buffer, and a zero
    // size is refused without the entire-buffer flag.
    EXPECT_EQ(b->Lock(1000, 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Lock(0, 1001, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    // With nothing locked, Unlock fails with DSERR_INVALIDCALL instead of accepting the stale
    // pointer.
    EXPECT_EQ(b->Unlock(p1, 4, nullptr, 0), DSERR_INVALIDCALL);  // nothing locked
    b->Release();
}

TEST_F(AudioDevice, BuffersOverSharedSamplesPlayThemInPlaceAndCopyThemOnlyWhenWritten) {
    std::vector<int16_t> ramp(1000);
    // Samples are i plus 1, so none is zero and each frame can be recognised in the mix.
    for (size_t i = 0; i < ramp.size(); i++) ramp[i] = (int16_t)(i + 1);
    uint8_t* bytes = (uint8_t*)std::malloc(2000);
    ASSERT_NE(bytes, nullptr);
    std::memcpy(bytes, ramp.data(), 2000);
    // The test never frees bytes itself; from here on their lifetime rests on s and on the buffers
    // made over it.
    SharedSamples* s = SharedSamples_Adopt(bytes, 2000);
    ASSERT_NE(s, nullptr);
    WAVEFORMATEX f = Pcm(44100, 1, 16);
    DSBUFFERDESC d = Desc(DSBCAPS_CTRLVOLUME, 2000, &f);
    // 2002 bytes is more than the 2000 shared, so the description is refused.
    DSBUFFERDESC tooLong = Desc(DSBCAPS_CTRLVOLUME, 2002, &f);
    DSBUFFERDESC primaryDesc = Desc(DSBCAPS_PRIMARYBUFFER, 0, nullptr);
    IDirectSoundBuffer *a = nullptr, *b = nullptr;
    EXPECT_EQ(ds->CreateSoundBufferOver(&tooLong, s, &a), DSERR_INVALIDPARAM);
    EXPECT_EQ(ds->CreateSoundBufferOver(&d, nullptr, &a), DSERR_INVALIDPARAM);
    // A primary cannot be made over shared samples; a is still null after all three refusals.
    EXPECT_EQ(ds->CreateSoundBufferOver(&primaryDesc, s, &a), DSERR_INVALIDPARAM);
    EXPECT_EQ(a, nullptr);
    ASSERT_EQ(ds->CreateSoundBufferOver(&d, s, &a), DS_OK);
    ASSERT_EQ(ds->CreateSoundBufferOver(&d, s, &b), DS_OK);
    DsBufferInfo info = {};
    ASSERT_TRUE(DsInspect_Of(a, &info));
    // Both buffers read the shared bytes directly; neither made a copy when it was created.
    EXPECT_EQ(info.samples, bytes) << "played in place";
    ASSERT_TRUE(DsInspect_Of(b, &info));
    EXPECT_EQ(info.samples, bytes);
    SharedSamples_Release(s);  // the buffers keep them alive

    // A write gives b a copy of its own; a and the shared bytes are untouched.
    void *p1, *p2;
    DWORD n1, n2;
    // Two bytes is the first mono 16-bit frame; the write replaces b's sample 1 with 100.
    ASSERT_EQ(b->Lock(0, 2, &p1, &n1, &p2, &n2, 0), DS_OK);
    *(int16_t*)p1 = 100;
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    ASSERT_TRUE(DsInspect_Of(b, &info));
    // The write gave b its own copy, so a and the shared bytes still hold the original ramp.
    EXPECT_NE(info.samples, bytes);
    ASSERT_EQ(a->Play(0, 0, 0), DS_OK);
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    Clock_Advance(10);  // 441 frames
    std::vector<int16_t> out = Captured();
    ASSERT_EQ(out.size(), 441u * 2);
    // Both buffers are mixed into the same output: frame 0 is a's 1 plus b's 100, and each later
    // frame is twice the ramp value.
    EXPECT_EQ(out[0], 1 + 100);
    for (size_t i = 1; i < 441; i++) ASSERT_EQ(out[2 * i], 2 * ramp[i]) << i;
    b->Release();
    // a holds the shared bytes' last reference and plays on from them.
    AudioOutput_StartCapture();
    Clock_Advance(10);
    out = Captured();
    // a carries on from frame 441, where the first 10 ms left it.
    for (size_t i = 0; i < 441; i++) ASSERT_EQ(out[2 * i], ramp[441 + i]) << i;
    a->Release();
}

// Cursors move by the frames rendered, at the buffer's own rate.
TEST_F(AudioDevice, CursorsFollowRenderedTimeLoopingWrapsAndOneShotStops) {
    struct Case {
        DWORD rate;
        WORD channels, bits;
    };
    const Case cases[] = {{44100, 2, 16}, {22050, 1, 8}, {11025, 1, 16}, {48000, 2, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        WAVEFORMATEX f = Pcm(c.rate, c.channels, c.bits);
        // One second of audio: rate frames of nBlockAlign bytes each.
        DWORD bytes = c.rate * f.nBlockAlign;  // one second
        IDirectSoundBuffer* loop = Make(DSBCAPS_CTRLVOLUME, f, bytes);
        IDirectSoundBuffer* once = Make(DSBCAPS_CTRLVOLUME, f, bytes / 2);  // half a second
        ASSERT_EQ(loop->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        ASSERT_EQ(once->Play(0, 0, 0), DS_OK);
        EXPECT_EQ(Status(loop), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
        EXPECT_EQ(Status(once), DSBSTATUS_PLAYING);

        Clock_Advance(250);
        // 250 ms is 11025 output frames exactly, consumed at the buffer's rate.
        DWORD expected = (DWORD)((uint64_t)11025 * c.rate / 44100) * f.nBlockAlign;
        EXPECT_EQ(PlayCursor(loop), expected);
        EXPECT_EQ(PlayCursor(once), expected);

        Clock_Advance(1000);  // 1250 ms: the loop has wrapped, the one-shot ended
        // At 1250 ms the loop has gone round once and sits at the same 250 ms position: at 22050
        // Hz, 55125 output frames give 27562 buffer frames, and 27562 minus 22050 is 5512.
        EXPECT_EQ(PlayCursor(loop), expected);
        EXPECT_EQ(Status(loop), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
        // The half-second one-shot has ended: its status is clear and its cursor is back at 0.
        EXPECT_EQ(Status(once), 0u);
        EXPECT_EQ(PlayCursor(once), 0u);

        // Stop keeps the cursor; Play resumes from it.
        ASSERT_EQ(loop->Stop(), DS_OK);
        Clock_Advance(100);
        EXPECT_EQ(PlayCursor(loop), expected);
        // An offset equal to the buffer size is out of range.
        EXPECT_EQ(loop->SetCurrentPosition(bytes), DSERR_INVALIDPARAM);
        // For a four-byte frame, offset 43 rounds down to 40, the start of frame 10.
        ASSERT_EQ(loop->SetCurrentPosition(f.nBlockAlign * 11 - 1), DS_OK);  // rounded down to the frame
        EXPECT_EQ(PlayCursor(loop), f.nBlockAlign * 10u);
        loop->Release();
        once->Release();
    }
}

TEST_F(AudioDevice, OneShotEndsWithItsLastSampleAndThenSilence) {
    std::vector<int16_t> data(1000);
    for (size_t i = 0; i < data.size(); i++) data[i] = (int16_t)(i + 1);
    // One second's worth is not needed: 1000 mono frames at 44100 Hz end well inside the 30 ms
    // captured.
    IDirectSoundBuffer* b = MakeFilled(DSBCAPS_CTRLVOLUME, 44100, 1, data);
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    // 30 ms at 44100 Hz is 1323 output frames, 2646 samples.
    Clock_Advance(30);  // 1323 frames
    std::vector<int16_t> out = Captured();
    ASSERT_EQ(out.size(), 1323u * 2);
    // The mono source lands on both output channels; the last sample, 1000, is at frame 999.
    EXPECT_EQ(out[2 * 999], 1000);
    EXPECT_EQ(out[2 * 999 + 1], 1000);
    // Every frame after the buffer's end is silent; the one-shot does not wrap.
    for (size_t i = 1000; i < 1323; i++) ASSERT_EQ(out[2 * i], 0) << i;
    // Played again, it starts over from the beginning.
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    AudioOutput_StartCapture();
    Clock_Advance(1);
    out = Captured();
    EXPECT_EQ(out[0], 1);
    // Ended again, then moved and played with no status read between (as a
    // game replays an effect): it plays from where it was moved.
    Clock_Advance(30);
    // Byte 1000 is frame 500, whose sample is 501.
    ASSERT_EQ(b->SetCurrentPosition(500 * 2), DS_OK);
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    AudioOutput_StartCapture();
    Clock_Advance(1);
    out = Captured();
    EXPECT_EQ(out[0], 501);
    // Status right after the move and Play shows playing with no leftover state from the ended
    // run.
    EXPECT_EQ(Status(b), DSBSTATUS_PLAYING);
    b->Release();
}

TEST_F(AudioDevice, VolumeAndPanNeedTheirControls) {
    // These flags carry neither volume nor pan control, as the errors below show.
    IDirectSoundBuffer* none = Make(0x60010, Pcm(22050, 1, 16), 400);
    IDirectSoundBuffer* both = Make(0x400C0, Pcm(22050, 1, 16), 400);
    LONG v = 1;
    EXPECT_EQ(none->SetVolume(-100), DSERR_CONTROLUNAVAIL);
    EXPECT_EQ(none->SetPan(100), DSERR_CONTROLUNAVAIL);
    EXPECT_EQ(none->GetVolume(&v), DSERR_CONTROLUNAVAIL);
    // -10001 lies below and 1 above the accepted volume range; 10001 lies beyond the accepted pan
    // range.
    EXPECT_EQ(both->SetVolume(-10001), DSERR_INVALIDPARAM);
    EXPECT_EQ(both->SetVolume(1), DSERR_INVALIDPARAM);
    EXPECT_EQ(both->SetPan(10001), DSERR_INVALIDPARAM);
    ASSERT_EQ(both->SetVolume(-7289), DS_OK);
    ASSERT_EQ(both->SetPan(-2400), DS_OK);
    // Accepted values read back unchanged.
    ASSERT_EQ(both->GetVolume(&v), DS_OK);
    EXPECT_EQ(v, -7289);
    ASSERT_EQ(both->GetPan(&v), DS_OK);
    EXPECT_EQ(v, -2400);
    // Voice management is for deferred buffers only.
    IDirectSoundBuffer* soft = Make(0xC8, Pcm(22050, 1, 16), 400);
    // This buffer is not deferred, so the terminate-by-time flag is refused, and so is a non-zero
    // value in Play's second argument.
    EXPECT_EQ(soft->Play(0, 0, DSBPLAY_TERMINATEBY_TIME), DSERR_INVALIDPARAM);
    EXPECT_EQ(soft->Play(0, 1, 0), DSERR_INVALIDPARAM);
    none->Release();
    both->Release();
    soft->Release();
}

// With every voice taken, a deferred buffer played with terminate-by-time
// takes the voice of the playing one nearest its end.
TEST_F(AudioDevice, VoiceStealingTerminatesTheBufferNearestItsEnd) {
    // Two voices, so the first two deferred Plays fill them and the third must steal one.
    DsTest_SetHardwareVoices(2);
    WAVEFORMATEX f22 = Pcm(22050, 1, 16), f44 = Pcm(44100, 1, 16);
    // 1 s at 22050 Hz, and 0.8 s at 44100 Hz: after 100 ms, 0.9 s and 0.7 s are left.
    IDirectSoundBuffer* longer = Make(0x400C0, f22, 22050 * 2);
    IDirectSoundBuffer* shorter = Make(0x400C0, f44, 35280 * 2);
    IDirectSoundBuffer* looping = Make(0x400C0, f44, 4410 * 2);
    IDirectSoundBuffer* newcomer = Make(0x400C0, f22, 4410 * 2);
    // Both take free voices; neither flag forces a steal yet.
    ASSERT_EQ(longer->Play(0, 0, DSBPLAY_TERMINATEBY_TIME), DS_OK);
    ASSERT_EQ(shorter->Play(0, 0, DSBPLAY_TERMINATEBY_TIME), DS_OK);
    EXPECT_EQ(Status(shorter), DSBSTATUS_PLAYING | DSBSTATUS_LOCHARDWARE);
    Clock_Advance(100);

    // No voice is free; after 100 ms longer has 0.9 s left and shorter 0.7 s, so shorter is the
    // one terminated.
    ASSERT_EQ(newcomer->Play(0, 0, DSBPLAY_TERMINATEBY_TIME), DS_OK);
    // Terminated shows alone, without the playing bit.
    EXPECT_EQ(Status(shorter), DSBSTATUS_TERMINATED);
    EXPECT_EQ(Status(longer), DSBSTATUS_PLAYING | DSBSTATUS_LOCHARDWARE);
    EXPECT_EQ(Status(newcomer), DSBSTATUS_PLAYING | DSBSTATUS_LOCHARDWARE);
    EXPECT_EQ(DsInspect_VoicesInUse(), 2);

    // A terminated buffer is silent and its cursor stays.
    DWORD at = PlayCursor(shorter);
    Clock_Advance(50);
    EXPECT_EQ(PlayCursor(shorter), at);
    // Played again, it loses TERMINATED (and takes the voice nearest its end: the newcomer's).
    ASSERT_EQ(shorter->Play(0, 0, DSBPLAY_TERMINATEBY_TIME), DS_OK);
    EXPECT_EQ(Status(shorter), DSBSTATUS_PLAYING | DSBSTATUS_LOCHARDWARE);
    EXPECT_EQ(Status(newcomer), DSBSTATUS_TERMINATED);

    // Looping buffers have no end and are never chosen; without terminate-by-time nothing is stolen.
    ASSERT_EQ(longer->Stop(), DS_OK);
    ASSERT_EQ(shorter->Stop(), DS_OK);
    ASSERT_EQ(looping->Play(0, 0, DSBPLAY_LOOPING | DSBPLAY_TERMINATEBY_TIME), DS_OK);
    // looping and longer, both looping, take the two voices; looping buffers are never stolen
    // from.
    ASSERT_EQ(longer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // No voice is free and no playing hardware buffer is a one-shot, so newcomer falls back to
    // software.
    ASSERT_EQ(newcomer->Play(0, 0, DSBPLAY_TERMINATEBY_TIME), DS_OK);
    EXPECT_EQ(Status(newcomer), DSBSTATUS_PLAYING | DSBSTATUS_LOCSOFTWARE);
    // Requiring hardware with no voice available fails rather than stealing or falling back.
    ASSERT_EQ(shorter->Play(0, 0, DSBPLAY_LOCHARDWARE), DSERR_ALLOCATED);
    EXPECT_EQ(Status(looping), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING | DSBSTATUS_LOCHARDWARE);

    // A one-shot that ends gives its voice back.
    ASSERT_EQ(looping->Stop(), DS_OK);
    // looping's stop freed a voice, which shorter takes without stealing.
    ASSERT_EQ(shorter->Play(0, 0, DSBPLAY_TERMINATEBY_TIME), DS_OK);
    EXPECT_EQ(DsInspect_VoicesInUse(), 2);
    // One second is more than shorter's remaining length, so it reaches its end within this
    // advance.
    Clock_Advance(1000);
    EXPECT_EQ(Status(shorter), 0u);
    EXPECT_EQ(DsInspect_VoicesInUse(), 1);  // the looping one still holds its own
    for (IDirectSoundBuffer* b : {longer, shorter, looping, newcomer}) b->Release();
}

TEST_F(AudioDevice, LostBuffersStopAndRefuseLockAndPlayUntilRestored) {
    std::vector<int16_t> tone = Sine(441, 44100, 4410, 1);
    // Filled with a tone so that playing after restore is audible.
    IDirectSoundBuffer* b = MakeFilled(0x100C0, 44100, 1, tone);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    Clock_Advance(10);
    // The forced loss stops the buffer: status is BUFFERLOST alone, without playing or looping.
    DsTest_LoseBuffer(b);
    EXPECT_EQ(Status(b), DSBSTATUS_BUFFERLOST);
    void *p1, *p2;
    DWORD n1, n2;
    EXPECT_EQ(b->Lock(0, 4, &p1, &n1, &p2, &n2, 0), DSERR_BUFFERLOST);
    EXPECT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DSERR_BUFFERLOST);
    AudioOutput_StartCapture();
    Clock_Advance(10);
    std::vector<int16_t> out = Captured();
    // While lost the buffer is not mixed: the whole 10 ms capture is silent.
    EXPECT_EQ(Rms(out.data(), 0, out.size() / 2, 0), 0.0);

    // Restore clears the loss but leaves the buffer stopped; the checks that follow show the tone
    // is still in it.
    ASSERT_EQ(b->Restore(), DS_OK);
    EXPECT_EQ(Status(b), 0u);
    ASSERT_EQ(b->Lock(0, 8, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(std::memcmp(p1, tone.data(), 8), 0);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    AudioOutput_StartCapture();
    Clock_Advance(10);
    out = Captured();
    // An RMS above 10000 shows the tone is mixed again after restore and Play.
    EXPECT_GT(Rms(out.data(), 0, out.size() / 2, 0), 10000.0);
    b->Release();
}

TEST_F(AudioDevice, ForcedFailuresFailTheNextCallOnce) {
    WAVEFORMATEX f = Pcm(22050, 1, 16);
    DSBUFFERDESC sd = Desc(0x400C0, 400, &f);
    DSBUFFERDESC pd = Desc(DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, nullptr);
    IDirectSoundBuffer* b = nullptr;

    // other starts non-null so the forced failure is seen to write null to the out pointer.
    IDirectSound8* other = (IDirectSound8*)1;
    // FailNext arms one failure of the named kind; the call after the failed one succeeds.
    DsTest_FailNext(DS_FAIL_CREATE_DEVICE);
    EXPECT_TRUE(FAILED(DirectSoundCreate8(nullptr, &other, nullptr)));
    EXPECT_EQ(other, nullptr);
    ASSERT_EQ(DirectSoundCreate8(nullptr, &other, nullptr), DS_OK);
    EXPECT_EQ(other->Release(), 0u);

    DsTest_FailNext(DS_FAIL_COOPERATIVE_LEVEL);
    EXPECT_TRUE(FAILED(ds->SetCooperativeLevel(FakeWindow(), DSSCL_EXCLUSIVE)));
    EXPECT_EQ(ds->SetCooperativeLevel(FakeWindow(), DSSCL_EXCLUSIVE), DS_OK);

    DsTest_FailNext(DS_FAIL_PRIMARY_BUFFER);
    EXPECT_TRUE(FAILED(ds->CreateSoundBuffer(&pd, &b, nullptr)));
    ASSERT_EQ(ds->CreateSoundBuffer(&pd, &b, nullptr), DS_OK);
    b->Release();

    // A pending secondary failure is not taken by a primary creation.
    DsTest_FailNext(DS_FAIL_SECONDARY_BUFFER);
    // The primary creation succeeds, and the armed secondary failure still hits the next secondary
    // creation.
    ASSERT_EQ(ds->CreateSoundBuffer(&pd, &b, nullptr), DS_OK);
    b->Release();
    EXPECT_TRUE(FAILED(ds->CreateSoundBuffer(&sd, &b, nullptr)));
    EXPECT_EQ(b, nullptr);
    ASSERT_EQ(ds->CreateSoundBuffer(&sd, &b, nullptr), DS_OK);

    void *p1, *p2;
    DWORD n1, n2;
    DsTest_FailNext(DS_FAIL_LOCK);
    EXPECT_TRUE(FAILED(b->Lock(0, 4, &p1, &n1, &p2, &n2, 0)));
    ASSERT_EQ(b->Lock(0, 4, &p1, &n1, &p2, &n2, 0), DS_OK);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);

    DsTest_FailNext(DS_FAIL_LOCK);
    // Reset drops the armed lock failure before any Lock can take it.
    DsTest_Reset();  // clears what is pending
    ASSERT_EQ(b->Lock(0, 4, &p1, &n1, &p2, &n2, 0), DS_OK);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    b->Release();
}

TEST_F(AudioDevice, ThreeDParametersApplyAtOnceOrAtCommit) {
    IDirectSoundBuffer* b = Make(0x60010, Pcm(22050, 1, 16), 400);
    IDirectSound3DBuffer* b3 = nullptr;
    ASSERT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, (void**)&b3), DS_OK);
    DS3DBUFFER p{};
    // Both records are read with dwSize 64; 60 is refused further down.
    p.dwSize = 64;
    ASSERT_EQ(b3->GetAllParameters(&p), DS_OK);
    // Defaults: minimum distance 1, inside cone of 360 degrees, normal mode.
    EXPECT_EQ(p.flMinDistance, 1.0f);
    EXPECT_EQ(p.dwInsideConeAngle, 360u);
    EXPECT_EQ(p.dwMode, DS3DMODE_NORMAL);

    p.flMinDistance = 50.0f;
    p.flMaxDistance = 800.0f;
    p.vPosition = {1, 2, 3};
    // Deferred settings are held back and not applied until a commit, as the inspection below
    // shows.
    ASSERT_EQ(b3->SetAllParameters(&p, DS3D_DEFERRED), DS_OK);
    ASSERT_EQ(b3->SetVelocity(0, 0, 5, DS3D_DEFERRED), DS_OK);
    DsBufferInfo info;
    ASSERT_TRUE(DsInspect_Of(b, &info));
    EXPECT_EQ(info.params3d.flMinDistance, 1.0f);  // not yet

    DS3DLISTENER l{};
    l.dwSize = 64;
    ASSERT_EQ(listener->GetAllParameters(&l), DS_OK);
    EXPECT_EQ(l.flRolloffFactor, 1.0f);
    l.flRolloffFactor = 0.2f;
    l.vOrientFront = {0, -1, 0};
    l.vOrientTop = {0, 0, 1};
    // Listener settings can be deferred as well; the inspection still shows the old rolloff.
    ASSERT_EQ(listener->SetAllParameters(&l, DS3D_DEFERRED), DS_OK);
    DS3DLISTENER seen{};
    ASSERT_TRUE(DsInspect_Listener(&seen));
    EXPECT_EQ(seen.flRolloffFactor, 1.0f);

    // A single commit on the listener applies the pending settings of both the buffer and the
    // listener.
    ASSERT_EQ(listener->CommitDeferredSettings(), DS_OK);
    ASSERT_TRUE(DsInspect_Of(b, &info));
    EXPECT_EQ(info.params3d.flMinDistance, 50.0f);
    EXPECT_EQ(info.params3d.vPosition.z, 3.0f);
    EXPECT_EQ(info.params3d.vVelocity.z, 5.0f);
    ASSERT_TRUE(DsInspect_Listener(&seen));
    EXPECT_EQ(seen.flRolloffFactor, 0.2f);
    EXPECT_EQ(seen.vOrientFront.y, -1.0f);

    // Immediate settings apply without a commit.
    ASSERT_EQ(b3->SetPosition(7, 0, 0, DS3D_IMMEDIATE), DS_OK);
    ASSERT_TRUE(DsInspect_Of(b, &info));
    EXPECT_EQ(info.params3d.vPosition.x, 7.0f);

    // Records are checked.
    DS3DBUFFER bad = p;
    bad.dwSize = 60;
    EXPECT_EQ(b3->SetAllParameters(&bad, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
    bad = p;
    // Mode 3 is not a known mode; a NaN distance is refused as well.
    bad.dwMode = 3;
    EXPECT_EQ(b3->SetAllParameters(&bad, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
    bad = p;
    bad.flMinDistance = NAN;
    EXPECT_EQ(b3->SetAllParameters(&bad, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
    DS3DLISTENER badL = l;
    // A rolloff factor of 11 is out of range, and a zero distance factor is refused.
    badL.flRolloffFactor = 11.0f;
    EXPECT_EQ(listener->SetAllParameters(&badL, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
    badL = l;
    badL.flDistanceFactor = 0.0f;
    EXPECT_EQ(listener->SetAllParameters(&badL, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
    // 2 is neither of the two apply values, so even a valid record is refused.
    EXPECT_EQ(b3->SetAllParameters(&p, 2), DSERR_INVALIDPARAM);
    b3->Release();
    b->Release();
}

// Random calls on five buffers (rates, formats, deferred or not, two hardware
// voices, remade in place) against a plain model of each call: after every
// status call, the status, both cursors and the voices in use are the
// model's. A playing buffer moves by its rate times the output frames (kept
// in 1/44100 of a frame), a one-shot stops at its end with its cursor at 0,
// and a deferred Play takes a free voice or, with terminate-by-time, the
// voice of the playing deferred one-shot nearest its end.
TEST_F(AudioDevice, RandomCallsKeepStatusCursorsAndVoicesAsAPlainModelHasThem) {
    // Model of one buffer: pos is its position in 1/kOutputRate of a frame, frames counts whole
    // frames only, serial orders creation for ties, and terminated is set only when its voice is
    // stolen.
    struct Buf {
        IDirectSoundBuffer* b;
        DWORD rate, align, frames, bytes;
        bool deferred, playing, looping, hw, terminated;
        uint64_t pos, serial;
    };
    const int kVoices = 2;
    DsTest_SetHardwareVoices(kVoices);
    // A fixed seed makes every run issue the same calls, so a failure repeats exactly.
    std::mt19937 rng(5);
    const DWORD rates[] = {44100, 22050, 11025, 48000, 8000, 96000};
    const DWORD placements[] = {0, DSBPLAY_TERMINATEBY_TIME, DSBPLAY_LOCHARDWARE, DSBPLAY_LOCSOFTWARE};
    uint64_t ms = 0, serial = 0;  // ms since the rig opened the output
    Buf bufs[5];
    std::string calls;  // the latest calls, for the failure message
    // Only the most recent 600 characters of calls are kept for the failure messages.
    auto log = [&](const std::string& call) {
        calls += call + "; ";
        if (calls.size() > 600) calls.erase(0, calls.size() - 600);
    };
    auto make = [&](Buf& x) {
        WORD channels = (WORD)(1 + rng() % 2), bits = (WORD)(rng() % 2 ? 16 : 8);
        x = Buf{};
        x.rate = rates[rng() % 6];
        x.align = channels * bits / 8u;
        x.frames = 200 + rng() % 3000;
        // Worked example: stereo 16-bit with 300 frames may give 1203 bytes; the extra 3 bytes are
        // not a frame, so cursors and the end use frames alone.
        x.bytes = x.frames * x.align + (rng() % 2 ? x.align - 1 : 0);  // a trailing partial frame
        x.deferred = rng() % 2;
        x.serial = serial++;
        x.b = Make((x.deferred ? DSBCAPS_LOCDEFER : 0) | DSBCAPS_CTRLVOLUME, Pcm(x.rate, channels, bits), x.bytes);
    };
    auto voices = [&] {
        int n = 0;
        // The model counts a voice for each buffer that is playing on hardware.
        for (Buf& x : bufs) n += x.playing && x.hw;
        return n;
    };
    // Divides the fixed-point position down to whole buffer frames.
    auto frameOf = [](const Buf& x) { return (DWORD)(x.pos / kOutputRate); };
    auto stop = [](Buf& x) { x.playing = x.hw = false; };
    // The model's victim for terminate-by-time: least time left, then the older.
    auto nearestEnd = [&](const Buf& except) {
        Buf* best = nullptr;
        for (Buf& y : bufs) {
            // Candidates are the other playing hardware buffers that are not looping.
            if (&y == &except || !y.playing || !y.hw || y.looping) continue;
            // Time left is compared without dividing: y's frames left times best's rate against
            // best's frames left times y's rate; 100 left at 22050 Hz is 4410000 against 150 at
            // 44100 Hz at 3307500, so best stays.
            uint64_t a = (uint64_t)(y.frames - frameOf(y)) * (best ? best->rate : 1);
            uint64_t b = best ? (uint64_t)(best->frames - frameOf(*best)) * y.rate : 0;
            if (!best || a < b || (a == b && y.serial < best->serial)) best = &y;
        }
        return best;
    };
    for (Buf& x : bufs) make(x);

    for (int step = 0; step < 20000; step++) {
        Buf& x = bufs[rng() % 5];
        const std::string name = "b" + std::to_string(&x - bufs);
        switch (rng() % 7) {
            case 0: {
                DWORD d = rng() % 40;
                // Frames come from the running total of ms, so rounding never drifts: at an output
                // rate of 44100, 0 to 1 ms adds 44 frames and 9 to 10 ms adds 441 minus 396, 45.
                uint64_t frames = (ms + d) * kOutputRate / 1000 - ms * kOutputRate / 1000;
                ms += d;
                Clock_Advance(d);
                log("advance " + std::to_string(d));
                for (Buf& y : bufs) {
                    if (!y.playing) continue;
                    // Moving rate units of pos per output frame is rate/kOutputRate buffer frames
                    // per output frame.
                    y.pos += y.rate * frames;
                    uint64_t end = (uint64_t)y.frames * kOutputRate;
                    if (y.pos < end) continue;
                    if (y.looping) {
                        // Looping keeps the remainder past the end; a one-shot stops with its
                        // cursor reset to 0, as the device does.
                        y.pos %= end;
                    } else {
                        stop(y);
                        y.pos = 0;
                    }
                }
                break;
            }
            case 1: {
                DWORD flags = rng() % 2 ? DSBPLAY_LOOPING : 0;
                if (x.deferred) flags |= placements[rng() % 4];
                HRESULT hr = x.b->Play(0, 0, flags), want = DS_OK;
                log(name + " play " + std::to_string(flags));
                // Placement is chosen only when a deferred buffer starts; Play on one already
                // playing keeps its placement.
                if (x.deferred && !x.playing) {
                    Buf* victim = nullptr;
                    // Order matters: a software request first, then a free voice, then stealing
                    // with terminate-by-time, then failing if hardware was required, else
                    // software.
                    if (flags & DSBPLAY_LOCSOFTWARE)
                        x.hw = false;
                    else if (voices() < kVoices)
                        x.hw = true;
                    else if ((flags & DSBPLAY_TERMINATEBY_TIME) && (victim = nearestEnd(x)))
                        stop(*victim), victim->terminated = true, x.hw = true;
                    else if (flags & DSBPLAY_LOCHARDWARE)
                        want = DSERR_ALLOCATED;
                    else
                        x.hw = false;
                }
                ASSERT_EQ(hr, want) << calls;
                // Only a successful Play updates the model, and it clears terminated; a refused
                // Play leaves everything as it was.
                if (hr == DS_OK) x.playing = true, x.looping = flags & DSBPLAY_LOOPING, x.terminated = false;
                break;
            }
            case 2:
                // Stop keeps pos, so a later Play resumes from the same frame.
                ASSERT_EQ(x.b->Stop(), DS_OK);
                log(name + " stop");
                stop(x);
                break;
            case 3: {
                // The offset may fall in the trailing partial frame: with 300 frames of 4 bytes
                // and 1203 bytes, offset 1201 is frame 300, which the model puts at 0.
                DWORD at = rng() % x.bytes;
                ASSERT_EQ(x.b->SetCurrentPosition(at), DS_OK);
                log(name + " move " + std::to_string(at));
                DWORD frame = at / x.align;
                x.pos = (uint64_t)(frame < x.frames ? frame : 0) * kOutputRate;
                break;
            }
            case 4:
                // The slot's old buffer is released before the new one is made.
                x.b->Release();
                make(x);  // most often in the slot just freed
                log(name + " remade");
                break;
            default: {
                DWORD status = 0, play = 0, write = 0;
                ASSERT_EQ(x.b->GetStatus(&status), DS_OK);
                ASSERT_EQ(x.b->GetCurrentPosition(&play, &write), DS_OK);
                // Terminated persists until the next successful Play, even while the buffer is
                // stopped.
                DWORD want = x.terminated ? DSBSTATUS_TERMINATED : 0;
                if (x.playing) {
                    want |= DSBSTATUS_PLAYING | (x.looping ? DSBSTATUS_LOOPING : 0);
                    if (x.deferred) want |= x.hw ? DSBSTATUS_LOCHARDWARE : DSBSTATUS_LOCSOFTWARE;
                }
                // The write cursor leads by rate/100 frames, 10 ms: 220 frames at 22050 Hz, after
                // truncating 220.5.
                DWORD lead = x.playing ? x.rate / 100 : 0;
                ASSERT_EQ(status, want) << name << " after " << calls;
                ASSERT_EQ(play, frameOf(x) * x.align) << name << " after " << calls;
                // The lead wraps modulo the whole frames, never into the partial frame.
                ASSERT_EQ(write, (frameOf(x) + lead) % x.frames * x.align) << name << " after " << calls;
                // The device's voice count must equal the model's playing hardware buffers after
                // every status call.
                ASSERT_EQ(DsInspect_VoicesInUse(), voices()) << calls;
            }
        }
    }
    // Each slot holds exactly one live buffer at the end, released here.
    for (Buf& x : bufs) x.b->Release();
}
