// The system's own codec manager, where there is one (msacm32 on Windows):
// the Microsoft ADPCM decoding streams are opened there first, and our block
// decoder converts where the system's codec is missing or refuses.
//
// Neutral types only: the file that fills the table includes the system's
// headers, which declare the same names as ours. Formats are laid out as the
// system lays them out (ours match it); results are MMRESULTs.
#pragma once

#include <cstdint>

struct SystemAcmOps {
    // A stream from src's format to dst's; 0 or the system's error.
    uint32_t (*open)(const void* src, const void* dst, void** stream);
    // Converts whole blocks of src into dst (the caller gives no partial
    // one); what was used of each comes back.
    uint32_t (*convert)(void* stream, uint8_t* src, uint32_t srcLength, uint32_t* srcUsed, uint8_t* dst,
                        uint32_t dstLength, uint32_t* dstUsed);
    void (*close)(void* stream);
};

// The system's codec manager, or null where there is none (Linux) or it
// does not load.
const SystemAcmOps* SystemAcm();
