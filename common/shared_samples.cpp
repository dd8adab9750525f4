/*
 * Wraps a malloc'd sample block in a reference count. Adopt starts the count at one and Retain
 * adds one. The Release that brings the count to zero frees both the data and the record.
 */
#include "common/shared_samples.h"

#include <atomic>
#include <cstdlib>
#include <new>

struct SharedSamples {
    std::atomic<uint32_t> refs;
    uint32_t bytes;
    uint8_t* data;
};

SharedSamples* SharedSamples_Adopt(uint8_t* data, uint32_t bytes) {
    SharedSamples* s = (SharedSamples*)std::malloc(sizeof(SharedSamples));
    if (!s) {
        std::free(data);
        return nullptr;
    }
    new (s) SharedSamples{{1}, bytes, data};
    return s;
}

void SharedSamples_Retain(SharedSamples* s) { s->refs.fetch_add(1, std::memory_order_relaxed); }

void SharedSamples_Release(SharedSamples* s) {
    // acq_rel lets the owner that frees see every other owner's earlier accesses.
    if (!s || s->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    std::free(s->data);
    s->~SharedSamples();
    std::free(s);
}

const uint8_t* SharedSamples_Data(const SharedSamples* s) { return s->data; }
uint32_t SharedSamples_Bytes(const SharedSamples* s) { return s->bytes; }
