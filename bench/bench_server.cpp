// The sound server under load, from a client process as a game drives it:
// 100 000 mixed commands (slot writes, names, play and effect commands,
// positions, stops, codes outside the table), every result checked; the
// server's resident memory at start and end; then the round trip of one
// command, median and 99th percentile. Not part of the test run.
//
//   bench_server [--commands N] [--engine standin|real]
//
// The server runs from a scratch folder with the stand-in engine (its calls
// are not recorded, so the figures are the server's and the window layer's)
// or with the real engine on the null audio output.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "include/tonehost_client.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

long ResidentKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

pid_t StartServer(const std::string& folder) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(120);
        setenv("TONE_AUDIO", "null", 1);
        setenv("TONE_MIXER", "sim", 1);
        unsetenv("TONE_STANDIN_LOG");
        std::string self = folder + "/tonehost";
        execl(self.c_str(), self.c_str(), (char*)nullptr);
        _exit(121);
    }
    return pid;
}

struct Failure {
    long count = 0;
    void Check(bool ok, long i, const char* what, int32_t got) {
        if (ok) return;
        if (count++ < 10) fprintf(stderr, "command %ld (%s): unexpected result %d\n", i, what, got);
    }
};

}  // namespace

int main(int argc, char** argv) {
    long commands = 100000;
    std::string engine = "standin";
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--commands") && i + 1 < argc)
            commands = atol(argv[++i]);
        else if (!strcmp(argv[i], "--engine") && i + 1 < argc)
            engine = argv[++i];
        else {
            fprintf(stderr, "usage: bench_server [--commands N] [--engine standin|real]\n");
            return 2;
        }
    }
    char tmpl[] = "/tmp/tone_bench_server_XXXXXX";
    std::string root = mkdtemp(tmpl);
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    std::string build = TONE_BUILD_DIR;
    fs::copy_file(build + "/tonehost", root + "/tonehost");
    fs::copy_file(engine == "real" ? build + "/tonecore.so" : build + "/tests/standin/tonecore.so",
                  root + "/tonecore.so");
    pid_t server = StartServer(root);
    uint32_t window = 0;
    for (int i = 0; i < 500 && !(window = ToneHost_FindServer()); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!window) {
        fprintf(stderr, "bench_server: the server did not start\n");
        return 1;
    }
    uint32_t game = ToneHost_CreateWindow("bench", 1);
    if (ToneHost_Command(window, TONEHOST_INIT, (int32_t)game) != 1) return 1;
    const bool real = engine == "real";
    long rssStart = ResidentKb(server);

    // The mix: a BGM start's slots and name, effects with and without
    // position, positions, codes outside the table, stops and volumes.
    Failure fail;
    auto start = Clock::now();
    long sent = 0;
    for (long i = 0; sent < commands; i++) {
        int32_t r;
        switch (i % 10) {
            case 0:
                r = ToneHost_WriteSlot(window, (int)(i % 512), (int32_t)i);
                fail.Check(r == 0, sent, "slot write", r);
                break;
            case 1:
                r = ToneHost_SendText(window, i % 20 ? "bgm\\missing.wav" : "se\\missing.wav");
                fail.Check(r == 0, sent, "name", r);
                break;
            case 2:
                for (int s : {0, 1, 2, 4}) ToneHost_WriteSlot(window, s, s == 0 ? (int32_t)(i & 1) : 0);
                ToneHost_WriteSlot(window, 3, -1);
                sent += 5;
                r = ToneHost_Command(window, TONEHOST_PLAYB, 0);
                // The stand-in starts anything; the real engine finds no file.
                fail.Check(r == (real ? 0 : 1), sent, "PlayB", r);
                break;
            case 3:
                r = ToneHost_Command(window, TONEHOST_GETPOS, (int32_t)(i & 1));
                fail.Check(real ? r == 0 : r == 44100 * (int32_t)(i & 1) + 4242, sent, "GetPos", r);
                break;
            case 4:
                r = ToneHost_Command(window, 512 + (int)(i % 7) * 1000 + 13, 0);  // not in the table
                fail.Check(r == 0, sent, "unknown code", r);
                break;
            case 5:
                ToneHost_WriteSlot(window, 4, 0);
                sent++;
                r = ToneHost_Command(window, TONEHOST_PLAYSE, 0);
                fail.Check(r == -1, sent, "PlaySE", r);
                break;
            case 6:
                r = ToneHost_Command(window, TONEHOST_STOPSE, (int32_t)(i % 30));
                fail.Check(r == ((i % 30) < 12), sent, "StopSE", r);
                break;
            case 7:
                r = ToneHost_Command(window, TONEHOST_SETSEVOL, (int32_t)(i % 10001));
                fail.Check(r == 1, sent, "SetSEVol", r);
                break;
            case 8:
                r = ToneHost_Command(window, TONEHOST_INIT, (int32_t)game + 1);  // another window
                fail.Check(r == 0, sent, "Init from another window", r);
                break;
            case 9:
                r = ToneHost_Command(window, TONEHOST_STOPALLSE, 0);
                fail.Check(r == 0, sent, "StopAllSE", r);
                break;
        }
        sent++;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    long rssEnd = ResidentKb(server);

    // One command's round trip.
    std::vector<double> us;
    for (int i = 0; i < 20000; i++) {
        auto t = Clock::now();
        ToneHost_Command(window, TONEHOST_GETPOS, 1);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    }
    std::sort(us.begin(), us.end());

    bool alive = ToneHost_IsWindow(window);
    ToneHost_SetVisible(game, 0);
    ToneHost_MenuItem(window, TONEHOST_ITEM_EXIT);
    int status = 0;
    waitpid(server, &status, 0);
    fs::remove_all(root);

    printf("engine: %s\n", engine.c_str());
    printf("messages: %ld in %.2f s = %.0f per second; results wrong: %ld; server alive at the end: %s\n", sent,
           seconds, sent / seconds, fail.count, alive ? "yes" : "NO");
    printf("server resident memory: %ld kB at start, %ld kB at the end\n", rssStart, rssEnd);
    printf("round trip of one command (%zu): median %.1f us, 99th percentile %.1f us, max %.1f us\n", us.size(),
           us[us.size() / 2], us[us.size() * 99 / 100], us.back());
    return fail.count == 0 && alive ? 0 : 1;
}
