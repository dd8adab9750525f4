// Child processes for the tests that talk across processes: each test gets a
// window folder of its own, children are bounded in time, and nothing waits
// for ever on a process that died or hung.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// A private $XDG_RUNTIME_DIR for the test program, so parallel tests never
// see each other's windows or instance locks. The window layer keeps its
// folder for the life of the process, so one folder serves every test of
// the program; call this before any window exists.
struct PrivateRuntimeDir {
    std::string path;
    PrivateRuntimeDir() {
        char tmpl[] = "/tmp/tone_rt_XXXXXX";
        path = mkdtemp(tmpl);
        setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    }
    ~PrivateRuntimeDir() {
        if (getpid() == owner) std::filesystem::remove_all(path);
    }
    pid_t owner = getpid();
};

inline const std::string& UsePrivateRuntimeDir() {
    static PrivateRuntimeDir dir;
    return dir.path;
}

// A private $TMUX_TMPDIR for the tmux servers the test program starts: their
// sockets, which tmux leaves behind after kill-server, go with the folder
// when the program ends, so nothing is left in /tmp.
struct PrivateTmuxDir {
    std::string path;
    PrivateTmuxDir() {
        char tmpl[] = "/tmp/tone_tmux_XXXXXX";
        path = mkdtemp(tmpl);
        setenv("TMUX_TMPDIR", path.c_str(), 1);
    }
    ~PrivateTmuxDir() {
        if (getpid() == owner) std::filesystem::remove_all(path);
    }
    pid_t owner = getpid();
};

inline void UsePrivateTmuxDir() { static PrivateTmuxDir dir; }

// Runs body in a forked child that exits with body's result; the child dies
// by SIGALRM after limitSeconds whatever it does.
inline pid_t ForkChild(const std::function<int()>& body, unsigned limitSeconds = 20) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(limitSeconds);
        _exit(body());
    }
    return pid;
}

// The child's exit code, -1 when it died by a signal, or -2 when it did not
// end within ms (it is then killed).
inline int WaitChild(pid_t pid, int ms = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Polls until pred holds or ms pass; returns whether it held.
inline bool WaitFor(const std::function<bool()>& pred, int ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// Starts program with extra environment entries ("NAME=value"; "NAME=" with
// nothing after it removes NAME) in folder cwd, standard input from
// /dev/null and standard error (and output) to errPath.
inline pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& env,
                          const std::string& cwd, const std::string& errPath) {
    pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& e : env) {
            size_t eq = e.find('=');
            std::string name = e.substr(0, eq), value = e.substr(eq + 1);
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        if (chdir(cwd.c_str()) != 0) _exit(120);
        FILE* in = freopen("/dev/null", "r", stdin);
        FILE* err = freopen(errPath.c_str(), "a", stderr);
        if (!in || !err || dup2(fileno(stderr), fileno(stdout)) < 0) _exit(121);
        alarm(60);
        execl(program.c_str(), program.c_str(), (char*)nullptr);
        _exit(122);
    }
    return pid;
}

// Whether the process has ended (reaping it), waiting up to ms.
inline bool ProcessEnded(pid_t pid, int ms, int* exitCode = nullptr) {
    int status = 0;
    bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms);
    if (ended && exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ended;
}

// Ends a child the test started: SIGTERM, then SIGKILL when it has not ended
// within 5 s. pid becomes -1; a pid of -1 or 0 is left alone.
inline void EndChild(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (!ProcessEnded(pid, 5000)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}
