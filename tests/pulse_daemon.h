// A sound server of the test's own: a PulseAudio daemon run as the user in a
// scratch folder, with one null sink at the output's own format (44100 Hz
// stereo 16-bit, so nothing is resampled on the way), and a recorder of that
// sink's monitor through parec. The daemon is stopped and its folder removed
// when the object goes, so nothing is left running.
//
// As root the daemon only warns ("not intended to be run as root") and runs;
// --system is not used. Clients find it through PULSE_SERVER; the socket
// takes anonymous clients, so no cookie is shared.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process_util.h"
#include "sound_test_util.h"

inline double MonotonicSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Whether every program is on the PATH; names the first missing one.
inline bool ProgramsPresent(const std::vector<std::string>& names, std::string* missing) {
    for (const std::string& n : names)
        if (RunCommand("command -v " + n + " >/dev/null") != 0) return *missing = n, false;
    return true;
}

struct PulseDaemon {
    std::string root, socket, log, sink = "tonetest";
    pid_t pid = -1;

    ~PulseDaemon() { Stop(); }

    // Starts the daemon and waits until it answers; false with the reason.
    bool Start(std::string* why) {
        char tmpl[] = "/tmp/tone_pulse_XXXXXX";
        root = mkdtemp(tmpl);
        socket = root + "/run/native";
        log = root + "/daemon.log";
        for (const char* d : {"/run", "/home", "/xdg"}) std::filesystem::create_directories(root + d);
        std::filesystem::permissions(root + "/xdg", std::filesystem::perms::owner_all);
        std::ofstream(root + "/default.pa")
            << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n"
            << "load-module module-null-sink sink_name=" << sink << " format=s16le rate=44100 channels=2 norewinds=1\n"
            << "set-default-sink " << sink << "\n";
        pid = fork();
        if (pid == 0) {
            setenv("HOME", (root + "/home").c_str(), 1);
            setenv("PULSE_RUNTIME_PATH", (root + "/run").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (root + "/xdg").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (root + "/home").c_str(), 1);
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
            FILE* in = freopen("/dev/null", "r", stdin);
            FILE* out = freopen((root + "/stdout.log").c_str(), "w", stdout);
            (void)in;
            (void)out;
            std::string file = "--log-target=file:" + log;
            std::string config = "--file=" + root + "/default.pa";
            // Debug level: the underrun lines are counted from the log.
            execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                   "--log-level=debug", file.c_str(), config.c_str(), (char*)nullptr);
            _exit(127);
        }
        bool up = WaitFor([&] { return Pactl("info") == 0 || waitpid(pid, nullptr, WNOHANG) == pid; }, 15000);
        if (!up || Pactl("info") != 0) {
            *why = "the pulseaudio daemon did not start: " + Tail(log);
            Stop();
            return false;
        }
        return true;
    }

    void Stop() {
        EndChild(pid);
        if (!root.empty()) std::filesystem::remove_all(root);
        root.clear();
    }

    std::string Server() const { return "unix:" + socket; }

    // The environment a client of this daemon needs (SpawnProgram's form).
    std::vector<std::string> ClientEnv() const {
        return {"PULSE_SERVER=" + Server(), "PULSE_RUNTIME_PATH=" + root + "/run", "SDL_AUDIODRIVER=pulseaudio"};
    }

    // pactl against this daemon; its output in out.
    int Pactl(const std::string& args, std::string* out = nullptr) const {
        return RunCommand("PULSE_SERVER=" + Server() + " pactl " + args, out);
    }

    // Lines of the daemon's log that say a stream ran dry and was refilled.
    int Underruns() const {
        std::ifstream in(log);
        std::string line;
        int n = 0;
        while (std::getline(in, line)) n += line.find("end of underrun") != std::string::npos;
        return n;
    }

    static std::string Tail(const std::string& path) {
        std::ifstream in(path);
        std::string line, last;
        while (std::getline(in, line))
            if (line.find("E: ") != std::string::npos || last.empty()) last = line;
        return last.empty() ? "(no log)" : last;
    }
};

// parec on the sink's monitor. Each read is stamped with the monotonic clock:
// the earliest of (time read - duration of everything read so far) is when the
// sink played the recording's first frame, give or take the reads' own delay.
struct MonitorRecorder {
    pid_t pid = -1;
    int fd = -1;
    std::thread reader;
    std::mutex mutex;
    std::vector<int16_t> samples;  // interleaved stereo
    double firstFrameAt = 1e300;   // monotonic seconds

    ~MonitorRecorder() { Stop(); }

    bool Start(const PulseDaemon& daemon) {
        int p[2];
        if (pipe(p) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(p[1], STDOUT_FILENO);
            close(p[0]);
            close(p[1]);
            setenv("PULSE_SERVER", daemon.Server().c_str(), 1);
            std::string device = "--device=" + daemon.sink + ".monitor";
            execlp("parec", "parec", device.c_str(), "--format=s16le", "--rate=44100", "--channels=2", "--raw",
                   "--latency-msec=10", (char*)nullptr);
            _exit(127);
        }
        close(p[1]);
        fd = p[0];
        reader = std::thread([this] {
            char buf[4096];
            std::vector<char> partial;
            size_t bytes = 0;
            for (;;) {
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0) break;
                double now = MonotonicSeconds();
                std::lock_guard<std::mutex> hold(mutex);
                partial.insert(partial.end(), buf, buf + n);
                size_t whole = partial.size() / 2 * 2;
                size_t at = samples.size();
                samples.resize(at + whole / 2);
                memcpy(samples.data() + at, partial.data(), whole);
                partial.erase(partial.begin(), partial.begin() + (long)whole);
                bytes += (size_t)n;
                firstFrameAt = std::min(firstFrameAt, now - (double)(bytes / 4) / 44100.0);
            }
        });
        // Recording once frames arrive.
        return WaitFor([&] { return Frames() > 4410; }, 10000);
    }

    size_t Frames() {
        std::lock_guard<std::mutex> hold(mutex);
        return samples.size() / 2;
    }

    void Stop() {
        EndChild(pid);
        if (reader.joinable()) reader.join();
        if (fd >= 0) close(fd);
        fd = -1;
    }
};
