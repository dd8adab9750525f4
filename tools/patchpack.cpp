// patchpack: builds an installer: the patchsetup program, then the update's
// files as archive entries, the end entry with the readme, and the trailer.
#include <algorithm>
#include <filesystem>

#include "installer/sha256.h"
#include "installer/update_archive.h"
#include "platform/text.h"
#include "platform/tool_output.h"
#include "tools/common/tool_cli.h"
#include "tools/common/tool_files.h"

static const char* kTool = "patchpack";
namespace fs = std::filesystem;

// Names longer than this are refused, so that any game folder of up to
// kPathBuffer - 2 - kMaxName bytes still fits the installer's path buffer.
static const size_t kMaxName = 1024;

// Both fields start as the given path, and NameOf then rewrites name for the archive.
struct Entry {
    std::string source;  // host path
    std::string name;    // CP932, backslashes
};

// Converts '/' to backslashes, then to CP932, then checks the length, the folder rule and
// temporary-file names. why completes the text "the name ..." that main prints.
static bool NameOf(const std::string& relative, std::string* out, std::string* why) {
    std::string name = relative;
    std::replace(name.begin(), name.end(), '/', '\\');
    std::vector<char> cp932(name.size() + 1);
    if (!Text_Utf8ToCp932(name.c_str(), cp932.data(), cp932.size())) {
        *why = "has no code page 932 form";
        return false;
    }
    *out = cp932.data();
    if (out->size() > kMaxName) {
        *why = "is longer than " + std::to_string(kMaxName) + " bytes";
        return false;
    }
    if (!UpdateArchive_NameIsSafe(out->c_str(), out->size())) {
        *why = "would not stay inside the game folder";
        return false;
    }
    // The installer takes such a file for one a killed run left, and removes it.
    for (size_t start = 0, i = 0; i <= name.size(); i++) {
        if (i < name.size() && name[i] != '\\') continue;
        std::string part = name.substr(start, i - start);
        // rfind(prefix, 0) == 0 is a starts-with test.
        if (part.rfind(".patchsetup-", 0) == 0 && part.ends_with(".partial")) {
            *why = "is the name of an installer's temporary file";
            return false;
        }
        start = i + 1;
    }
    return true;
}

// The readme as stored: CP932 with CR LF line ends, short enough to leave
// room for the checksum in its block.
static bool ReadmeText(const std::string& path, std::string* out, std::string* why) {
    std::vector<uint8_t> raw;
    if (!ReadWholeFile(path, &raw)) {
        *why = "cannot read " + path;
        return false;
    }
    std::string text(raw.begin(), raw.end());
    if (text.find('\0') != std::string::npos) {
        *why = "the readme holds a NUL byte";
        return false;
    }
    std::vector<char> cp932(text.size() + 1);
    // Text that converts from UTF-8 is stored as CP932. Otherwise it is kept unchanged if it reads
    // as CP932, with three bytes per input byte as room for the UTF-8 check.
    if (Text_Utf8ToCp932(text.c_str(), cp932.data(), cp932.size())) {
        text = cp932.data();
    } else {
        std::vector<char> check(text.size() * 3 + 1);
        if (!Text_Cp932ToUtf8(text.c_str(), check.data(), check.size())) {
            *why = "the readme is neither UTF-8 nor code page 932 text";
            return false;
        }
    }
    out->clear();
    for (size_t i = 0; i < text.size(); i++) {
        // CR LF, lone LF and lone CR each become CR LF, so "a\nb\r\nc\r" gives "a\r\nb\r\nc\r\n".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n' || text[i] == '\r') {
            *out += "\r\n";
            continue;
        }
        *out += text[i];
    }
    // The limit is checked after the line ends are widened, so an LF-only file grows by one byte
    // per line.
    if (out->size() > kReadmeMaxTextWithChecksum) {
        *why = "the readme is " + std::to_string(out->size()) + " bytes in code page 932; at most " +
               std::to_string(kReadmeMaxTextWithChecksum) + " fit beside the checksum";
        return false;
    }
    return true;
}

static bool ParseDate(const std::string& text, int* year, int* month, int* day) {
    char extra;
    // The trailing %c catches anything after the day, so only exactly three conversions pass.
    if (sscanf(text.c_str(), "%d-%d-%d%c", year, month, day, &extra) != 3) return false;
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (*year < 1 || *year > 65535 || *month < 1 || *month > 12 || *day < 1 || *day > days[*month - 1]) return false;
    bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
    // The table allows 29 February, which is refused here outside leap years: 1900-02-29 fails and
    // 2000-02-29 passes.
    return !(*month == 2 && *day == 29 && !leap);
}

static void Put32(std::string* out, uint32_t v) {
    // Writes little-endian: 0x01020304 is appended as 04 03 02 01.
    for (int i = 0; i < 4; i++) *out += (char)(v >> (8 * i));
}

// Writes bytes that belong to the entries: they go into the checksum too.
static bool WriteEntries(ToolOutput* out, Sha256* sum, const void* bytes, size_t n) {
    // Entry bytes are hashed in the order they are written, so the digest follows the file order.
    Sha256_Add(sum, bytes, n);
    return ToolOutput_Write(out, bytes, n);
}

// With a null sum the bytes are written unhashed. total must equal the size measured earlier, so a
// file that changed size since then fails.
static bool Copy(ToolOutput* out, Sha256* sum, const std::string& path, uint64_t expected) {
    FILE* in = fopen(path.c_str(), "rb");
    if (!in) return false;
    // The buffer is static, so it is shared by every call.
    static char chunk[1 << 16];
    uint64_t total = 0;
    size_t n;
    bool ok = true;
    while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) {
        total += n;
        if (ok && !(sum ? WriteEntries(out, sum, chunk, n) : ToolOutput_Write(out, chunk, n))) ok = false;
    }
    ok = ok && !ferror(in) && total == expected;
    fclose(in);
    return ok;
}

int main(int argc, char** argv) {
    ToolCommandLine app{
        "Builds an installer: the patchsetup program with the update's files, readme, release date "
        "and version appended."};
    std::string program, output, folder, readme, date, version;
    std::vector<std::string> files;
    app.Option("-o,--output", output, "the installer to write").Required();
    app.Option("--program", program, "the patchsetup executable").Required();
    app.Option("--readme", readme,
               "readme text, UTF-8 or code page 932, at most " + std::to_string(kReadmeMaxTextWithChecksum) +
                   " bytes stored")
        .Required();
    app.Option("--date", date, "release date YYYY-MM-DD").Required();
    app.Option("--version", version, "version text, up to 8 ASCII characters").Required();
    app.Option("--folder", folder, "add every file below this folder, named relative to it");
    app.Option("files", files, "files to add, named by their path as given (relative)");
    int status = 0;
    if (!Tool_ParseCommandLine(app, kTool, argc, argv, &status)) return status;

    int year, month, day;
    if (!ParseDate(date, &year, &month, &day)) return ToolFail(kTool, "--date: not a date YYYY-MM-DD: " + date);
    // The version is at most 8 bytes and printable ASCII. The tail pads it with spaces to 8.
    if (version.size() > 8) return ToolFail(kTool, "--version: more than 8 characters");
    for (unsigned char c : version)
        if (c < 0x20 || c >= 0x7F) return ToolFail(kTool, "--version: not printable ASCII");
    std::string why, readmeText;
    if (!ReadmeText(readme, &readmeText, &why)) return ToolFail(kTool, why);

    std::vector<Entry> entries;
    if (!folder.empty()) {
        std::error_code ec;
        std::vector<std::string> found;
        // Each step reports its error (a link that loops, a folder that
        // cannot be read) instead of throwing it.
        std::string at = folder;
        // Construction and each step report into ec instead of throwing, and at keeps the last
        // path reached for the message.
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            at = it->path().string();
            bool regular = it->is_regular_file(ec);
            fs::path relative = regular ? fs::relative(it->path(), folder, ec) : fs::path();
            if (ec) break;
            if (regular) found.push_back(relative.generic_string());
        }
        if (ec) return ToolFail(kTool, at + ": " + ec.message());
        // Sorting fixes the entry order whatever order the directory yields. generic_string gives
        // '/' separators, which NameOf turns into backslashes.
        std::sort(found.begin(), found.end());
        // Folder files come first, then the listed files, each under its path as given.
        for (const std::string& rel : found) entries.push_back({(fs::path(folder) / rel).string(), rel});
    }
    for (const std::string& f : files) entries.push_back({f, f});
    for (Entry& e : entries) {
        std::string shown = e.name;
        if (!NameOf(shown, &e.name, &why)) return ToolFail(kTool, shown + ": the name " + why);
    }

    std::error_code ec;
    uint64_t programSize = fs::file_size(program, ec);
    if (ec) return ToolFail(kTool, program + ": " + ec.message());
    // Starts from the end entry's type byte, readme block and trailer. Each file adds a type byte,
    // two 4-byte fields, its name and its contents: a 10-byte name with 100 bytes adds 119.
    uint64_t archiveSize = 1 + kReadmeBytes + kTrailerBytes;
    std::vector<uint64_t> sizes;
    for (const Entry& e : entries) {
        uint64_t size = fs::file_size(e.source, ec);
        if (ec) return ToolFail(kTool, e.source + ": " + ec.message());
        // Each file's size must fit the 32-bit field of its head.
        if (size > 0xFFFFFFFFu) return ToolFail(kTool, e.source + ": larger than 4 GiB");
        sizes.push_back(size);
        archiveSize += 9 + e.name.size() + size;
    }
    // Offsets and the progress total are 32-bit in the installer.
    if (programSize + archiveSize > 0xFFFFFFFFu) return ToolFail(kTool, "the installer would exceed 4 GiB");

    static ToolOutput out;
    if (!ToolOutput_Open(&out, output.c_str())) return ToolFail(kTool, output + ": " + out.error);
    // The program is copied first and is not hashed.
    bool ok = Copy(&out, nullptr, program, programSize);
    Sha256 sum;
    Sha256_Start(&sum);
    // A failed read is reported by path. When the output itself failed, out.error is used instead.
    if (!ok && !out.failed) why = program + ": cannot read it whole";
    for (size_t i = 0; ok && i < entries.size(); i++) {
        // The head is type byte, name length, CP932 name, then contents size.
        std::string head(1, (char)kEntryFile);
        Put32(&head, (uint32_t)entries[i].name.size());
        head += entries[i].name;
        Put32(&head, (uint32_t)sizes[i]);
        ok = WriteEntries(&out, &sum, head.data(), head.size()) && Copy(&out, &sum, entries[i].source, sizes[i]);
        if (!ok && !out.failed) why = entries[i].source + ": cannot read it whole";
    }
    std::string tail(1, (char)kEntryEnd);
    tail += readmeText;
    // Pads the readme block with NULs so the marker starts at kChecksumAt within it.
    tail.resize(1 + kChecksumAt, '\0');
    tail.append(kChecksumMarker, sizeof kChecksumMarker);
    uint8_t digest[kSha256Bytes];
    // The digest covers every entry head and file content, not the program or this tail.
    Sha256_Finish(&sum, digest);
    tail.append((const char*)digest, sizeof digest);
    // After the digest: program size, year as two little-endian bytes, month, day, and the version
    // padded to 8 bytes.
    Put32(&tail, (uint32_t)programSize);
    tail += (char)(year & 0xFF);
    tail += (char)(year >> 8);
    tail += (char)month;
    tail += (char)day;
    tail += version + std::string(8 - version.size(), ' ');
    ok = ok && ToolOutput_Write(&out, tail.data(), tail.size());
    // The installer is a program: it may be run by whoever may read it.
    ok = ok && ToolOutput_MakeExecutable(&out);
    // Only a fully written output is committed. Any failure abandons it, so no partial installer
    // is left.
    if (!ok || !ToolOutput_Commit(&out)) {
        ToolOutput_Abandon(&out);
        // An empty why means the failure was on the output side.
        return ToolFail(kTool, why.empty() ? output + ": " + out.error : why);
    }
    return 0;
}
