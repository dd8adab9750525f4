// The per-user registry store: values written and read back through the
// Windows operations, its file, its failures, and the toneregistry tool.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <string>

#include "platform/registry.h"
#include "platform/text.h"
#include "sound_test_util.h"

static const char* kKey = "SOFTWARE\\Corvane\\Csetup\\";

struct RegistryTest : testing::Test {
    ScratchDir dir;
    std::string store;
    void SetUp() override {
        store = dir.path + "/config/registry";
        setenv("TONE_REGISTRY", store.c_str(), 1);
    }
    static std::string Cp932(const char* utf8) {
        char out[1024];
        EXPECT_TRUE(Text_Utf8ToCp932(utf8, out, sizeof out));
        return out;
    }
    static LSTATUS Set(const char* key, const char* name, const std::string& value) {
        HKEY hk;
        LSTATUS s = RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &hk, nullptr);
        if (s != ERROR_SUCCESS) return s;
        s = RegSetValueExA(hk, name, 0, REG_SZ, (const BYTE*)value.c_str(), (DWORD)value.size() + 1);
        RegCloseKey(hk);
        return s;
    }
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
    std::string folder = Cp932("C:\\ソフト\\TOLVERA");  // ソ is 0x83 0x5C
    ASSERT_EQ(Set(kKey, "TOLVERA", folder), ERROR_SUCCESS);
    std::string got;
    EXPECT_EQ(Get("software\\corvane\\CSETUP", "tolvera", &got), ERROR_SUCCESS);
    EXPECT_EQ(got, folder);
    // Replacing keeps one line; the file is UTF-8 a person can read.
    ASSERT_EQ(Set("SOFTWARE\\Corvane\\Csetup", "Tolvera", "/games/tolvera"), ERROR_SUCCESS);
    EXPECT_EQ(Get(kKey, "TOLVERA", &got), ERROR_SUCCESS);
    EXPECT_EQ(got, "/games/tolvera");
    Bytes file = ReadBytes(store);
    EXPECT_EQ(std::string(file.begin(), file.end()),
              "SOFTWARE\\Corvane\\Csetup\nSOFTWARE\\Corvane\\Csetup\tTOLVERA\t/games/tolvera\n");
}

TEST_F(RegistryTest, ControlCharactersAndPercentSurviveTheFile) {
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
    EXPECT_EQ(size, 9u);
    char small[4] = {'#', '#', '#', '#'};
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(hk, "TOLVERA", nullptr, nullptr, (BYTE*)small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(std::string(small, 4), "####");  // nothing written past or into a short buffer
    EXPECT_EQ(RegQueryValueExA(hk, "missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(hk), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(hk), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(hk, "TOLVERA", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, MissingKeysValuesAndDeletion) {
    std::string got;
    HKEY hk;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &hk), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExA((HKEY)(uintptr_t)0x80000002u, "SOFTWARE", 0, KEY_READ, &hk), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/config")) << "a read made the store's folder";
    ASSERT_EQ(Set(kKey, "TOLVERA", "x"), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_WRITE, &hk), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(hk, "TOLVERA"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(hk, "TOLVERA"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(hk);
    EXPECT_EQ(Get(kKey, "TOLVERA", &got), ERROR_FILE_NOT_FOUND);  // the key stays, the value is gone
}

TEST_F(RegistryTest, RefusalsLeaveTheStoreAsItWas) {
    ASSERT_EQ(Set(kKey, "TOLVERA", "keep"), ERROR_SUCCESS);
    Bytes before = ReadBytes(store);
    EXPECT_EQ(Set(kKey, "TOLVERA", "bad \x81"), ERROR_INVALID_DATA);  // a lead byte without its trail
    HKEY hk;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_WRITE, &hk), ERROR_SUCCESS);
    DWORD dword = 1;
    EXPECT_EQ(RegSetValueExA(hk, "n", 0, 4 /* REG_DWORD */, (const BYTE*)&dword, 4), ERROR_INVALID_PARAMETER);
    RegCloseKey(hk);
    EXPECT_EQ(ReadBytes(store), before);
    // A store that cannot be written is an error, not a silent success.
    setenv("TONE_REGISTRY", "/proc/version/registry", 1);
    EXPECT_EQ(Set(kKey, "TOLVERA", "x"), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, OpenHandlesAreLimited) {
    ASSERT_EQ(Set(kKey, "TOLVERA", "x"), ERROR_SUCCESS);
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

TEST_F(RegistryTest, StoreLocation) {
    unsetenv("TONE_REGISTRY");
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_STREQ(Registry_Path(), "/cfg/tonecore/registry");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/u", 1);
    EXPECT_STREQ(Registry_Path(), "/home/u/.config/tonecore/registry");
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
