// The "dsound" output: the system's DirectSound 8 from dsound.dll, loaded at
// run time so that a machine without it falls back to the null output with
// the reason, as a machine without a sound card does. The software device
// hands its calls on to these objects (system_dsound.h); nothing is mixed
// here.
#include <windows.h>
#include <mmsystem.h>
// The interface identifiers are defined here, not taken from dxguid.
#include <initguid.h>
#include <dsound.h>

#include <cstddef>
#include <cstdio>

#include "platform/audio/backends/backend.h"
#include "platform/audio/system_dsound.h"

// The records the device hands over are laid out as the system's.
static_assert(sizeof(DS3DBUFFER) == 64 && sizeof(DS3DLISTENER) == 64);
static_assert(offsetof(DS3DBUFFER, flMinDistance) == 52 && offsetof(DS3DLISTENER, flDopplerFactor) == 60);

typedef HRESULT(WINAPI* CreateFn)(LPCGUID, LPDIRECTSOUND8*, LPUNKNOWN);

static HMODULE s_library = nullptr;
static CreateFn s_create = nullptr;

static int32_t CreateDevice(void** device) {
    IDirectSound8* ds = nullptr;
    HRESULT hr = s_create ? s_create(nullptr, &ds, nullptr) : DSERR_NODRIVER;
    *device = SUCCEEDED(hr) ? ds : nullptr;
    return hr;
}

static int32_t SetCooperativeLevel(void* device, void* window, uint32_t level) {
    return static_cast<IDirectSound8*>(device)->SetCooperativeLevel(static_cast<HWND>(window), level);
}

// The buffer's 8 interface (secondaries) and its 3D interface or listener.
static int32_t CreateBuffer(void* device, uint32_t flags, uint32_t bytes, const void* format, const void* algorithm,
                            void** buffer, void** object3d) {
    *buffer = nullptr;
    *object3d = nullptr;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = flags;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = static_cast<WAVEFORMATEX*>(const_cast<void*>(format));
    if (algorithm) desc.guid3DAlgorithm = *static_cast<const GUID*>(algorithm);
    IDirectSoundBuffer* made = nullptr;
    HRESULT hr = static_cast<IDirectSound8*>(device)->CreateSoundBuffer(&desc, &made, nullptr);
    if (FAILED(hr)) return hr;
    IUnknown* kept = made;
    if (!(flags & DSBCAPS_PRIMARYBUFFER)) {
        IDirectSoundBuffer8* eight = nullptr;
        hr = made->QueryInterface(IID_IDirectSoundBuffer8, reinterpret_cast<void**>(&eight));
        made->Release();
        if (FAILED(hr)) return hr;
        kept = eight;
    }
    if (flags & DSBCAPS_CTRL3D) {
        REFIID iid = (flags & DSBCAPS_PRIMARYBUFFER) ? IID_IDirectSound3DListener8 : IID_IDirectSound3DBuffer8;
        hr = kept->QueryInterface(iid, object3d);
        if (FAILED(hr)) {
            kept->Release();
            return hr;
        }
    }
    *buffer = kept;
    return DS_OK;
}

static void Release(void* object) { static_cast<IUnknown*>(object)->Release(); }

// Primary and secondary buffers are both reached through the first interface.
static IDirectSoundBuffer* Buffer(void* buffer) { return static_cast<IDirectSoundBuffer*>(buffer); }

static int32_t GetCurrentPosition(void* buffer, uint32_t* play, uint32_t* write) {
    DWORD p = 0, w = 0;
    HRESULT hr = Buffer(buffer)->GetCurrentPosition(&p, &w);
    *play = p;
    *write = w;
    return hr;
}

static int32_t SetCurrentPosition(void* buffer, uint32_t position) {
    return Buffer(buffer)->SetCurrentPosition(position);
}

static int32_t SetFormat(void* buffer, const void* format) {
    return Buffer(buffer)->SetFormat(static_cast<const WAVEFORMATEX*>(format));
}

static int32_t GetStatus(void* buffer, uint32_t* status) {
    DWORD s = 0;
    HRESULT hr = Buffer(buffer)->GetStatus(&s);
    *status = s;
    return hr;
}

static int32_t SetVolume(void* buffer, int32_t volume) { return Buffer(buffer)->SetVolume(volume); }

static int32_t SetPan(void* buffer, int32_t pan) { return Buffer(buffer)->SetPan(pan); }

static int32_t Lock(void* buffer, uint32_t offset, uint32_t bytes, void** ptr1, uint32_t* bytes1, void** ptr2,
                    uint32_t* bytes2, uint32_t flags) {
    DWORD n1 = 0, n2 = 0;
    HRESULT hr = Buffer(buffer)->Lock(offset, bytes, ptr1, &n1, ptr2, ptr2 ? &n2 : nullptr, flags);
    *bytes1 = n1;
    if (bytes2) *bytes2 = n2;
    return hr;
}

static int32_t Unlock(void* buffer, void* ptr1, uint32_t bytes1, void* ptr2, uint32_t bytes2) {
    return Buffer(buffer)->Unlock(ptr1, bytes1, ptr2, bytes2);
}

static int32_t Play(void* buffer, uint32_t priority, uint32_t flags) {
    return Buffer(buffer)->Play(0, priority, flags);
}

static int32_t Stop(void* buffer) { return Buffer(buffer)->Stop(); }

static int32_t Restore(void* buffer) { return Buffer(buffer)->Restore(); }

static int32_t Set3DBuffer(void* buffer3d, const void* params, uint32_t apply) {
    return static_cast<IDirectSound3DBuffer8*>(buffer3d)->SetAllParameters(static_cast<const DS3DBUFFER*>(params),
                                                                           apply);
}

static int32_t SetListener(void* listener, const void* params, uint32_t apply) {
    return static_cast<IDirectSound3DListener8*>(listener)->SetAllParameters(static_cast<const DS3DLISTENER*>(params),
                                                                             apply);
}

static int32_t CommitDeferred(void* listener) {
    return static_cast<IDirectSound3DListener8*>(listener)->CommitDeferredSettings();
}

static const SystemDsOps kSystemDs = {CreateDevice,
                                      SetCooperativeLevel,
                                      CreateBuffer,
                                      Release,
                                      GetCurrentPosition,
                                      SetCurrentPosition,
                                      SetFormat,
                                      GetStatus,
                                      SetVolume,
                                      SetPan,
                                      Lock,
                                      Unlock,
                                      Play,
                                      Stop,
                                      Restore,
                                      Set3DBuffer,
                                      SetListener,
                                      CommitDeferred};

// Opens only when the system gives a device: one made and released here, so
// that a machine whose sound card is missing or taken falls back at once.
static bool DsoundOpen(const char*, char* why, size_t whySize) {
    if (!s_library) {
        s_library = LoadLibraryW(L"dsound.dll");
        if (!s_library) {
            std::snprintf(why, whySize, "dsound.dll does not load (error %lu)", GetLastError());
            return false;
        }
        s_create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(s_library, "DirectSoundCreate8")));
    }
    void* device = nullptr;
    HRESULT hr = CreateDevice(&device);
    if (FAILED(hr)) {
        std::snprintf(why, whySize, "no DirectSound device (0x%08lX)", (unsigned long)hr);
        return false;
    }
    Release(device);
    return true;
}

static void DsoundWrite(const int16_t*, size_t) {}

// The library stays loaded: devices made from it may outlive the output.
static void DsoundClose() {}

const AudioBackend kDsoundBackend = {"dsound", false, false, DsoundOpen, DsoundWrite, DsoundClose, &kSystemDs};
