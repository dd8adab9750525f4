// tonepack: builds, lists and extracts sound archives (the per-folder index of
// extension groups and 8-character name keys the engine looks sounds up in).
#include <cstring>
#include <map>

#include "platform/bytes.h"
#include "common/le_bytes.h"
#include "platform/text.h"
#include "sources/sound_archive.h"
#include "tools/common/tool_cli.h"
#include "tools/common/tool_files.h"

// Packs files into a sound archive and lists or extracts the entries of one. Create sorts the
// files into extension groups in the order first met and rejects two files with the same name and
// extension keys. It then lays out a header, one record per group and one entry per file, and
// appends each file's bytes after them. List and Extract both go through ReadIndex, which walks
// the archive with the engine's own index readers and refuses it on any damage. KeyText and Shown
// turn stored keys back into names a person can read.
static const char* kTool = "tonepack";

// A key's text (CP932). A key keeps the first bytes of a name, so it may end
// in the first byte of a double-byte character: that half is dropped.
static std::string KeyText(const uint8_t* key, size_t width) {
    std::string s;
    for (size_t i = 0; i < width && key[i]; i++) {
        bool lead = (key[i] >= 0x81 && key[i] <= 0x9F) || (key[i] >= 0xE0 && key[i] <= 0xFC);
        // A lead byte in the last slot, or followed by NUL, has lost its trail byte; e.g. seven
        // ASCII bytes then a lead byte at index 7 of an 8-byte key gives a 7-character name.
        if (lead && (i + 1 >= width || !key[i + 1])) break;
        s += (char)key[i];
        // A kept lead byte takes its trail byte with it, so a trail byte that falls in the lead
        // range is never read as a new lead.
        if (lead) s += (char)key[++i];
    }
    return s;
}

// A name as a person reads it: UTF-8, or with \xNN for bytes that are no
// CP932 text.
static std::string Shown(const std::string& cp932) {
    char text[64];
    // When the key does not convert to UTF-8, printable ASCII bytes stay as they are and every
    // other byte becomes \xNN.
    if (Text_Cp932ToUtf8(cp932.c_str(), text, sizeof text)) return text;
    std::string out;
    for (unsigned char c : cp932) {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02X", c);
        out += c >= 0x20 && c < 0x7F ? std::string(1, (char)c) : hex;
    }
    return out;
}

static int Create(const std::string& archivePath, const std::vector<std::string>& files) {
    struct Item {
        std::string path;
        uint8_t nameKey[8];
        uint32_t size;
        uint32_t offset;
    };
    // Groups keyed by extension key, in the order first met.
    std::vector<std::string> order;
    std::map<std::string, std::vector<Item>> groups;
    // Keyed by the 8-byte name key followed by the 4-byte extension key, so the error can name the
    // file that claimed the pair first.
    std::map<std::string, std::string> seen;  // name+ext key -> file
    for (const std::string& path : files) {
        std::string name;
        if (!FileNameCp932(path, &name)) return ToolFail(kTool, path + ": name is not valid text");
        Item item;
        item.path = path;
        uint8_t extKey[4];
        Archive_KeysOf(name.c_str(), item.nameKey, extKey);
        std::string ext((const char*)extKey, 4);
        std::string both = std::string((const char*)item.nameKey, 8) + ext;
        // Two files with the same key pair would give entries that their keys cannot tell apart.
        if (seen.count(both))
            return ToolFail(kTool, path + " and " + seen[both] + " share the key " +
                                       Shown(KeyText(item.nameKey, 8) + "." + KeyText(extKey, 4)));
        seen[both] = path;
        // The map sorts its keys, so order keeps the groups in the order the files gave them.
        if (!groups.count(ext)) order.push_back(ext);
        groups[ext].push_back(item);
    }

    // Layout: header, then all group records, then one entry table shared by every group, then the
    // data; e.g. 2 groups and 3 files put the table at header + 2 group records and the first data
    // byte 3 entries further on.
    uint64_t tableAt = kArchiveHeaderBytes + kArchiveGroupBytes * (uint64_t)order.size();
    uint64_t dataAt = tableAt + kArchiveEntryBytes * (uint64_t)files.size();
    // Zero-filled, so every header byte except the group count at offset 4 stays zero.
    std::vector<uint8_t> out(dataAt, 0);
    PutLe32(out.data() + 4, (uint32_t)order.size());
    // The entries of each group are consecutive, and the groups follow each other in the table in
    // the order of their records.
    uint64_t table = tableAt;
    for (size_t g = 0; g < order.size(); g++) {
        uint8_t* rec = out.data() + kArchiveHeaderBytes + kArchiveGroupBytes * g;
        memcpy(rec, order[g].data(), 4);
        // A group record holds its 4-byte extension key, the offset of its first entry at +4 and
        // its entry count at +8.
        PutLe32(rec + 4, (uint32_t)table);
        PutLe32(rec + 8, (uint32_t)groups[order[g]].size());
        for (Item& item : groups[order[g]]) {
            std::vector<uint8_t> bytes;
            // Files are read only now, after every key has been checked, so a clash stops the run
            // before any file is read.
            if (!ReadWholeFile(item.path, &bytes)) return ToolFail(kTool, item.path + ": cannot read");
            // Checked before the bytes are appended, so every size and offset written fits in 31
            // bits.
            if (out.size() + bytes.size() > 0x7FFFFFFF) return ToolFail(kTool, "archive would exceed 2 GiB");
            uint8_t* e = out.data() + table;
            memcpy(e, item.nameKey, 8);
            PutLe32(e + 8, (uint32_t)bytes.size());
            // An entry holds its 8-byte name key, its size at +8 and, at +12, the current end of
            // the image, where its bytes are appended next.
            PutLe32(e + 12, (uint32_t)out.size());
            out.insert(out.end(), bytes.begin(), bytes.end());
            table += kArchiveEntryBytes;
        }
    }
    // Nothing is written until the whole image has been built, so a failure in any file leaves no
    // archive behind.
    if (std::string why; !Tool_WriteFile(archivePath, out, &why)) return ToolFail(kTool, archivePath + ": " + why);
    return 0;
}

struct Listed {
    std::string name;  // "name.ext" from the keys
    uint32_t size, offset;
};

// Reads the whole index as the engine reads it; any damage, or an entry whose
// data lies outside the file, refuses the archive.
static std::string ReadIndex(const std::vector<uint8_t>& a, std::vector<Listed>* entries) {
    // OpenMemory takes a 32-bit size.
    if (a.size() > INT32_MAX) return "larger than an archive can be";
    ByteSource archive = {};
    archive.OpenMemory(a.data(), (int32_t)a.size());
    ArchiveIndex index;
    const char* damage = Archive_ReadIndex(archive, &index);
    // The loop stops at the first damage a read reports; damage from Archive_ReadGroup also skips
    // that group's entries.
    for (int32_t g = 0; !damage && g < index.groupCount; g++) {
        ArchiveGroup group = {};
        damage = Archive_ReadGroup(archive, index, g, &group);
        std::string ext = KeyText(group.extKey, 4);
        for (uint32_t i = 0; !damage && i < group.entryCount; i++) {
            ArchiveEntry entry;
            if (!Archive_ReadEntry(archive, index, group, i, &entry)) {
                damage = "damaged entry table";
                break;
            }
            Listed l;
            // Without an extension key the name has no dot.
            l.name = KeyText(entry.nameKey, 8) + (ext.empty() ? "" : "." + ext);
            l.size = (uint32_t)entry.size;
            l.offset = (uint32_t)entry.offset;
            // Extract copies entries by their offset and size without checking the bounds again.
            if (!Archive_EntryInside(entry, index.archiveSize)) {
                archive.Close();
                return "entry " + l.name + " lies outside the file";
            }
            entries->push_back(l);
        }
    }
    archive.Close();
    // An empty string means the index read cleanly.
    return damage ? damage : "";
}

static int List(const std::string& archivePath) {
    std::vector<uint8_t> a;
    std::vector<Listed> entries;
    if (!ReadWholeFile(archivePath, &a)) return ToolFail(kTool, archivePath + ": cannot read");
    std::string err = ReadIndex(a, &entries);
    if (!err.empty()) return ToolFail(kTool, archivePath + ": " + err);
    // The name column is 13 wide: an 8-byte name, a dot and a 4-byte extension.
    for (const Listed& l : entries) printf("%-13s %10u %10u\n", Shown(l.name).c_str(), l.size, l.offset);
    return 0;
}

static int Extract(const std::string& archivePath, const std::string& dir) {
    std::vector<uint8_t> a;
    std::vector<Listed> entries;
    if (!ReadWholeFile(archivePath, &a)) return ToolFail(kTool, archivePath + ": cannot read");
    std::string err = ReadIndex(a, &entries);
    if (!err.empty()) return ToolFail(kTool, archivePath + ": " + err);
    for (const Listed& l : entries) {
        // An empty name, one that starts with a dot, or one with a slash is refused, so that each
        // entry can only be written as a plain file name under dir.
        if (l.name.empty() || l.name[0] == '.' || l.name.find('/') != std::string::npos)
            return ToolFail(kTool, "entry key \"" + Shown(l.name) + "\" is not a usable file name");
        char text[1024];
        if (!Text_Cp932ToUtf8(l.name.c_str(), text, sizeof text))
            return ToolFail(kTool, "entry key \"" + Shown(l.name) + "\" is not valid text");
        // The bounds were checked in ReadIndex.
        std::vector<uint8_t> bytes(a.begin() + l.offset, a.begin() + l.offset + l.size);
        std::string path = dir + "/" + text;
        if (std::string why; !Tool_WriteFile(path, bytes, &why)) return ToolFail(kTool, path + ": " + why);
    }
    return 0;
}

int main(int argc, char** argv) {
    ToolCommandLine app{"Builds, lists and extracts sound archives (FOLDER.arc / FOLDER.dat)."};
    app.RequireSubcommand();
    std::string archive, dir = ".";
    std::vector<std::string> files;
    ToolCommand create = app.Subcommand("create", "Pack FILEs into ARCHIVE, keyed by their names");
    create.Option("archive", archive, "archive to write").Required();
    create.Option("files", files, "files to pack").Required().ExistingFile();
    ToolCommand list = app.Subcommand("list", "List the entries: key, size, offset");
    list.Option("archive", archive, "archive to read").Required().ExistingFile();
    ToolCommand extract = app.Subcommand("extract", "Write every entry to DIR under its key");
    extract.Option("archive", archive, "archive to read").Required().ExistingFile();
    extract.Option("-C,--directory", dir, "output folder").ExistingFolder();
    int status = 0;
    if (!Tool_ParseCommandLine(app, kTool, argc, argv, &status)) return status;
    if (create.Parsed()) return Create(archive, files);
    if (list.Parsed()) return List(archive);
    // A subcommand is required, so when neither create nor list was parsed, extract was.
    return Extract(archive, dir);
}
