// Writes the mix to a 44100 Hz stereo 16-bit WAV file. The header is written
// with zero lengths at open and fixed up at close.
//
// Every write is checked. The mix goes on when the file cannot take more (a
// full disk), as it would when a sound card goes away: the engine's calls
// keep their results, one line on stderr says what happened, and at close
// the file is cut to the whole frames it holds, with a header that says so.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
// The C runtime's files: bytes as they are (no newline translation), not
// inherited by child processes; a positioned write moves the offset and back.
#define O_CLOEXEC (O_BINARY | O_NOINHERIT)
static ssize_t pwrite(int fd, const void* p, size_t n, off_t at) {
    off_t was = lseek(fd, 0, SEEK_CUR);
    if (was < 0 || lseek(fd, at, SEEK_SET) < 0) return -1;
    ssize_t w = write(fd, p, (unsigned)n);
    int err = errno;
    lseek(fd, was, SEEK_SET);
    errno = err;
    return w;
}
#endif

#include "platform/audio/audio_output.h"
#include "platform/audio/backends/backend.h"
#include "common/riff_wav.h"

static int s_fd = -1;
static char s_path[1024];
static bool s_regular = false;    // a file whose header can be rewritten (not a pipe or device)
static bool s_failed = false;     // a write failed: nothing more is written
static uint64_t s_dataBytes = 0;  // on disk after the header
// Frames are gathered here so that a virtual millisecond is not a system call.
static uint8_t s_pending[64 * 1024];
static size_t s_pendingBytes = 0;
// The RIFF length field is 32 bits: the data stops there (about 6.7 hours).
constexpr uint64_t kMaxData = 0xFFFFFFFFull - (kWavHeaderBytes - kRiffChunkHeadBytes) - 3;

// Writes n bytes at the file's offset (or at `at` when at >= 0); adds what
// reached the file to *done. False with errno set when not all of it did.
static bool WriteAll(const void* bytes, size_t n, off_t at, uint64_t* done) {
    const uint8_t* p = (const uint8_t*)bytes;
    while (n > 0) {
        ssize_t w = at >= 0 ? pwrite(s_fd, p, n, at) : write(s_fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        p += w;
        n -= (size_t)w;
        if (at >= 0) at += w;
        if (done) *done += (uint64_t)w;
    }
    return true;
}

static bool WriteHeader(uint32_t dataBytes, off_t at) {
    WavHeader h = WavHeader_Make(kOutputChannels, kOutputRate, kOutputBitsPerSample, dataBytes);
    return WriteAll(&h, kWavHeaderBytes, at, nullptr);
}

// What went wrong, on stderr; a data write fails once, as nothing more is
// written after it.
static void SayFailed(const char* what, int error, const char* consequence) {
    std::fprintf(stderr, "tonecore: audio output 'wav:%s': %s (%s)%s\n", s_path, what, std::strerror(error),
                 consequence);
}

static void Flush() {
    if (s_failed || s_pendingBytes == 0) return;
    if (!WriteAll(s_pending, s_pendingBytes, -1, &s_dataBytes)) {
        const int error = errno;
        s_failed = true;
        char kept[80];
        std::snprintf(kept, sizeof kept, "; the file keeps the first %.3f s of the mix",
                      (double)(s_dataBytes / kOutputFrameBytes) / kOutputRate);
        SayFailed("cannot write", error, kept);
    }
    s_pendingBytes = 0;
}

static bool WavOpen(const char* path, char* why, size_t whySize) {
    s_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (s_fd < 0) {
        std::snprintf(why, whySize, "cannot create %s", path);
        return false;
    }
    if (!WriteHeader(0, -1)) {
        std::snprintf(why, whySize, "cannot write %s (%s)", path, std::strerror(errno));
        close(s_fd);
        s_fd = -1;
        return false;
    }
    struct stat st;
    s_regular = fstat(s_fd, &st) == 0 && S_ISREG(st.st_mode);
    std::snprintf(s_path, sizeof s_path, "%s", path);
    s_failed = false;
    s_dataBytes = 0;
    s_pendingBytes = 0;
    return true;
}

static void WavWrite(const int16_t* frames, size_t count) {
    if (s_fd < 0 || s_failed) return;
    uint64_t bytes = (uint64_t)count * kOutputFrameBytes;
    uint64_t taken = s_dataBytes + s_pendingBytes;
    if (taken + bytes > kMaxData) bytes = (kMaxData - taken) & ~3ull;
    const uint8_t* p = (const uint8_t*)frames;  // little-endian, as the header
    while (bytes > 0 && !s_failed) {
        size_t n = sizeof s_pending - s_pendingBytes;
        if (n > bytes) n = (size_t)bytes;
        std::memcpy(s_pending + s_pendingBytes, p, n);
        s_pendingBytes += n;
        p += n;
        bytes -= n;
        if (s_pendingBytes == sizeof s_pending) Flush();
    }
}

static void WavClose() {
    if (s_fd < 0) return;
    Flush();
    if (s_regular) {
        // A write cut short may have left part of a frame: the file ends at
        // the last whole one, which is what the header counts.
        uint64_t data = s_dataBytes / kOutputFrameBytes * kOutputFrameBytes;
        if (data != s_dataBytes && ftruncate(s_fd, (off_t)(kWavHeaderBytes + data)) == 0) s_dataBytes = data;
        if (!WriteHeader((uint32_t)data, 0)) SayFailed("cannot write the lengths into its header", errno, "");
    }
    if (close(s_fd) != 0 && !s_failed) SayFailed("cannot finish writing", errno, "");
    s_fd = -1;
}

const AudioBackend kWavBackend = {"wav", true, true, WavOpen, WavWrite, WavClose, nullptr};
