// Child processes for the tests that talk across processes: each test gets a
// window folder of its own, children are bounded in time, and nothing waits
// for ever on a process that died or hung.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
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

// This process's environment with entries set ("NAME=value") or removed
// ("NAME=" with nothing after it).
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) env.push_back(*e);
    for (const std::string& change : changes) {
        std::string name = change.substr(0, change.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
        if (change.size() > name.size()) env.push_back(change);
    }
    return env;
}

// Starts args[0] with args and env in folder cwd (empty: this one), standard
// input from /dev/null, standard output to outPath and standard error to
// errPath (empty: this process's). The process dies by SIGALRM after
// limitSeconds. Everything is made ready before the fork: the child only
// calls what takes no lock until exec, since another thread may have held
// one (the sanitizers' allocator's, say) at the moment of the fork.
inline pid_t StartProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const std::string& cwd, const std::string& outPath, const std::string& errPath,
                          unsigned limitSeconds = 60) {
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    auto openOut = [](const std::string& path) {
        return path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    };
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = openOut(outPath), err = openOut(errPath);
    pid_t pid = fork();
    if (pid == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(120);
        if (dup2(in, 0) < 0 || (out >= 0 && dup2(out, 1) < 0) || (err >= 0 && dup2(err, 2) < 0)) _exit(121);
        alarm(limitSeconds);  // kept across exec
        execve(argv[0], argv.data(), envp.data());
        _exit(122);
    }
    close(in);
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    return pid;
}

// Starts program with extra environment entries (EnvironmentWith's form) in
// folder cwd, standard input from /dev/null and standard error (and output)
// to errPath.
inline pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& env, const std::string& cwd,
                          const std::string& errPath) {
    return StartProcess({program}, EnvironmentWith(env), cwd, errPath, errPath);
}

// Roles a test program plays in processes it starts of itself: the program
// again, told by $TONE_TEST_ROLE which role to play with what argument. A
// fresh program, unlike a fork of a process with threads, starts with no
// lock held. The role runs before any test and its result is the exit code.
using RoleBody = int (*)(const std::string& arg);
struct RoleEntry {
    const char* name;
    RoleBody body;
};
inline std::vector<RoleEntry>& Roles() {
    static std::vector<RoleEntry> roles;
    return roles;
}
struct Role {
    Role(const char* name, RoleBody body) { Roles().push_back({name, body}); }
};

class RoleEnvironment : public testing::Environment {
public:
    void SetUp() override {
        const char* name = getenv("TONE_TEST_ROLE");
        if (!name) return;
        const char* arg = getenv("TONE_TEST_ROLE_ARG");
        for (const RoleEntry& r : Roles())
            if (strcmp(r.name, name) == 0) _exit(r.body(arg ? arg : ""));
        _exit(125);
    }
};
inline testing::Environment* const kRoleEnvironment = testing::AddGlobalTestEnvironment(new RoleEnvironment);

// Starts this program as role with arg; it ends within limitSeconds. The
// current test is named as the filter, so that the program sets up its
// environments (and so plays the role) without running any other test.
inline pid_t StartRole(const char* role, const std::string& arg, unsigned limitSeconds = 60) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::vector<std::string> env = EnvironmentWith({std::string("TONE_TEST_ROLE=") + role});
    env.push_back("TONE_TEST_ROLE_ARG=" + arg);  // kept even when empty
    return StartProcess({self, filter}, env, "", "/dev/null", "", limitSeconds);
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
