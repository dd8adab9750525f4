#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/user_folder.h"

struct RegistryKey {
    bool open;
    char key[kRegistryKeyText];  // UTF-8, no leading or trailing backslash
};

static RegistryKey keys[kRegistryKeys];

// Every operation reads the whole store and a change writes it whole again:
// the handles and each read-modify-write are one at a time within the
// process (this mutex) and between processes (an exclusive lock on a file
// beside the store), or two writers would each drop the other's change. A
// read takes no lock between processes: a store is replaced whole by a
// rename, so it never sees half of one, and it leaves nothing on disk.
static std::mutex s_storeMutex;

struct StoreHold {
    std::lock_guard<std::mutex> inProcess{s_storeMutex};
    int fd = -1;
    explicit StoreHold(bool change);
    ~StoreHold() {
        if (fd >= 0) close(fd);  // releases the lock
    }
};

struct Line {
    std::string key, name, value;
    bool hasValue;  // false: a line that only records an empty key
};

const char* Registry_Path() {
    static char path[4096];
    const char* env = getenv("TONE_REGISTRY");
    const char* config = getenv("XDG_CONFIG_HOME");
    char home[4096];
    if (!User_HomeFolder(home, sizeof home)) home[0] = 0;
    // Never a shared folder: without a home there is no store.
    if (env && *env)
        snprintf(path, sizeof path, "%s", env);
    else if (config && *config)
        snprintf(path, sizeof path, "%s/tonecore/registry", config);
    else if (home[0])
        snprintf(path, sizeof path, "%s/.config/tonecore/registry", home);
    else
        path[0] = 0;
    return path;
}

static bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x + 32);
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y + 32);
        if (x != y) return false;
    }
    return true;
}

static std::string Escape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == '%') {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += (char)c;
        }
    }
    return out;
}

static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

static std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
            out += (char)(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A missing store is an empty one. A store that is there but cannot be
// read is not: taken as empty, the next change would replace every value.
static bool Load(std::vector<Line>* lines) {
    lines->clear();
    const char* path = Registry_Path();
    if (!path[0]) return false;
    FILE* f = fopen(path, "rb");
    if (!f) return errno == ENOENT;
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    bool ok = !ferror(f);
    fclose(f);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string row = text.substr(at, end - at);
        at = end + 1;
        if (!row.empty() && row.back() == '\r') row.pop_back();
        if (row.empty()) continue;
        Line line;
        size_t tab1 = row.find('\t');
        line.hasValue = tab1 != std::string::npos;
        line.key = Unescape(row.substr(0, tab1));
        if (line.hasValue) {
            size_t tab2 = row.find('\t', tab1 + 1);
            if (tab2 == std::string::npos) continue;  // damaged line: skipped, kept out of later saves
            line.name = Unescape(row.substr(tab1 + 1, tab2 - tab1 - 1));
            line.value = Unescape(row.substr(tab2 + 1));
        }
        lines->push_back(line);
    }
    return ok;
}

static void MakeParents(const char* path) {
    std::string dir(path);
    for (size_t i = 1; i < dir.size(); i++) {
        if (dir[i] != '/') continue;
        dir[i] = 0;
        mkdir(dir.c_str(), 0700);
        dir[i] = '/';
    }
}

// Without a lock file (a store folder that cannot be written) reads still
// work; a change then fails at Save as it would anyway.
StoreHold::StoreHold(bool change) {
    const char* path = Registry_Path();
    if (!change || !path[0]) return;
    MakeParents(path);
    fd = open((std::string(path) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) flock(fd, LOCK_EX);
}

static bool KeyLineRedundant(const std::vector<Line>& lines, size_t at) {
    for (size_t j = 0; j < lines.size(); j++)
        if (j != at && SameText(lines[j].key, lines[at].key) && (lines[j].hasValue || j < at)) return true;
    return false;
}

// Written to a fresh temporary file beside the store (created exclusively:
// nothing planted at a guessable name is written through) and renamed over
// it, so a reader never sees half a store.
static bool Save(const std::vector<Line>& lines) {
    const char* path = Registry_Path();
    MakeParents(path);
    std::string temp = std::string(path) + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        remove(temp.c_str());
        return false;
    }
    bool ok = true;
    for (size_t i = 0; i < lines.size(); i++) {
        const Line& line = lines[i];
        // One line per value, and a key's own line only while it has none:
        // deleting its last value leaves that line, setting one drops it.
        if (!line.hasValue && KeyLineRedundant(lines, i)) continue;
        std::string row = Escape(line.key);
        if (line.hasValue) row += "\t" + Escape(line.name) + "\t" + Escape(line.value);
        row += "\n";
        ok = ok && fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    ok = (fclose(f) == 0) && ok;
    if (ok) ok = rename(temp.c_str(), path) == 0;
    if (!ok) remove(temp.c_str());
    return ok;
}

// The key path as stored: UTF-8, without leading or trailing backslashes.
static LSTATUS KeyText(const char* subKey, char* out, size_t outSize) {
    if (!subKey) subKey = "";
    while (*subKey == '\\') subKey++;
    if (!Text_Cp932ToUtf8(subKey, out, outSize)) return ERROR_INVALID_PARAMETER;
    // UTF-8 never has 0x5C inside a multi-byte character, so this is safe.
    size_t n = strlen(out);
    while (n > 0 && out[n - 1] == '\\') out[--n] = 0;
    return ERROR_SUCCESS;
}

static RegistryKey* Handle(HKEY key) {
    for (RegistryKey& k : keys)
        if (&k == key && k.open) return &k;
    return nullptr;
}

static bool KeyExists(const std::vector<Line>& lines, const std::string& key) {
    for (const Line& line : lines)
        if (SameText(line.key, key)) return true;
    return false;
}

static LSTATUS OpenKey(HKEY root, const char* subKey, bool create, HKEY* result, DWORD* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (root != HKEY_CURRENT_USER) return ERROR_INVALID_HANDLE;
    char key[kRegistryKeyText];
    LSTATUS status = KeyText(subKey, key, sizeof key);
    if (status != ERROR_SUCCESS) return status;
    StoreHold hold(create);
    std::vector<Line> lines;
    if (!Load(&lines)) return ERROR_ACCESS_DENIED;
    bool exists = key[0] == 0 || KeyExists(lines, key);
    if (!exists) {
        if (!create) return ERROR_FILE_NOT_FOUND;
        lines.push_back(Line{key, "", "", false});
        if (!Save(lines)) return ERROR_ACCESS_DENIED;
    }
    if (disposition) *disposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    for (RegistryKey& k : keys) {
        if (k.open) continue;
        k.open = true;
        snprintf(k.key, sizeof k.key, "%s", key);
        *result = &k;
        return ERROR_SUCCESS;
    }
    return ERROR_NOT_ENOUGH_MEMORY;
}

LSTATUS RegOpenKeyExA(HKEY root, const char* subKey, DWORD, REGSAM, HKEY* result) {
    return OpenKey(root, subKey, false, result, nullptr);
}

LSTATUS RegCreateKeyExA(HKEY root, const char* subKey, DWORD, char*, DWORD, REGSAM, void*, HKEY* result,
                        DWORD* disposition) {
    return OpenKey(root, subKey, true, result, disposition);
}

LSTATUS RegCloseKey(HKEY key) {
    std::lock_guard<std::mutex> hold(s_storeMutex);
    RegistryKey* k = Handle(key);
    if (!k) return ERROR_INVALID_HANDLE;
    k->open = false;
    return ERROR_SUCCESS;
}

static LSTATUS ValueName(const char* name, std::string* out) {
    char text[kRegistryKeyText];
    if (!Text_Cp932ToUtf8(name ? name : "", text, sizeof text)) return ERROR_INVALID_PARAMETER;
    *out = text;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    StoreHold hold(false);
    RegistryKey* k = Handle(key);
    if (!k) return ERROR_INVALID_HANDLE;
    if (data && !size) return ERROR_INVALID_PARAMETER;
    std::string valueName;
    LSTATUS status = ValueName(name, &valueName);
    if (status != ERROR_SUCCESS) return status;
    std::vector<Line> lines;
    if (!Load(&lines)) return ERROR_ACCESS_DENIED;
    for (const Line& line : lines) {
        if (!line.hasValue || !SameText(line.key, k->key) || !SameText(line.name, valueName)) continue;
        std::vector<char> text(line.value.size() + 1);
        if (!Text_Utf8ToCp932(line.value.c_str(), text.data(), text.size())) return ERROR_INVALID_DATA;
        DWORD needed = (DWORD)strlen(text.data()) + 1;
        if (type) *type = REG_SZ;
        if (!size) return ERROR_SUCCESS;
        if (data && *size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        if (data) memcpy(data, text.data(), needed);
        *size = needed;
        return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

LSTATUS RegSetValueExA(HKEY key, const char* name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    StoreHold hold(true);
    RegistryKey* k = Handle(key);
    if (!k) return ERROR_INVALID_HANDLE;
    if (type != REG_SZ || (!data && size)) return ERROR_INVALID_PARAMETER;
    std::string valueName;
    LSTATUS status = ValueName(name, &valueName);
    if (status != ERROR_SUCCESS) return status;
    // The string ends at its NUL, or at size when it has none.
    std::string cp932;
    for (DWORD i = 0; i < size && data[i]; i++) cp932 += (char)data[i];
    std::vector<char> utf8(cp932.size() * 3 + 1);
    if (!Text_Cp932ToUtf8(cp932.c_str(), utf8.data(), utf8.size())) return ERROR_INVALID_DATA;
    std::vector<Line> lines;
    if (!Load(&lines)) return ERROR_ACCESS_DENIED;
    bool replaced = false;
    for (Line& line : lines)
        if (line.hasValue && SameText(line.key, k->key) && SameText(line.name, valueName)) {
            line.value = utf8.data();
            replaced = true;
            break;
        }
    if (!replaced) lines.push_back(Line{k->key, valueName, utf8.data(), true});
    return Save(lines) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS RegDeleteValueA(HKEY key, const char* name) {
    StoreHold hold(true);
    RegistryKey* k = Handle(key);
    if (!k) return ERROR_INVALID_HANDLE;
    std::string valueName;
    LSTATUS status = ValueName(name, &valueName);
    if (status != ERROR_SUCCESS) return status;
    std::vector<Line> lines;
    if (!Load(&lines)) return ERROR_ACCESS_DENIED;
    for (size_t i = 0; i < lines.size(); i++) {
        if (!lines[i].hasValue || !SameText(lines[i].key, k->key) || !SameText(lines[i].name, valueName)) continue;
        // The key itself stays, as deleting its last value does not delete it.
        lines[i].hasValue = false;
        lines[i].name.clear();
        lines[i].value.clear();
        return Save(lines) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    }
    return ERROR_FILE_NOT_FOUND;
}
