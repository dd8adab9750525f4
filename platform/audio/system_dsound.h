// The system's own DirectSound, for an output that plays through it (the
// "dsound" output on Windows). The software device then keeps its records,
// checks and reference counts as ever, and hands each call that reaches the
// sound card on to the system's objects through this one table.
//
// Neutral types only: the file that fills the table includes the system's
// headers, which declare the same names as ours. Handles are the system's
// interface pointers; results are HRESULTs, flags DWORDs, wave formats and 3D
// records laid out as the system lays them out (ours match it).
#pragma once

#include <cstdint>

struct SystemDsOps {
    // The default playback device; 0 or the system's error.
    int32_t (*createDevice)(void** device);
    int32_t (*setCooperativeLevel)(void* device, void* window, uint32_t level);
    // A primary or secondary buffer (format null for the primary). With
    // DSBCAPS_CTRL3D in flags, *object3d is its 3D interface (the listener for
    // the primary); else null. algorithm: a GUID, or null.
    int32_t (*createBuffer)(void* device, uint32_t flags, uint32_t bytes, const void* format, const void* algorithm,
                            void** buffer, void** object3d);
    // Releases one reference to a device, buffer, 3D buffer or listener.
    void (*release)(void* object);

    int32_t (*getCurrentPosition)(void* buffer, uint32_t* play, uint32_t* write);
    int32_t (*setCurrentPosition)(void* buffer, uint32_t position);
    int32_t (*setFormat)(void* buffer, const void* format);
    int32_t (*getStatus)(void* buffer, uint32_t* status);
    int32_t (*setVolume)(void* buffer, int32_t volume);
    int32_t (*setPan)(void* buffer, int32_t pan);
    int32_t (*lock)(void* buffer, uint32_t offset, uint32_t bytes, void** ptr1, uint32_t* bytes1, void** ptr2,
                    uint32_t* bytes2, uint32_t flags);
    int32_t (*unlock)(void* buffer, void* ptr1, uint32_t bytes1, void* ptr2, uint32_t bytes2);
    int32_t (*play)(void* buffer, uint32_t priority, uint32_t flags);
    int32_t (*stop)(void* buffer);
    int32_t (*restore)(void* buffer);

    // params: a whole DS3DBUFFER or DS3DLISTENER record.
    int32_t (*set3DBuffer)(void* buffer3d, const void* params, uint32_t apply);
    int32_t (*setListener)(void* listener, const void* params, uint32_t apply);
    int32_t (*commitDeferred)(void* listener);
};

// The table of the output now open, or null when the software device plays
// (every output but the system's DirectSound).
const SystemDsOps* AudioOutput_System();
