// Extraction of a 200 MiB update of mixed file sizes (one of 64 MiB, eight of
// 8 MiB, 256 of 256 KiB, 2048 of 4 KiB, in folders of 100) by the installer's
// own loop, beside `tar -x` of the same files. Not part of the test run.
//
//   bench_install [--rounds N] [--checksum]
//
// Each round runs both, alternating which goes first, each after a `sync`
// and into a folder emptied before it, both from a warm page cache and onto
// the same file system. Printed: each round's wall and CPU time (user +
// system) of both, the medians and the median of the rounds' ratios
// (installer / tar), and the installer's longest time between two message
// pumps in every round (goal <= 50 ms, so the dialogs stay responsive), with
// the processor time the installer had within that gap, the state it was in,
// and the installer's whole time ready to run without a processor ("cpu
// wait", from /proc/thread-self/schedstat): a gap far above its own processor
// time, in a round with a long wait, was the machine's, not the work's. The
// machine may be shared: alternating puts a load that comes and goes on both
// sides, and medians leave out the outliers. The installer runs in this
// process (tar as a process of its own; its start is a millisecond).
// --checksum carries the SHA-256 of the entries, as every archive patchpack
// makes does; the installer then checks what it reads.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/installer.h"
#include "installer/sha256.h"
#include "installer/update_archive.h"
#include "platform/ui/ui.h"

namespace fs = std::filesystem;

namespace {

struct Workspace {
    std::string dir, image, tarball;
    uint64_t bytes = 0;
    int files = 0;
};

void PutU32(FILE* f, uint32_t v, Sha256* sum) {
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    fwrite(b, 1, 4, f);
    Sha256_Add(sum, b, 4);
}

void Put(FILE* f, const void* p, size_t n, Sha256* sum) {
    fwrite(p, 1, n, f);
    Sha256_Add(sum, p, n);
}

Workspace g_work;

void RemoveWorkspace() { fs::remove_all(g_work.dir); }

bool Prepare(bool checksum) {
    Workspace& w = g_work;
    char tmpl[] = "/tmp/tone_bench_install_XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    w.dir = tmpl;
    atexit(RemoveWorkspace);  // 600 MB of scratch
    w.image = w.dir + "/setup.bin";
    w.tarball = w.dir + "/update.tar";
    const struct {
        int count;
        uint32_t size;
    } kinds[] = {{1, 64u << 20}, {8, 8u << 20}, {256, 256u << 10}, {2048, 4u << 10}};
    std::vector<uint8_t> data(64u << 20);
    for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 2654435761u >> 24);

    FILE* image = fopen(w.image.c_str(), "wb");
    if (!image) return false;
    std::vector<uint8_t> program(100000, 0x90);
    fwrite(program.data(), 1, program.size(), image);
    Sha256 sum;
    Sha256_Start(&sum);
    for (const auto& k : kinds) {
        for (int i = 0; i < k.count; i++, w.files++) {
            std::string rel = "d" + std::to_string(w.files / 100) + "/f" + std::to_string(w.files) + ".bin";
            std::string name = rel;
            name[name.find('/')] = '\\';
            uint8_t type = kEntryFile;
            Put(image, &type, 1, &sum);
            PutU32(image, (uint32_t)name.size(), &sum);
            Put(image, name.data(), name.size(), &sum);
            PutU32(image, k.size, &sum);
            Put(image, data.data(), k.size, &sum);
            // The same file loose, for tar.
            fs::create_directories(w.dir + "/src/" + rel.substr(0, rel.find('/')));
            FILE* f = fopen((w.dir + "/src/" + rel).c_str(), "wb");
            if (!f) return false;
            fwrite(data.data(), 1, k.size, f);
            fclose(f);
            w.bytes += k.size;
        }
    }
    fputc(kEntryEnd, image);
    std::vector<uint8_t> readme(kReadmeBytes, 0);
    if (checksum) {
        memcpy(readme.data() + kChecksumAt, kChecksumMarker, sizeof kChecksumMarker);
        Sha256_Finish(&sum, readme.data() + kChecksumAt + sizeof kChecksumMarker);
    }
    fwrite(readme.data(), 1, readme.size(), image);
    Sha256 unused;
    Sha256_Start(&unused);
    PutU32(image, (uint32_t)program.size(), &unused);
    uint8_t date[4] = {0xD5, 0x07, 4, 1};
    fwrite(date, 1, 4, image);
    fwrite("bench   ", 1, 8, image);
    if (fclose(image) != 0) return false;
    std::string cmd = "tar -cf " + w.tarball + " -C " + w.dir + "/src . && rm -rf " + w.dir + "/src";
    if (system(cmd.c_str()) != 0) return false;
    // A game folder the installer accepts.
    for (const char* f : {"/game/game.exe", "/game/bin/app.dll", "/game/3ddata/white.Iti"}) {
        fs::create_directories(fs::path(w.dir + f).parent_path());
        fclose(fopen((w.dir + f).c_str(), "wb"));
    }
    return true;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double CpuOf(const rusage& u) {
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

struct Run {
    double wall, cpu;
    double runnableWait;  // the installer's time ready to run but without a processor
};

// This thread's time spent waiting for a processor so far (Linux's
// schedstat), in seconds; 0 when unknown.
double RunQueueWait() {
    FILE* f = fopen("/proc/thread-self/schedstat", "r");
    if (!f) return 0;
    unsigned long long running = 0, waiting = 0;
    int got = fscanf(f, "%llu %llu", &running, &waiting);
    fclose(f);
    return got == 2 ? waiting / 1e9 : 0;
}

bool RunTar(const std::string& out, Run* run) {
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execlp("tar", "tar", "-xf", g_work.tarball.c_str(), "-C", out.c_str(), (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage = {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return false;
    run->wall = Seconds(t0);
    run->cpu = CpuOf(usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunInstaller(const std::string& game, Run* run) {
    rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    double waited = RunQueueWait();
    auto t0 = std::chrono::steady_clock::now();
    InstallerOptions options = {g_work.image.c_str(), true, game.c_str()};
    bool ok = Installer_Run(options) == 0;
    run->wall = Seconds(t0);
    getrusage(RUSAGE_SELF, &after);
    run->cpu = CpuOf(after) - CpuOf(before);
    run->runnableWait = RunQueueWait() - waited;
    return ok;
}

// Every file the installer wrote is there, whole.
bool InstalledWhole(const std::string& game) {
    int found = 0;
    uint64_t bytes = 0;
    for (int i = 0; i * 100 < g_work.files; i++)
        for (const auto& e : fs::directory_iterator(game + "/d" + std::to_string(i))) {
            found++;
            bytes += e.file_size();
        }
    return found == g_work.files && bytes == g_work.bytes;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    bool checksum = false;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--checksum"))
            checksum = true;
        else {
            fprintf(stderr, "usage: bench_install [--rounds N] [--checksum]\n");
            return 2;
        }
    }
    if (rounds < 1) rounds = 1;
    if (!Prepare(checksum)) {
        fprintf(stderr, "bench_install: cannot prepare the update in %s\n", g_work.dir.c_str());
        return 1;
    }
    Ui_SelectBackend(UI_SCRIPT);  // no dialogs drawn, messages recorded
    std::string game = g_work.dir + "/game", tarOut = g_work.dir + "/tar_out";
    printf("%d files, %.0f MiB%s; %d rounds, alternating, sync before each run\n", g_work.files,
           g_work.bytes / 1048576.0, checksum ? ", with the SHA-256 of the entries" : "", rounds);
    printf("%5s %10s %10s %10s %10s %12s %9s %9s %8s %9s\n", "round", "tar wall", "inst wall", "tar cpu", "inst cpu",
           "longest gap", "its cpu", "in state", "turns", "cpu wait");
    std::vector<double> tarWall, tarCpu, wall, cpu, wallRatio, cpuRatio;
    double longestGap = 0;
    bool ok = true;
    for (int r = 0; r < rounds && ok; r++) {
        Run tar = {}, inst = {};
        for (int side = 0; side < 2 && ok; side++) {
            bool tarTurn = (side == 0) == (r % 2 == 0);
            if (tarTurn) {
                fs::remove_all(tarOut);
                fs::create_directories(tarOut);
                sync();
                ok = RunTar(tarOut, &tar);
                if (!ok) fprintf(stderr, "bench_install: tar -x failed\n");
            } else {
                for (int i = 0; i * 100 < g_work.files; i++) fs::remove_all(game + "/d" + std::to_string(i));
                sync();
                ok = RunInstaller(game, &inst) && InstalledWhole(game);
                if (!ok) fprintf(stderr, "bench_install: the installation failed\n");
            }
        }
        if (!ok) break;
        const InstallerStats& stats = Installer_Stats();
        double gap = stats.longestPumpGapMicros / 1000.0;
        longestGap = std::max(longestGap, gap);
        printf("%5d %9.3fs %9.3fs %9.3fs %9.3fs %9.1f ms %6.1f ms %9d %8d %7.0f ms\n", r + 1, tar.wall, inst.wall,
               tar.cpu, inst.cpu, gap, stats.longestGapCpuMicros / 1000.0, stats.longestGapState, stats.turns,
               inst.runnableWait * 1000);
        tarWall.push_back(tar.wall);
        tarCpu.push_back(tar.cpu);
        wall.push_back(inst.wall);
        cpu.push_back(inst.cpu);
        wallRatio.push_back(inst.wall / tar.wall);
        cpuRatio.push_back(inst.cpu / tar.cpu);
    }
    if (!ok) return 1;
    printf("medians: tar %.3f s wall, %.3f s CPU; installer %.3f s wall, %.3f s CPU\n", Median(tarWall), Median(tarCpu),
           Median(wall), Median(cpu));
    printf("installer / tar, median of the rounds' ratios: wall %.2fx, CPU %.2fx\n", Median(wallRatio),
           Median(cpuRatio));
    printf("longest pump gap over all rounds: %.1f ms (goal <= 50 ms in every round)\n", longestGap);
    return 0;
}
