/*
 * Sends the engine's debug text to stderr when TONE_DEBUG is set, and appends it to a buffer while
 * a capture runs between DebugOutput_StartCapture and DebugOutput_StopCapture; the capture flag
 * and buffer are shared under one mutex.
 */
#include "platform/debug_output.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/text.h"

static std::mutex s_mutex;
static bool s_capturing = false;
static std::string s_captured;

void OutputDebugStringA(const char* text) {
    if (!text) return;
    // Read once, on the first call, so setting or clearing TONE_DEBUG afterwards changes nothing.
    static const bool toStderr = std::getenv("TONE_DEBUG") != nullptr;
    if (toStderr) {
        // The engine writes its code page; a terminal reads UTF-8.
        char utf8[2048];
        std::fputs(Text_Cp932ToUtf8(text, utf8, sizeof utf8) ? utf8 : text, stderr);
        std::fflush(stderr);
    }
    std::lock_guard<std::mutex> hold(s_mutex);
    if (s_capturing) s_captured += text;
}

void DebugOutput_StartCapture() {
    std::lock_guard<std::mutex> hold(s_mutex);
    s_capturing = true;
    s_captured.clear();
}

std::string DebugOutput_StopCapture() {
    std::lock_guard<std::mutex> hold(s_mutex);
    s_capturing = false;
    std::string out;
    out.swap(s_captured);
    return out;
}
