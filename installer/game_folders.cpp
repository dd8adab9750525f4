/*
 * Keeps every folder an install resolves below the game folder in s.folders, so an index from
 * GameFolders_Resolve stays valid until the next GameFolders_Start. Resolve reuses a known folder
 * or opens it through HostFs_OpenBelow, and records the folders it made, both for the caller and
 * in the parent's listing. GameFolders_Fd reopens a closed folder by its stored path, and
 * CloseLongestUnused caps the number of open descriptors. GameFolders_NameIn lists a folder lazily
 * and binary-searches a lower-cased, sorted copy of its names.
 */
#include "installer/game_folders.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "platform/host_fs.h"

namespace {

// used stamps come from s.clock. listed means names is filled, or the folder was made empty.
// sorted means folded matches names.
struct GameFolder {
    std::string key;   // as asked for
    std::string path;  // as found on disk
    int fd;            // -1 while closed
    uint64_t used;     // when last asked for, to close the longest unused
    bool listed;
    bool sorted;
    // Its names in the folder's order when it was listed, then the folders
    // made in it since; folded: each lower-cased with its place, sorted.
    std::vector<std::string> names;
    std::vector<std::pair<std::string, size_t>> folded;
};

// last is the index of the latest Resolve, used by the fast path. clock only grows, so used values
// order folders by recency.
struct {
    int gameFd = -1;
    std::vector<GameFolder> folders;
    int last = -1;
    uint64_t clock = 0;
} s;

// Only ASCII A-Z is lowered; every other byte, including CP932 bytes, must match exactly.
std::string Folded(const char* name) {
    std::string f(name);
    for (char& c : f)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return f;
}

void AddName(GameFolder& f, const char* name) {
    f.names.push_back(name);
    f.sorted = false;
}

// Closes at most one descriptor, the least recently used apart from keep, and only when more than
// kOpenGameFolders are open. Each open adds one, so 33 open drop back to 32.
void CloseLongestUnused(int keep) {
    int open = 0, oldest = -1;
    for (int i = 0; i < (int)s.folders.size(); i++) {
        const GameFolder& f = s.folders[(size_t)i];
        if (f.fd < 0) continue;
        open++;
        if (i != keep && (oldest < 0 || f.used < s.folders[(size_t)oldest].used)) oldest = i;
    }
    if (open > kOpenGameFolders && oldest >= 0) {
        HostFs_Close(s.folders[(size_t)oldest].fd);
        s.folders[(size_t)oldest].fd = -1;
    }
}

// With a path the key is ignored and folders match by the path found on disk.
int Find(const std::string& key, const std::string* path) {
    for (int i = 0; i < (int)s.folders.size(); i++) {
        const GameFolder& f = s.folders[(size_t)i];
        if (path ? f.path == *path : f.key == key) return i;
    }
    return -1;
}

}  // namespace

void GameFolders_Start(int gameFd) {
    GameFolders_Close();
    s.folders.clear();
    s.gameFd = gameFd;
    s.last = -1;
}

int GameFolders_Resolve(const char* relative, bool create, std::vector<std::string>* made) {
    // Entries come in runs that share a folder.
    if (s.last >= 0 && s.folders[(size_t)s.last].key == relative) return GameFolders_Fd(s.last) >= 0 ? s.last : -1;
    int known = Find(relative, nullptr);
    if (known >= 0) {
        s.last = known;
        return GameFolders_Fd(known) >= 0 ? known : -1;
    }
    char resolved[kHostPathBytes];
    size_t existed = 0;
    // existed receives the length of the part of resolved that was already there. The loop emits
    // each component end after it: with "a/b/c" and existed 2, it emits "a/b" and then "a/b/c",
    // parents first.
    int fd = HostFs_OpenBelow(s.gameFd, relative, create, resolved, sizeof resolved, &existed);
    for (size_t i = existed; resolved[i]; i++) {
        if (resolved[i + 1] != '/' && resolved[i + 1] != 0) continue;
        std::string path(resolved, i + 1);
        if (made) made->push_back(path);
        // A folder this install made is a name its parent's listing lacks.
        size_t slash = path.rfind('/');
        std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
        const char* name = path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
        // An unlisted parent will see the new folder when it is listed, so only listed parents are
        // updated.
        int p = Find("", &parent);
        if (p >= 0 && s.folders[(size_t)p].listed) AddName(s.folders[(size_t)p], name);
    }
    // This check comes after the loop, so folders made before a failing part are still reported.
    if (fd < 0) return -1;
    GameFolder f;
    f.key = relative;
    f.path = resolved;
    f.fd = fd;
    f.used = ++s.clock;
    // A folder this install made holds nothing yet.
    f.listed = existed < strlen(resolved);
    f.sorted = false;
    s.folders.push_back(std::move(f));
    s.last = (int)s.folders.size() - 1;
    // The new folder is kept open; another may be closed to make room.
    CloseLongestUnused(s.last);
    return s.last;
}

int GameFolders_Fd(int folder) {
    if (folder < 0 || folder >= (int)s.folders.size()) return -1;
    GameFolder& f = s.folders[(size_t)folder];
    f.used = ++s.clock;
    if (f.fd < 0) {
        char resolved[kHostPathBytes];
        // Reopens without creating; on failure fd stays -1 and the entry remains.
        f.fd = HostFs_OpenBelow(s.gameFd, f.path.c_str(), false, resolved, sizeof resolved, nullptr);
        CloseLongestUnused(folder);
    }
    return f.fd;
}

// folder must be an index returned by GameFolders_Resolve since the last start.
const std::string& GameFolders_Path(int folder) { return s.folders[(size_t)folder].path; }

int GameFolders_NameIn(int folder, const char* name, char* out, size_t outSize) {
    // out holds name first, so an unopenable folder or no match yields name as given.
    if (snprintf(out, outSize, "%s", name) >= (int)outSize) return 0;
    int fd = GameFolders_Fd(folder);
    if (fd < 0) return 1;
    GameFolder& f = s.folders[(size_t)folder];
    if (!f.listed) {
        f.listed = true;
        HostFs_ListNames(
            fd, [](const char* entry, void* folder) { AddName(*(GameFolder*)folder, entry); }, &f);
    }
    if (!f.sorted) {
        f.folded.clear();
        for (size_t i = 0; i < f.names.size(); i++) f.folded.emplace_back(Folded(f.names[i].c_str()), i);
        std::sort(f.folded.begin(), f.folded.end());
        f.sorted = true;
    }
    std::string key = Folded(name);
    // Pairs sort by folded name and then place, so the search lands on the first match. The loop
    // returns on an exact match, else keeps the smallest place, the earliest in the folder's
    // order.
    auto it = std::lower_bound(f.folded.begin(), f.folded.end(), std::make_pair(key, (size_t)0));
    size_t first = (size_t)-1;
    for (; it != f.folded.end() && it->first == key; ++it) {
        if (f.names[it->second] == name) return 1;  // the exact name
        if (it->second < first) first = it->second;
    }
    if (first != (size_t)-1 && snprintf(out, outSize, "%s", f.names[first].c_str()) >= (int)outSize) return 0;
    return 1;
}

// Only descriptors are dropped; paths and listings stay, and GameFolders_Fd reopens them.
void GameFolders_Close() {
    for (GameFolder& f : s.folders) {
        HostFs_Close(f.fd);
        f.fd = -1;
    }
}
