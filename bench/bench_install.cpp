// Extraction of a 200 MiB update of mixed file sizes (one of 64 MiB, eight of
// 8 MiB, 256 of 256 KiB, 2048 of 4 KiB, in folders of 100) by the installer's
// own loop, beside `tar -x` of the same files, in one run. Counters:
// throughput of both and their ratio (goal >= 0.5), and the longest time
// between two message pumps (goal <= 50 ms, so the dialogs stay responsive).
// Both write to the same file system, from a warm page cache.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/installer.h"
#include "platform/ui/ui.h"

namespace fs = std::filesystem;

struct Workspace {
    std::string dir, image, tarball;
    uint64_t bytes = 0;
    int files = 0;
};

static void PutU32(FILE* f, uint32_t v) {
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    fwrite(b, 1, 4, f);
}

static const Workspace& Prepare() {
    static Workspace w;
    if (!w.dir.empty()) return w;
    char tmpl[] = "/tmp/tone_bench_install_XXXXXX";
    w.dir = mkdtemp(tmpl);
    atexit([] { fs::remove_all(Prepare().dir); });  // 600 MB of scratch
    w.image = w.dir + "/setup.bin";
    w.tarball = w.dir + "/update.tar";
    const struct {
        int count;
        uint32_t size;
    } kinds[] = {{1, 64u << 20}, {8, 8u << 20}, {256, 256u << 10}, {2048, 4u << 10}};
    std::vector<uint8_t> data(64u << 20);
    for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 2654435761u >> 24);

    FILE* image = fopen(w.image.c_str(), "wb");
    std::vector<uint8_t> program(100000, 0x90);
    fwrite(program.data(), 1, program.size(), image);
    for (const auto& k : kinds) {
        for (int i = 0; i < k.count; i++, w.files++) {
            std::string rel = "d" + std::to_string(w.files / 100) + "/f" + std::to_string(w.files) + ".bin";
            std::string name = rel;
            name[name.find('/')] = '\\';
            fputc(0, image);
            PutU32(image, (uint32_t)name.size());
            fwrite(name.data(), 1, name.size(), image);
            PutU32(image, k.size);
            fwrite(data.data(), 1, k.size, image);
            // The same file loose, for tar.
            fs::create_directories(w.dir + "/src/" + rel.substr(0, rel.find('/')));
            FILE* f = fopen((w.dir + "/src/" + rel).c_str(), "wb");
            fwrite(data.data(), 1, k.size, f);
            fclose(f);
            w.bytes += k.size;
        }
    }
    fputc(1, image);
    std::vector<uint8_t> readme(2048, 0);
    fwrite(readme.data(), 1, readme.size(), image);
    PutU32(image, (uint32_t)program.size());
    uint8_t date[4] = {0xD5, 0x07, 4, 1};
    fwrite(date, 1, 4, image);
    fwrite("bench   ", 1, 8, image);
    fclose(image);
    std::string cmd = "tar -cf " + w.tarball + " -C " + w.dir + "/src . && rm -rf " + w.dir + "/src";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "bench_install: tar -c failed\n");
    // A game folder the installer accepts.
    for (const char* f : {"/game/game.exe", "/game/bin/app.dll", "/game/3ddata/white.Iti"}) {
        fs::create_directories(fs::path(w.dir + f).parent_path());
        fclose(fopen((w.dir + f).c_str(), "wb"));
    }
    return w;
}

static double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

static void BM_InstallBesideTar(benchmark::State& state) {
    const Workspace& w = Prepare();
    Ui_SelectBackend(UI_SCRIPT);  // no dialogs drawn, messages recorded
    std::string game = w.dir + "/game", tarOut = w.dir + "/tar_out";
    double installSeconds = 0, tarSeconds = 0, longestGapMs = 0;
    int gapState = 0, slowGaps = 0, turns = 0;
    for (auto _ : state) {
        fs::remove_all(game + "/d0");
        for (int i = 0; i * 100 < w.files; i++) fs::remove_all(game + "/d" + std::to_string(i));
        fs::remove_all(tarOut);
        fs::create_directories(tarOut);
        sync();

        auto t0 = std::chrono::steady_clock::now();
        std::string cmd = "tar -xf " + w.tarball + " -C " + tarOut;
        if (system(cmd.c_str()) != 0) state.SkipWithError("tar -x failed");
        double tar = Seconds(t0);

        std::string folder = game;
        InstallerOptions options = {w.image.c_str(), true, folder.c_str()};
        t0 = std::chrono::steady_clock::now();
        if (Installer_Run(options) != 0) state.SkipWithError("installation failed");
        double install = Seconds(t0);
        state.SetIterationTime(install);
        installSeconds += install;
        tarSeconds += tar;
        slowGaps += Installer_Stats().gapsOver50ms;
        turns += Installer_Stats().turns;
        if (Installer_Stats().longestPumpGapMicros / 1000.0 > longestGapMs) {
            longestGapMs = Installer_Stats().longestPumpGapMicros / 1000.0;
            gapState = Installer_Stats().longestGapState;
        }
    }
    double mib = w.bytes / 1048576.0 * state.iterations();
    state.counters["install_MiBps"] = mib / installSeconds;
    state.counters["tar_MiBps"] = mib / tarSeconds;
    state.counters["ratio"] = tarSeconds / installSeconds;
    state.counters["longest_pump_gap_ms"] = longestGapMs;
    state.counters["longest_gap_in_state"] = gapState;
    state.counters["gaps_over_50ms"] = slowGaps;
    state.counters["turns"] = turns;
    state.counters["files"] = w.files;
}
BENCHMARK(BM_InstallBesideTar)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
