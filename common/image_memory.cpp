#include "common/image_memory.h"

#include <cstdint>
#include <cstdlib>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include "common/thread_safety.h"
#include "common/tracked_alloc.h"

namespace {

// Each block starts with its capacity; callers get the bytes after it.
struct alignas(16) BlockHead {
    size_t capacity;
};

// Sources open on the caller's thread and on the timer thread at once.
Mutex s_lock;
BlockHead* s_kept[kImageKept] GUARDED_BY(s_lock);
int s_keptCount GUARDED_BY(s_lock);
size_t s_keptBytes GUARDED_BY(s_lock);
int s_live GUARDED_BY(s_lock);

// A quarter more than asked, in whole megabytes, so that pieces of nearby
// sizes share blocks.
size_t CapacityFor(size_t bytes) {
    const size_t mb = (size_t)1 << 20;
    return (bytes + bytes / 4 + mb - 1) / mb * mb;
}

// A new block of capacity bytes, null when the heap is exhausted. Where the
// system backs memory with large pages on request, a block of one such page
// or more starts on a page boundary and asks for them: a 2 MB page is one
// fault where 4 KB pages are 512, which were most of what loading a piece
// into a fresh block cost. Smaller blocks would hold a whole large page for
// less, and stay as they are.
BlockHead* NewBlock(size_t capacity) {
    void* block = nullptr;
#ifdef MADV_HUGEPAGE
    const size_t largePage = (size_t)2 << 20;
    if (capacity >= largePage) {
        if (posix_memalign(&block, largePage, sizeof(BlockHead) + capacity) != 0) return nullptr;
        // Advice only: where it is refused the block has small pages.
        madvise(block, capacity / largePage * largePage, MADV_HUGEPAGE);
    }
#endif
    if (!block) block = std::malloc(sizeof(BlockHead) + capacity);
    if (!block) return nullptr;
    BlockHead* head = (BlockHead*)block;
    head->capacity = capacity;
    return head;
}

}  // namespace

void* ImageMemory_Take(size_t bytes) {
    if (bytes == 0 || bytes > kTrackedMaxBytes) return nullptr;
    BlockHead* head = nullptr;
    {
        MutexHold hold(s_lock);
        // The smallest kept block that fits.
        int best = -1;
        for (int i = 0; i < s_keptCount; i++)
            if (s_kept[i]->capacity >= bytes && (best < 0 || s_kept[i]->capacity < s_kept[best]->capacity)) best = i;
        if (best >= 0) {
            head = s_kept[best];
            s_kept[best] = s_kept[--s_keptCount];
            s_keptBytes -= head->capacity;
        }
        s_live++;
    }
    if (!head) {
        head = NewBlock(CapacityFor(bytes));
        if (!head) {
            MutexHold hold(s_lock);
            s_live--;
            return nullptr;
        }
    }
    return head + 1;
}

void ImageMemory_Give(void* block) {
    if (!block) return;
    BlockHead* head = (BlockHead*)block - 1;
    {
        MutexHold hold(s_lock);
        s_live--;
        // Room is made by letting the smallest kept block go, if it is
        // smaller than this one.
        if (s_keptCount == kImageKept) {
            int smallest = 0;
            for (int i = 1; i < s_keptCount; i++)
                if (s_kept[i]->capacity < s_kept[smallest]->capacity) smallest = i;
            if (s_kept[smallest]->capacity < head->capacity) {
                BlockHead* out = s_kept[smallest];
                s_keptBytes -= out->capacity;
                s_kept[smallest] = head;
                s_keptBytes += head->capacity;
                head = out;
            }
        } else if (s_keptBytes + head->capacity <= kImageKeptMaxBytes) {
            s_kept[s_keptCount++] = head;
            s_keptBytes += head->capacity;
            head = nullptr;
        }
    }
    std::free(head);
}

int ImageMemory_Reserve(int count, size_t capacity) {
    int made = 1;
    for (int i = 0; i < count && made; i++) {
        BlockHead* head = NewBlock(capacity);
        made = head != nullptr;
        if (!made) break;
        // A write to every page: a cleared block could be left to the system
        // to fault in later, which is what the reserve is for.
        volatile uint8_t* bytes = (volatile uint8_t*)(head + 1);
        for (size_t b = 0; b < capacity; b += 4096) bytes[b] = 0;
        {
            MutexHold hold(s_lock);
            s_live++;
        }
        ImageMemory_Give(head + 1);
    }
    return made;
}

void ImageMemory_FreeKept() {
    BlockHead* out[kImageKept];
    int n;
    {
        MutexHold hold(s_lock);
        n = s_keptCount;
        for (int i = 0; i < n; i++) out[i] = s_kept[i];
        s_keptCount = 0;
        s_keptBytes = 0;
    }
    for (int i = 0; i < n; i++) std::free(out[i]);
}

int ImageMemory_KeptCount() {
    MutexHold hold(s_lock);
    return s_keptCount;
}

int ImageMemory_LiveCount() {
    MutexHold hold(s_lock);
    return s_live;
}
