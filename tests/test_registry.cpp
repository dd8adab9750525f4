// The per-user registry store: values written and read back through the
// Windows operations, its file, its failures, and the toneregistry tool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <string>

#include "platform/file.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/user_folder.h"
#include "sound_test_util.h"

static const char* kKey = "SOFTWARE\\Corvane\\Csetup\\";

// The store path points into a config folder that does not exist yet; MissingKeysValuesAndDeletion
// checks that reading does not create it.
struct RegistryTest : testing::Test {
    ScratchDir dir;
    std::string store;
    void SetUp() override {
        store = dir.path + "/config/registry";
        setenv("TONE_REGISTRY", store.c_str(), 1);
    }
    // Converts UTF-8 to code page 932 through a 1024-byte buffer and fails the test if the text
    // has no such form.
    static std::string Cp932(const char* utf8) {
        char out[1024];
        EXPECT_TRUE(Text_Utf8ToCp932(utf8, out, sizeof out));
        return out;
    }
    // Creates or opens the key under HKEY_CURRENT_USER for writing and stores a REG_SZ whose size
    // includes the NUL. The handle is closed whatever the set returns, and the first failing
    // status is the result.
    static LSTATUS Set(const char* key, const char* name, const std::string& value) {
        HKEY hk;
        LSTATUS s = RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &hk, nullptr);
        if (s != ERROR_SUCCESS) return s;
        s = RegSetValueExA(hk, name, 0, REG_SZ, (const BYTE*)value.c_str(), (DWORD)value.size() + 1);
        RegCloseKey(hk);
        return s;
    }
    // The raw file, compared as text because each value is one line of key, name and value
    // separated by tabs and ending in a newline.
    std::string StoreText() const {
        Bytes file = ReadBytes(store);
        return std::string(file.begin(), file.end());
    }
    // Copies the value out only on success, and checks that it is a REG_SZ whose reported size
    // includes its NUL; 2056 bytes is the size of the buffer passed to the query.
    static LSTATUS Get(const char* key, const char* name, std::string* value) {
        HKEY hk;
        LSTATUS s = RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &hk);
        if (s != ERROR_SUCCESS) return s;
        char data[2056];
        DWORD size = sizeof data;
        DWORD type = REG_NONE;
        s = RegQueryValueExA(hk, name, nullptr, &type, (BYTE*)data, &size);
        RegCloseKey(hk);
        if (s == ERROR_SUCCESS) {
            EXPECT_EQ(type, REG_SZ);
            EXPECT_EQ(size, strlen(data) + 1);
            *value = data;
        }
        return s;
    }
};

TEST_F(RegistryTest, ValuesRoundTripIgnoringCaseAndTrailingBackslashes) {
    // ソ's trail byte is the same byte as a backslash, and the value must still come back byte for
    // byte.
    std::string folder = Cp932("C:\\ソフト\\TOLVERA");  // ソ is 0x83 0x5C
    ASSERT_EQ(Set(kKey, "TOLVERA", folder), ERROR_SUCCESS);
    std::string got;
    // Key and value names are looked up without regard to case, and a key given with or without a
    // trailing backslash is the same key.
    EXPECT_EQ(Get("software\\corvane\\CSETUP", "tolvera", &got), ERROR_SUCCESS);
    EXPECT_EQ(got, folder);
    // Replacing keeps one line; the file is UTF-8 a person can read.
    ASSERT_EQ(Set("SOFTWARE\\Corvane\\Csetup", "Tolvera", "/games/tolvera"), ERROR_SUCCESS);
    EXPECT_EQ(Get(kKey, "TOLVERA", &got), ERROR_SUCCESS);
    EXPECT_EQ(got, "/games/tolvera");
    EXPECT_EQ(StoreText(), "SOFTWARE\\Corvane\\Csetup\tTOLVERA\t/games/tolvera\n");
}

TEST_F(RegistryTest, OneLinePerValueHoweverOftenSetAndDeleted) {
    // Returns -1 when the key cannot be opened, a status distinct from the ones compared against.
    auto del = [](const char* name) {
        HKEY hk;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_WRITE, &hk) != ERROR_SUCCESS) return (LSTATUS)-1;
        LSTATUS s = RegDeleteValueA(hk, name);
        RegCloseKey(hk);
        return s;
    };
    ASSERT_EQ(Set(kKey, "B", "b"), ERROR_SUCCESS);
    // Repeatedly setting and deleting A must not pile up lines; when A is set again it is written
    // after B.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(Set(kKey, "A", "a"), ERROR_SUCCESS);
        ASSERT_EQ(del("A"), ERROR_SUCCESS);
    }
    ASSERT_EQ(Set(kKey, "A", "a"), ERROR_SUCCESS);
    EXPECT_EQ(StoreText(), "SOFTWARE\\Corvane\\Csetup\tB\tb\nSOFTWARE\\Corvane\\Csetup\tA\ta\n");
    // Its last value gone, the key stays as one line of its own.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(del("A"), ERROR_SUCCESS);
        ASSERT_EQ(del("B"), ERROR_SUCCESS);
        ASSERT_EQ(Set(kKey, "B", "b"), ERROR_SUCCESS);
        ASSERT_EQ(Set(kKey, "A", "a"), ERROR_SUCCESS);
    }
    ASSERT_EQ(del("A"), ERROR_SUCCESS);
    ASSERT_EQ(del("B"), ERROR_SUCCESS);
    EXPECT_EQ(StoreText(), "SOFTWARE\\Corvane\\Csetup\n");
    HKEY hk;
    // The key with no values left can still be opened.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &hk), ERROR_SUCCESS);
    RegCloseKey(hk);

    // A store that earlier versions filled with copies of the key's line
    // reads the same and is tidied by the next change.
    const std::string old = "K\nk\nK\tA\tx\nK\n";
    // The key appears twice as a bare line and once with a different case, beside one value line.
    // Reading finds A, and the next Set rewrites the store as value lines only.
    WriteBytes(store, Bytes(old.begin(), old.end()));
    std::string got;
    EXPECT_EQ(Get("K", "A", &got), ERROR_SUCCESS);
    EXPECT_EQ(got, "x");
    ASSERT_EQ(Set("K", "B", "y"), ERROR_SUCCESS);
    EXPECT_EQ(StoreText(), "K\tA\tx\nK\tB\ty\n");
}

// A store that exists but cannot be read must give ERROR_ACCESS_DENIED to reads, writes and key
// creation instead of being taken as empty and overwritten; after each case it is restored and
// compared with its earlier bytes.
TEST_F(RegistryTest, AStoreThatCannotBeReadIsNotEmpty) {
    ASSERT_EQ(Set(kKey, "TOLVERA", "keep"), ERROR_SUCCESS);
    const Bytes kept = ReadBytes(store);
    struct Case {
        const char* what;
        std::function<void()> make;     // turns the store unreadable
        std::function<void()> restore;  // makes it readable again
    };
    std::string loop = dir.path + "/loop";
    std::vector<Case> cases = {
        {"a link that loops (ELOOP at open)",
         [&] {
             std::filesystem::rename(store, store + ".real");
             symlink(loop.c_str(), store.c_str());
             // The store and loop point at each other, so opening the store fails with ELOOP.
             symlink(store.c_str(), loop.c_str());
         },
         [&] {
             // A write that ran despite the failure could have replaced the link with a file.
             EXPECT_TRUE(std::filesystem::is_symlink(store)) << "the link was replaced";
             std::filesystem::remove(store);
             std::filesystem::remove(loop);
             std::filesystem::rename(store + ".real", store);
         }},
        {"a folder in its place (EISDIR at read)",
         [&] {
             std::filesystem::rename(store, store + ".real");
             std::filesystem::create_directory(store);
         },
         [&] {
             EXPECT_TRUE(std::filesystem::is_directory(store));
             std::filesystem::remove(store);
             std::filesystem::rename(store + ".real", store);
         }},
    };
    if (geteuid() != 0)  // the owner itself cannot read it; root always can
        cases.push_back(
            {"mode 000 (EACCES at open)", [&] { chmod(store.c_str(), 0); }, [&] { chmod(store.c_str(), 0600); }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        std::string got;
        EXPECT_EQ(Get(kKey, "TOLVERA", &got), ERROR_ACCESS_DENIED);
        EXPECT_EQ(Set(kKey, "OTHER", "x"), ERROR_ACCESS_DENIED);
        HKEY hk;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "NEW", 0, nullptr, 0, KEY_WRITE, nullptr, &hk, nullptr),
                  ERROR_ACCESS_DENIED);
        c.restore();
        EXPECT_EQ(ReadBytes(store), kept);
    }

    // No descriptor left to open it with (EMFILE): a failure, not an empty
    // store. In a child, whose descriptors can all be taken.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Lowers the descriptor limit to 64 and opens /dev/null until no descriptor is left. The
        // exit status tells apart ERROR_ACCESS_DENIED (0), a store read as empty (1) and anything
        // else (2). _exit leaves the test framework's cleanup to the parent.
        rlimit limit = {64, 64};
        setrlimit(RLIMIT_NOFILE, &limit);
        while (open("/dev/null", O_RDONLY) >= 0) {
        }
        HKEY hk;
        LSTATUS s = RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &hk);
        _exit(s == ERROR_ACCESS_DENIED ? 0 : s == ERROR_FILE_NOT_FOUND ? 1 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "taken as empty";
    EXPECT_EQ(ReadBytes(store), kept);
}

TEST_F(RegistryTest, ControlCharactersAndPercentSurviveTheFile) {
    // Tab and newline are the file's own separators, and CR and a literal percent sequence must
    // also come back as written; the value set after it checks that the next line still reads
    // correctly.
    std::string value = "a\tb\nc%41\r";
    ASSERT_EQ(Set(kKey, "odd\tname", value), ERROR_SUCCESS);
    ASSERT_EQ(Set(kKey, "other", "x"), ERROR_SUCCESS);
    std::string got;
    EXPECT_EQ(Get(kKey, "odd\tname", &got), ERROR_SUCCESS);
    EXPECT_EQ(got, value);
    EXPECT_EQ(Get(kKey, "other", &got), ERROR_SUCCESS);
    EXPECT_EQ(got, "x");
}

TEST_F(RegistryTest, QuerySizesAsWindowsReportsThem) {
    ASSERT_EQ(Set(kKey, "TOLVERA", "/games/x"), ERROR_SUCCESS);
    HKEY hk;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &hk), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(hk, "TOLVERA", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    // With no buffer, the size needed is reported: "/games/x" is 8 bytes plus its NUL, which makes
    // 9.
    EXPECT_EQ(size, 9u);
    char small[4] = {'#', '#', '#', '#'};
    size = sizeof small;
    // A 4-byte buffer is too small: the call reports the 9 bytes needed and leaves the buffer
    // untouched.
    EXPECT_EQ(RegQueryValueExA(hk, "TOLVERA", nullptr, nullptr, (BYTE*)small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(std::string(small, 4), "####");  // nothing written past or into a short buffer
    EXPECT_EQ(RegQueryValueExA(hk, "missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(hk), ERROR_SUCCESS);
    // A handle closed once is no longer valid, whether it is closed again or queried.
    EXPECT_EQ(RegCloseKey(hk), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(hk, "TOLVERA", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, MissingKeysValuesAndDeletion) {
    std::string got;
    HKEY hk;
    // With no store file at all, the key is reported missing rather than as a failure.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &hk), ERROR_FILE_NOT_FOUND);
    // 0x80000002 is HKEY_LOCAL_MACHINE's value in Windows; only HKEY_CURRENT_USER is accepted as a
    // root.
    EXPECT_EQ(RegOpenKeyExA((HKEY)(uintptr_t)0x80000002u, "SOFTWARE", 0, KEY_READ, &hk), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/config")) << "a read made the store's folder";
    ASSERT_EQ(Set(kKey, "TOLVERA", "x"), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_WRITE, &hk), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(hk, "TOLVERA"), ERROR_SUCCESS);
    // Deleting the same value a second time reports it missing.
    EXPECT_EQ(RegDeleteValueA(hk, "TOLVERA"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(hk);
    EXPECT_EQ(Get(kKey, "TOLVERA", &got), ERROR_FILE_NOT_FOUND);  // the key stays, the value is gone
}

TEST_F(RegistryTest, RefusalsLeaveTheStoreAsItWas) {
    ASSERT_EQ(Set(kKey, "TOLVERA", "keep"), ERROR_SUCCESS);
    Bytes before = ReadBytes(store);
    // 0x81 is a lead byte of code page 932, and a value ending right after it is refused.
    EXPECT_EQ(Set(kKey, "TOLVERA", "bad \x81"), ERROR_INVALID_DATA);  // a lead byte without its trail
    HKEY hk;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_WRITE, &hk), ERROR_SUCCESS);
    DWORD dword = 1;
    // A REG_DWORD value is refused, and neither refusal changes the file.
    EXPECT_EQ(RegSetValueExA(hk, "n", 0, 4 /* REG_DWORD */, (const BYTE*)&dword, 4), ERROR_INVALID_PARAMETER);
    RegCloseKey(hk);
    EXPECT_EQ(ReadBytes(store), before);
    // A store that cannot be written is an error, not a silent success.
    setenv("TONE_REGISTRY", "/proc/version/registry", 1);
    // /proc/version is a file, so no store can be made below it and the write must fail instead of
    // reporting success.
    EXPECT_EQ(Set(kKey, "TOLVERA", "x"), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, OpenHandlesAreLimited) {
    ASSERT_EQ(Set(kKey, "TOLVERA", "x"), ERROR_SUCCESS);
    // At most kRegistryKeys handles may be open at once; the next open fails with
    // ERROR_NOT_ENOUGH_MEMORY and sets its handle to nullptr.
    HKEY hk[kRegistryKeys + 1];
    for (int i = 0; i < kRegistryKeys; i++)
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &hk[i]), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &hk[kRegistryKeys]), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(hk[kRegistryKeys], nullptr);
    for (int i = 0; i < kRegistryKeys; i++) EXPECT_EQ(RegCloseKey(hk[i]), ERROR_SUCCESS);
}

TEST_F(RegistryTest, WritersInOtherProcessesAndThreadsLoseNothing) {
    // Two processes, each with two threads, set values of their own in one
    // key at the same time: every value is there afterwards.
    constexpr int kEach = 40;
    // Two forked children each run two threads, and each thread sets 40 values named after itself,
    // such as v1_0_39, 160 in all. Each value equals its name, so a lost or mixed-up write shows
    // up as missing.
    pid_t children[2];
    for (int c = 0; c < 2; c++) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            bool ok = true;
            auto writer = [&](int t) {
                for (int i = 0; i < kEach; i++) {
                    std::string name = "v" + std::to_string(c) + "_" + std::to_string(t) + "_" + std::to_string(i);
                    if (Set(kKey, name.c_str(), name) != ERROR_SUCCESS) ok = false;
                }
            };
            std::thread other(writer, 1);
            writer(0);
            other.join();
            // A child reports a failed Set through its exit status, and _exit avoids running the
            // test framework's teardown in the child.
            _exit(ok ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    int missing = 0;
    for (int c = 0; c < 2; c++)
        for (int t = 0; t < 2; t++)
            for (int i = 0; i < kEach; i++) {
                std::string name = "v" + std::to_string(c) + "_" + std::to_string(t) + "_" + std::to_string(i), value;
                if (Get(kKey, name.c_str(), &value) != ERROR_SUCCESS || value != name) missing++;
            }
    EXPECT_EQ(missing, 0);
}

// Without TONE_REGISTRY the store lies under XDG_CONFIG_HOME, then under HOME's .config, then
// under the passwd entry's home; HOME is put back only when it was set.
TEST_F(RegistryTest, StoreLocation) {
    const char* home = getenv("HOME");
    std::string saved = home ? home : "";
    unsetenv("TONE_REGISTRY");
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_STREQ(Registry_Path(), "/cfg/tonecore/registry");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/u", 1);
    EXPECT_STREQ(Registry_Path(), "/home/u/.config/tonecore/registry");
    // Without HOME, the passwd entry's home; never a shared folder.
    unsetenv("HOME");
    passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(std::string(Registry_Path()), std::string(pw->pw_dir) + "/.config/tonecore/registry");
    if (!saved.empty()) setenv("HOME", saved.c_str(), 1);
}

TEST_F(RegistryTest, ToolSetsGetsAndDeletes) {
    std::string tool = ToolPath("toneregistry"), out;
    std::string key = "'HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Csetup\\' TOLVERA";
    EXPECT_EQ(RunCommand(tool + " set " + key + " '/ゲーム/TOLVERA'", &out), 0) << out;
    std::string got;
    EXPECT_EQ(Get(kKey, "TOLVERA", &got), ERROR_SUCCESS);
    EXPECT_EQ(got, Cp932("/ゲーム/TOLVERA"));
    EXPECT_EQ(RunCommand(tool + " get " + key, &out), 0);
    EXPECT_EQ(out, "/ゲーム/TOLVERA\n");
    EXPECT_EQ(RunCommand(tool + " delete " + key, &out), 0) << out;
    EXPECT_EQ(RunCommand(tool + " get " + key, &out), 1);
    EXPECT_EQ(out, "toneregistry: HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Csetup\\\\TOLVERA: no such key or value\n");
    EXPECT_EQ(RunCommand(tool + " set " + key + " '\xF0\x9F\x8E\xB5'", &out), 1);  // no CP932 form
    EXPECT_EQ(out, "toneregistry: value does not convert to code page 932\n");
    EXPECT_NE(RunCommand(tool + " get onlykey", &out), 0);
}

// With neither HOME nor the XDG variables, every per-user folder is under the
// passwd entry's home: none is shared with other users (as /tmp is).
TEST(UserFolders, NeverASharedOne) {
    passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    const std::string home = pw->pw_dir;
    const std::string runtime = home + "/.cache/tone";
    bool runtimeExisted = std::filesystem::exists(runtime);
    // The environment is changed only in a forked child, so the test process keeps its own. Bits
    // 1, 2 and 4 of the exit status mark a wrong registry path, drive C path and runtime folder.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (const char* name :
             {"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "TONE_REGISTRY", "TONE_DRIVE_C"})
            unsetenv(name);
        // TMPDIR points at /tmp, and the runtime folder must still be under the user's home rather
        // than there.
        setenv("TMPDIR", "/tmp", 1);
        char drive[4096];
        int wrong = 0;
        if (std::string(Registry_Path()) != home + "/.config/tonecore/registry") wrong |= 1;
        if (!File_HostPath("c:\\x", drive, sizeof drive) ||
            std::string(drive) != home + "/.local/share/tonecore/drive_c/x")
            wrong |= 2;
        if (std::string(User_RuntimeFolder()) != runtime) wrong |= 4;
        _exit(wrong);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    int wrong = WEXITSTATUS(status);
    EXPECT_FALSE(wrong & 1) << "registry store";
    EXPECT_FALSE(wrong & 2) << "drive C";
    EXPECT_FALSE(wrong & 4) << "runtime folder";
    // The runtime folder is removed afterwards only when it did not exist before the test.
    if (!runtimeExisted) std::filesystem::remove(runtime);
}
