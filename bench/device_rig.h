// The benchmarks' device: 26 looping voices as the engine's 2 music slots and
// 24 effects would make (rates 11025/22050/44100/48000, mono and stereo, 8-
// and 16-bit, assorted volumes and pans, 4 of them 3D), on the null output
// with the virtual clock so nothing renders but the benchmark. Each voice is
// a tone at game-like level (about -18 dBFS), so the mix clips rarely, as a
// real mix does.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/audio/audio_output.h"
#include "platform/audio/dsound.h"
#include "platform/clock.h"

namespace rig {

struct Voice {
    DWORD rate;
    WORD channels, bits;
    LONG volume, pan;
    bool threeD;
};

const Voice kVoices[26] = {
    // Music slots.
    {44100, 2, 16, 0, 0, false},
    {48000, 2, 16, -800, 0, false},
    // Effects.
    {22050, 1, 16, -300, -2400, false},
    {22050, 1, 16, -1200, 2400, false},
    {11025, 1, 8, 0, 1000, false},
    {11025, 1, 8, -2000, -500, false},
    {44100, 1, 16, -600, 0, false},
    {44100, 2, 16, -150, 3000, false},
    {48000, 1, 16, -900, -3000, false},
    {22050, 2, 8, -400, 700, false},
    {11025, 2, 16, -1000, 0, false},
    {44100, 1, 8, -50, -7000, false},
    {22050, 1, 16, -2500, 100, false},
    {48000, 2, 8, -700, -100, false},
    {11025, 1, 16, -300, 9000, false},
    {44100, 2, 8, -1500, -1500, false},
    {22050, 2, 16, -200, 200, false},
    {48000, 1, 8, -3300, 0, false},
    {11025, 2, 8, -600, 600, false},
    {44100, 1, 16, -10, -10, false},
    {22050, 1, 8, -5000, 0, false},
    {48000, 2, 16, -100, 4000, false},
    {22050, 1, 16, 0, 0, true},
    {44100, 1, 16, 0, 0, true},
    {11025, 1, 8, 0, 0, true},
    {48000, 1, 16, 0, 0, true},
};

// A voice's samples: its own tone (a different pitch per voice, each channel
// a little apart), as many bytes as the rig's buffers hold.
inline std::vector<uint8_t> Content(const Voice& v, int n) {
    DWORD align = (DWORD)(v.channels * v.bits / 8);
    DWORD frames = (DWORD)(v.rate * 1.7);  // loops never line up with the second
    std::vector<uint8_t> bytes(frames * align);
    double hz = 180.0 * std::pow(1.09, n);
    for (DWORD i = 0; i < frames; i++)
        for (WORD c = 0; c < v.channels; c++) {
            double x = 4000.0 * std::sin(2.0 * 3.14159265358979 * hz * (1.0 + 0.01 * c) * i / v.rate);
            if (v.bits == 16) {
                int16_t s = (int16_t)std::lround(x);
                std::memcpy(&bytes[(i * v.channels + c) * 2], &s, 2);
            } else {
                bytes[i * v.channels + c] = (uint8_t)(128 + std::lround(x / 256.0));
            }
        }
    return bytes;
}

struct Rig {
    IDirectSound8* ds = nullptr;
    IDirectSoundBuffer* primary = nullptr;
    IDirectSound3DListener* listener = nullptr;
    std::vector<IDirectSoundBuffer*> buffers;
};

inline bool Build(Rig* rig) {
    Clock_UseVirtual(0);  // nothing renders but the benchmark
    if (!AudioOutput_Open("null")) return false;
    if (DirectSoundCreate8(nullptr, &rig->ds, nullptr) != DS_OK) return false;
    rig->ds->SetCooperativeLevel(reinterpret_cast<HWND>(1), DSSCL_EXCLUSIVE);
    DSBUFFERDESC pd{36, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr, GUID_NULL};
    if (rig->ds->CreateSoundBuffer(&pd, &rig->primary, nullptr) != DS_OK) return false;
    rig->primary->QueryInterface(IID_IDirectSound3DListener, (void**)&rig->listener);
    DS3DLISTENER l{};
    l.dwSize = 64;
    rig->listener->GetAllParameters(&l);
    l.vOrientFront = {0, -1, 0};
    l.vOrientTop = {0, 0, 1};
    l.flRolloffFactor = 0.2f;
    rig->listener->SetAllParameters(&l, DS3D_IMMEDIATE);

    int n = 0;
    for (const Voice& v : kVoices) {
        WORD align = (WORD)(v.channels * v.bits / 8);
        WAVEFORMATEX f{WAVE_FORMAT_PCM, v.channels, v.rate, v.rate * align, align, v.bits, 0};
        std::vector<uint8_t> content = Content(v, n);
        DWORD bytes = (DWORD)content.size();
        DSBUFFERDESC d{36, v.threeD ? 0x60010u : 0x400C0u, bytes, 0, &f, GUID_NULL};
        IDirectSoundBuffer* b = nullptr;
        if (rig->ds->CreateSoundBuffer(&d, &b, nullptr) != DS_OK) return false;
        void *p1, *p2;
        DWORD n1, n2;
        if (b->Lock(0, bytes, &p1, &n1, &p2, &n2, 0) != DS_OK) return false;
        std::memcpy(p1, content.data(), n1);
        b->Unlock(p1, n1, p2, n2);
        if (v.threeD) {
            IDirectSound3DBuffer* b3 = nullptr;
            b->QueryInterface(IID_IDirectSound3DBuffer, (void**)&b3);
            DS3DBUFFER p{};
            p.dwSize = 64;
            b3->GetAllParameters(&p);
            p.vPosition = {(float)(n * 40 - 900), -150.0f, 0.0f};
            p.flMinDistance = 50.0f;
            p.flMaxDistance = 800.0f;
            b3->SetAllParameters(&p, DS3D_IMMEDIATE);
            b3->Release();
        } else {
            b->SetVolume(v.volume);
            b->SetPan(v.pan);
        }
        b->Play(0, 0, DSBPLAY_LOOPING);
        rig->buffers.push_back(b);
        n++;
    }
    return true;
}

inline void Tear(Rig* rig) {
    for (IDirectSoundBuffer* b : rig->buffers) b->Release();
    if (rig->listener) rig->listener->Release();
    if (rig->primary) rig->primary->Release();
    if (rig->ds) rig->ds->Release();
    AudioOutput_Close();
}

}  // namespace rig
