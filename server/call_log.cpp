// The call log "c:\sound.log": on when the file exists at start, then one
// line per forwarded call. The file is opened and closed for every line, so
// it can be read or deleted while the server runs.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "server/host.h"

static const char kLogName[] = "c:\\sound.log";
static bool s_dropping = false;

static FILE* OpenLog(const char* mode) {
    char path[kHostPathBytes];
    if (!File_HostPath(kLogName, path, sizeof path)) return nullptr;
    return fopen(path, mode);
}

void CallLog_Start() {
    FILE* f = OpenLog("r");
    if (!f) return;  // no file: logging stays off and nothing is created
    g_host.logEnabled = 1;
    fclose(f);
    f = OpenLog("a");
    if (!f) return;
    fprintf(f, "%s\n", g_texts.logStart);
    fclose(f);
}

int CallLog_Write(const char* line) {
    FILE* f = OpenLog("a");
    if (!f) {
        // Dropped; logging stays on. Said once per run of failures, so a log
        // with lines missing can be told from calls that were not made.
        if (!s_dropping) fprintf(stderr, "tonehost: cannot append to %s: %s\n", kLogName, strerror(errno));
        s_dropping = true;
        return 0;
    }
    s_dropping = false;
    fprintf(f, "%s\n", line);
    fclose(f);
    return 0;
}

void Host_Say(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fprintf(stderr, "tonehost: %s\n", text);
    fflush(stderr);
    // In the log as a comment, so a log still reads as a script of calls.
    if (g_host.logEnabled) {
        char line[1040];
        snprintf(line, sizeof line, "# %s", text);
        CallLog_Write(line);
    }
}
