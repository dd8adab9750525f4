// The sound server under load, from a client process as a game drives it.
// Not part of the test run.
//
//   bench_server [--commands N] [--rounds R] [--messages K] [--engine standin|real]
//                [--trace strace|perf]
//
// 1. A soak: N mixed commands (slot writes, names, play and effect commands,
//    positions, stops, codes outside the table), every result checked; the
//    server's resident memory at start and end and its CPU per message.
// 2. R rounds of K round trips, each round against the server (one command,
//    GetPos) and against the yardstick, alternating which goes first: a
//    plain Unix-socket ping-pong of the same frame sizes whose receiving
//    thread hands each request to a second thread that answers (the least a
//    server with a service thread and a window thread can do). Each side
//    gives messages per second, the serving process's CPU per message (all
//    its threads) and the round trip's median and 99th percentile; the
//    medians over the rounds are printed with the server/yardstick ratios.
//    The machine may be shared: the rounds alternate so that a load that
//    comes and goes falls on both sides, and medians leave out the outliers.
//
// --trace runs the server under `strace -f -c` or `perf trace -s` and prints
// its system calls per message (all threads, start-up included; its CPU
// figures are then the tracer's and are not printed). strace stops the
// server at every call, which widens every race between its two threads;
// perf trace disturbs it far less.
//
// The server runs from a scratch folder with the stand-in engine (its calls
// are not recorded, so the figures are the server's and the window layer's)
// or with the real engine on the null audio output.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/tonehost_client.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The window layer's request and reply sizes, so the yardstick moves the same
// bytes.
constexpr size_t kRequestBytes = 48, kReplyBytes = 24;

long ResidentKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// CPU time of a whole process (every thread), in seconds; -1 when unknown.
double ProcessCpu(pid_t pid) {
    clockid_t clock;
    timespec ts;
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) return -1;
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

pid_t StartServer(const std::string& folder, const std::string& tracer, const std::string& traceFile) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(120);
        setenv("TONE_AUDIO", "null", 1);
        setenv("TONE_MIXER", "sim", 1);
        unsetenv("TONE_STANDIN_LOG");
        // The refused Init() lines of the soak would flood the terminal.
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        std::string self = folder + "/tonehost";
        if (tracer == "strace")
            execlp("strace", "strace", "-f", "-c", "-o", traceFile.c_str(), self.c_str(), (char*)nullptr);
        else if (tracer == "perf")
            execlp("perf", "perf", "trace", "-s", "-o", traceFile.c_str(), "--", self.c_str(), (char*)nullptr);
        else
            execl(self.c_str(), self.c_str(), (char*)nullptr);
        _exit(121);
    }
    return pid;
}

bool SendAll(int fd, const void* p, size_t n) {
    const char* b = (const char*)p;
    while (n > 0) {
        ssize_t w = send(fd, b, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        b += w;
        n -= (size_t)w;
    }
    return true;
}

bool RecvAll(int fd, void* p, size_t n) {
    char* b = (char*)p;
    while (n > 0) {
        ssize_t r = recv(fd, b, n, 0);
        if (r <= 0) return false;
        b += r;
        n -= (size_t)r;
    }
    return true;
}

// The yardstick's process: its first thread reads each request and hands it
// to the second, which answers.
[[noreturn]] void YardstickServe(int fd) {
    std::mutex lock;
    std::condition_variable ready;
    bool full = false, closed = false;
    uint8_t frame[kRequestBytes];
    std::thread answerer([&] {
        for (;;) {
            uint8_t reply[kReplyBytes] = {};
            {
                std::unique_lock<std::mutex> hold(lock);
                ready.wait(hold, [&] { return full || closed; });
                if (!full) return;
                memcpy(reply, frame + 8, 8);  // echo a field, as a result would
                full = false;
            }
            if (!SendAll(fd, reply, sizeof reply)) return;
        }
    });
    uint8_t in[kRequestBytes];
    while (RecvAll(fd, in, sizeof in)) {
        {
            std::lock_guard<std::mutex> hold(lock);
            memcpy(frame, in, sizeof frame);
            full = true;
        }
        ready.notify_one();
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        closed = true;
    }
    ready.notify_one();
    answerer.join();
    _exit(0);
}

struct Side {
    double perSecond, cpuMicros, medianMicros, p99Micros;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// K round trips through ask(i); the serving process is pid.
template <typename Ask>
Side Measure(pid_t pid, long k, Ask ask) {
    std::vector<double> us((size_t)k);
    double cpu0 = ProcessCpu(pid);
    auto start = Clock::now();
    for (long i = 0; i < k; i++) {
        auto t = Clock::now();
        ask(i);
        us[(size_t)i] = std::chrono::duration<double, std::micro>(Clock::now() - t).count();
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    double cpu = ProcessCpu(pid) - cpu0;
    std::sort(us.begin(), us.end());
    return Side{k / seconds, cpu / k * 1e6, us[us.size() / 2], us[us.size() * 99 / 100]};
}

struct Failure {
    long count = 0;
    void Check(bool ok, long i, const char* what, int32_t got) {
        if (ok) return;
        if (count++ < 10) fprintf(stderr, "command %ld (%s): unexpected result %d\n", i, what, got);
    }
};

// The mix: a BGM start's slots and name, effects with and without position,
// positions, codes outside the table, stops and volumes. Returns the
// messages sent.
long Soak(uint32_t window, uint32_t game, long commands, bool real, Failure* fail) {
    long sent = 0;
    for (long i = 0; sent < commands; i++) {
        int32_t r;
        switch (i % 10) {
            case 0:
                r = ToneHost_WriteSlot(window, (int)(i % 512), (int32_t)i);
                fail->Check(r == 0, sent, "slot write", r);
                break;
            case 1:
                r = ToneHost_SendText(window, i % 20 ? "bgm\\missing.wav" : "se\\missing.wav");
                fail->Check(r == 0, sent, "name", r);
                break;
            case 2:
                for (int s : {0, 1, 2, 4}) ToneHost_WriteSlot(window, s, s == 0 ? (int32_t)(i & 1) : 0);
                ToneHost_WriteSlot(window, 3, -1);
                sent += 5;
                r = ToneHost_Command(window, TONEHOST_PLAYB, 0);
                // The stand-in starts anything; the real engine finds no file.
                fail->Check(r == (real ? 0 : 1), sent, "PlayB", r);
                break;
            case 3:
                r = ToneHost_Command(window, TONEHOST_GETPOS, (int32_t)(i & 1));
                fail->Check(real ? r == 0 : r == 44100 * (int32_t)(i & 1) + 4242, sent, "GetPos", r);
                break;
            case 4:
                r = ToneHost_Command(window, 512 + (int)(i % 7) * 1000 + 13, 0);  // not in the table
                fail->Check(r == 0, sent, "unknown code", r);
                break;
            case 5:
                ToneHost_WriteSlot(window, 4, 0);
                sent++;
                r = ToneHost_Command(window, TONEHOST_PLAYSE, 0);
                fail->Check(r == -1, sent, "PlaySE", r);
                break;
            case 6:
                r = ToneHost_Command(window, TONEHOST_STOPSE, (int32_t)(i % 30));
                fail->Check(r == ((i % 30) < 12), sent, "StopSE", r);
                break;
            case 7:
                r = ToneHost_Command(window, TONEHOST_SETSEVOL, (int32_t)(i % 10001));
                fail->Check(r == 1, sent, "SetSEVol", r);
                break;
            case 8:
                r = ToneHost_Command(window, TONEHOST_INIT, (int32_t)game + 1);  // another window
                fail->Check(r == 0, sent, "Init from another window", r);
                break;
            case 9:
                r = ToneHost_Command(window, TONEHOST_STOPALLSE, 0);
                fail->Check(r == 0, sent, "StopAllSE", r);
                break;
        }
        sent++;
    }
    return sent;
}

// The tracer's table (strace: "% time seconds usecs/call calls errors
// syscall"; perf: one table per thread of "syscall calls errors ..."): each
// call's count over all threads, divided by the messages.
void PrintTrace(const std::string& tracer, const std::string& file, long messages) {
    std::ifstream in(file);
    std::string line;
    std::vector<std::pair<std::string, long>> counts;
    long total = 0;
    while (std::getline(in, line)) {
        char name[64];
        double share, seconds;
        long usecs, calls = 0;
        bool row =
            tracer == "strace"
                ? sscanf(line.c_str(), "%lf %lf %ld %ld %*s %63s", &share, &seconds, &usecs, &calls, name) == 5 ||
                      sscanf(line.c_str(), "%lf %lf %ld %ld %63s", &share, &seconds, &usecs, &calls, name) == 5
                : sscanf(line.c_str(), " %63[a-z_0-9] %ld", name, &calls) == 2;
        if (!row || !strcmp(name, "total")) continue;
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == name; });
        if (it == counts.end())
            counts.emplace_back(name, calls);
        else
            it->second += calls;
        total += calls;
    }
    std::sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    printf("server system calls per message (%s, all threads, start-up included, %ld messages):\n",
           tracer == "strace" ? "strace -f -c" : "perf trace -s", messages);
    for (const auto& c : counts)
        if (c.second * 100 >= messages)  // start-up's calls, made once, round to nothing
            printf("  %-14s %6.2f\n", c.first.c_str(), (double)c.second / messages);
    printf("  %-14s %6.2f\n", "total", (double)total / messages);
}

}  // namespace

int main(int argc, char** argv) {
    long commands = 100000, messages = 20000;
    int rounds = 7;
    std::string engine = "standin", tracer;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--commands") && i + 1 < argc)
            commands = atol(argv[++i]);
        else if (!strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--messages") && i + 1 < argc)
            messages = atol(argv[++i]);
        else if (!strcmp(argv[i], "--engine") && i + 1 < argc)
            engine = argv[++i];
        else if (!strcmp(argv[i], "--trace") && i + 1 < argc)
            tracer = argv[++i];
        else {
            fprintf(stderr,
                    "usage: bench_server [--commands N] [--rounds R] [--messages K] [--engine standin|real] "
                    "[--trace strace|perf]\n");
            return 2;
        }
    }
    if (!tracer.empty() && tracer != "strace" && tracer != "perf") {
        fprintf(stderr, "bench_server: --trace strace or --trace perf\n");
        return 2;
    }
    if (commands < 0 || rounds < 1 || messages < 100) {
        fprintf(stderr, "bench_server: --rounds at least 1, --messages at least 100\n");
        return 2;
    }
    char tmpl[] = "/tmp/tone_bench_server_XXXXXX";
    std::string root = mkdtemp(tmpl);
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    std::string build = TONE_BUILD_DIR;
    fs::copy_file(build + "/tonehost", root + "/tonehost");
    fs::copy_file(engine == "real" ? build + "/tonecore.so" : build + "/tests/standin/tonecore.so",
                  root + "/tonecore.so");
    const std::string traceFile = root + ".trace";  // beside the scratch folder, which goes first
    pid_t server = StartServer(root, tracer, traceFile);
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
    const bool traced = !tracer.empty();
    long rssStart = ResidentKb(server);

    Failure fail;
    double cpu0 = ProcessCpu(server);
    auto start = Clock::now();
    const long soaked = Soak(window, game, commands, real, &fail);
    long sent = soaked;
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    double soakCpu = ProcessCpu(server) - cpu0;
    long rssEnd = ResidentKb(server);

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
    pid_t yardstick = fork();
    if (yardstick == 0) {
        close(pair[0]);
        YardstickServe(pair[1]);
    }
    close(pair[1]);
    const int ask = pair[0];
    bool yardstickOk = true;
    std::vector<Side> ours, theirs;
    for (int r = 0; r < rounds; r++) {
        for (int side = 0; side < 2; side++) {
            if ((side == 0) == (r % 2 == 0)) {
                ours.push_back(Measure(server, messages, [&](long i) {
                    int32_t got = ToneHost_Command(window, TONEHOST_GETPOS, 1);
                    fail.Check(real ? got == 0 : got == 44100 + 4242, i, "GetPos", got);
                }));
                sent += messages;
            } else {
                theirs.push_back(Measure(yardstick, messages, [&](long i) {
                    uint8_t request[kRequestBytes] = {}, reply[kReplyBytes];
                    memcpy(request + 8, &i, sizeof i);
                    long echoed = -1;
                    if (!SendAll(ask, request, sizeof request) || !RecvAll(ask, reply, sizeof reply) ||
                        (memcpy(&echoed, reply, sizeof echoed), echoed != i))
                        yardstickOk = false;
                }));
            }
        }
    }
    close(ask);
    waitpid(yardstick, nullptr, 0);

    bool alive = ToneHost_IsWindow(window);
    ToneHost_SetVisible(game, 0);
    ToneHost_MenuItem(window, TONEHOST_ITEM_EXIT);
    int status = 0;
    waitpid(server, &status, 0);
    fs::remove_all(root);

    auto median = [](const std::vector<Side>& v, double Side::*field) {
        std::vector<double> x;
        for (const Side& s : v) x.push_back(s.*field);
        return Median(x);
    };
    printf("engine: %s\n", engine.c_str());
    printf("soak: %ld messages in %.2f s = %.0f per second; results wrong: %ld; server alive at the end: %s\n", soaked,
           seconds, soaked / seconds, fail.count, alive ? "yes" : "NO");
    if (!traced) {
        printf("soak: server CPU %.1f us per message\n", soakCpu / (double)soaked * 1e6);
        printf("server resident memory: %ld kB at start, %ld kB at the end\n", rssStart, rssEnd);
    }
    printf("%d alternated rounds of %ld round trips (medians over the rounds):\n", rounds, messages);
    printf("  %-10s %10s %10s %10s %10s\n", "", "msg/s", "cpu us", "rtt p50", "rtt p99");
    for (int side = 0; side < 2; side++) {
        const std::vector<Side>& v = side == 0 ? ours : theirs;
        printf("  %-10s %10.0f %10.1f %10.1f %10.1f\n", side == 0 ? "server" : "yardstick", median(v, &Side::perSecond),
               traced && side == 0 ? 0.0 : median(v, &Side::cpuMicros), median(v, &Side::medianMicros),
               median(v, &Side::p99Micros));
    }
    if (!traced) {
        std::vector<double> cpuRatio, rttRatio;
        for (int r = 0; r < rounds; r++) {
            cpuRatio.push_back(ours[(size_t)r].cpuMicros / theirs[(size_t)r].cpuMicros);
            rttRatio.push_back(ours[(size_t)r].medianMicros / theirs[(size_t)r].medianMicros);
        }
        printf("server / yardstick, median of the rounds' ratios: CPU per message %.2fx, round trip %.2fx\n",
               Median(cpuRatio), Median(rttRatio));
    } else {
        PrintTrace(tracer, traceFile, sent + 3);  // and the Init, the check and the exit
        fs::remove(traceFile);
    }
    if (!yardstickOk) fprintf(stderr, "bench_server: the yardstick answered wrong\n");
    return fail.count == 0 && alive && yardstickOk ? 0 : 1;
}
