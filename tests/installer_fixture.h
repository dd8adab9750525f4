// Installer images built in memory for the installer's tests: a stand-in
// program, file entries, the end entry with the readme, and the trailer. A
// game folder with the three files the installer checks for.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include <filesystem>
#include <map>

#include "installer/sha256.h"
#include "installer/update_archive.h"
#include "platform/text.h"
#include "sound_test_util.h"

inline std::string Cp932(const char* utf8) {
    char out[4096];
    EXPECT_TRUE(Text_Utf8ToCp932(utf8, out, sizeof out)) << utf8;
    return out;
}

struct UpdateImage {
    Bytes program = Bytes(300, 0x90);
    Bytes entries;
    std::string readme = "readme\r\n";
    uint16_t year = 2005;
    uint8_t month = 4, day = 1;
    bool checksum = false;  // as patchpack writes: marker and SHA-256 of the entries

    UpdateImage& Add(const std::string& cp932Name, const Bytes& data) {
        return AddRaw(0, cp932Name, (uint32_t)data.size(), data);
    }
    // Any type byte, name and declared size, followed by the given data.
    UpdateImage& AddRaw(uint8_t type, const std::string& name, uint32_t size, const Bytes& data) {
        entries.push_back(type);
        PutU32((uint32_t)name.size());
        entries.insert(entries.end(), name.begin(), name.end());
        PutU32(size);
        entries.insert(entries.end(), data.begin(), data.end());
        return *this;
    }
    void PutU32(uint32_t v) {
        for (int i = 0; i < 4; i++) entries.push_back((uint8_t)(v >> (8 * i)));
    }
    Bytes Build(bool withEndEntry = true) const {
        Bytes out = program;
        out.insert(out.end(), entries.begin(), entries.end());
        if (withEndEntry) out.push_back(1);
        Bytes block(2048, 0);
        memcpy(block.data(), readme.data(), std::min<size_t>(readme.size(), 2047));
        if (checksum) {
            Sha256 sum;
            Sha256_Start(&sum);
            Sha256_Add(&sum, entries.data(), entries.size());
            memcpy(block.data() + kChecksumAt, kChecksumMarker, sizeof kChecksumMarker);
            Sha256_Finish(&sum, block.data() + kChecksumAt + sizeof kChecksumMarker);
        }
        out.insert(out.end(), block.begin(), block.end());
        uint32_t start = (uint32_t)program.size();
        for (int i = 0; i < 4; i++) out.push_back((uint8_t)(start >> (8 * i)));
        out.push_back((uint8_t)year);
        out.push_back((uint8_t)(year >> 8));
        out.push_back(month);
        out.push_back(day);
        for (char c : std::string("ver1.2a ")) out.push_back((uint8_t)c);
        return out;
    }
};

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline void MakeGameFolder(const std::string& folder) {
    WriteBytes(folder + "/game.exe", Text("game"));
    WriteBytes(folder + "/bin/app.dll", Text("old app"));
    WriteBytes(folder + "/3ddata/white.Iti", Text("iti"));
}

inline int64_t ModifiedTime(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_mtime : -1;
}

inline int64_t AccessTime(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_atime : -1;
}

// Everything below a folder: each path with what it is (a file's bytes, a
// link's target, "folder"), to show a run left the game as it was.
inline std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        std::string rel = std::filesystem::relative(e.path(), folder).string();
        if (e.is_symlink()) {
            out[rel] = "link to " + std::filesystem::read_symlink(e.path()).string();
        } else if (e.is_directory()) {
            out[rel] = "folder";
        } else {
            Bytes b = ReadBytes(e.path().string());
            out[rel] = std::string(b.begin(), b.end());
        }
    }
    return out;
}

// Files whose names say they are the installer's temporary files.
inline int TempFilesBelow(const std::string& folder) {
    int n = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.path().filename().string().ends_with(".partial")) n++;
    return n;
}
