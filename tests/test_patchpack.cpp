// patchpack and the patchsetup program as a user runs them: an installer
// built from a folder, listed, and installed unattended; and what each
// refuses, leaving no output behind.
#include <gtest/gtest.h>

#include <algorithm>

#include "installer_fixture.h"

// patchsetup sits under installer/ in the build folder and every other tool under tools/; for
// example "patchpack" becomes TONE_BUILD_DIR + "/tools/patchpack".
static std::string InstallerPath(const char* tool) {
    return std::string(TONE_BUILD_DIR) + (strcmp(tool, "patchsetup") == 0 ? "/installer/" : "/tools/") + tool;
}

// Each test gets a fresh scratch folder holding an update folder of three files (one under a
// Japanese folder name), a two-line Japanese readme and a game folder built by MakeGameFolder; out
// keeps the output of the last command run.
struct PatchpackTest : testing::Test {
    ScratchDir dir;
    std::string out;
    void SetUp() override {
        // The registry store is placed inside the scratch folder, so each test starts with no
        // stored game folder and child processes inherit this store. TZ is UTC0 so that a release
        // date maps to a fixed time: 2005-04-01 00:00 UTC is 1112313600.
        setenv("TONE_REGISTRY", (dir.path + "/registry").c_str(), 1);
        setenv("TZ", "UTC0", 1);
        WriteBytes(dir.path + "/update/game.exe", Text("new game"));
        // app.dll is the only large entry: the listing checks its 45000 bytes, and the checksum
        // test turns over a range inside its data.
        WriteBytes(dir.path + "/update/bin/app.dll", Pattern(45000, 1));
        WriteBytes(dir.path + "/update/ソフト/表.txt", Text("kana"));
        WriteBytes(dir.path + "/readme.txt", Text("更新について\n二行目\n"));
        MakeGameFolder(dir.path + "/game");
    }
    // extra may replace --readme, --date or --version.
    int Pack(const std::string& extra) {
        // A default is added only when extra does not contain that option's text anywhere, so a
        // case can replace any one of them. The installer always goes to dir/setup with patchsetup
        // as its program, and the return value is patchpack's exit status.
        std::string args = " " + extra;
        if (extra.find("--readme") == std::string::npos) args += " --readme " + dir.path + "/readme.txt";
        if (extra.find("--date") == std::string::npos) args += " --date 2005-04-01";
        if (extra.find("--version") == std::string::npos) args += " --version ver1.2a";
        return RunCommand(
            InstallerPath("patchpack") + " -o " + dir.path + "/setup --program " + InstallerPath("patchsetup") + args,
            &out);
    }
};

TEST_F(PatchpackTest, BuildsListsAndInstallsUnattended) {
    ASSERT_EQ(Pack("--folder " + dir.path + "/update"), 0) << out;
    // The readme block holds CP932 with CR LF, and the program comes first.
    Bytes setup = ReadBytes(dir.path + "/setup");
    // The installer is the patchsetup program with the archive and then a 2064-byte block
    // appended, so it must be longer than both put together.
    Bytes program = ReadBytes(InstallerPath("patchsetup"));
    ASSERT_GT(setup.size(), program.size() + 2064);
    EXPECT_TRUE(std::equal(program.begin(), program.end(), setup.begin()));
    // The block begins 2064 bytes before the end, and the readme is read as a NUL-ended string
    // from its start; the LF line ends of readme.txt come back as CR LF.
    std::string readme((const char*)setup.data() + setup.size() - 2064);
    EXPECT_EQ(readme, Cp932("更新について\r\n二行目\r\n"));
    // Offset 2048 of the block, 16 bytes before the end, holds the program's length as
    // little-endian 32 bits, which is also where the archive begins.
    EXPECT_EQ(Le32(setup.data() + setup.size() - 16), program.size());

    EXPECT_EQ(RunCommand(dir.path + "/setup --list", &out), 0);
    // Sizes are right-aligned in ten columns and names use backslashes; the total is 45000 + 8 + 4
    // = 45012 bytes.
    EXPECT_EQ(out,
              "     45000  bin\\app.dll\n"
              "         8  game.exe\n"
              "         4  ソフト\\表.txt\n"
              "3 files, 45012 bytes\nrelease 2005-04-01\nversion ver1.2a \nchecksum SHA-256\n");
    EXPECT_EQ(ReadBytes(dir.path + "/game/game.exe"), Text("game"));  // listing changes nothing

    EXPECT_EQ(RunCommand(dir.path + "/setup --yes --folder " + dir.path + "/game", &out), 0);
    EXPECT_EQ(out, "インストールを終了しました。\n");
    EXPECT_EQ(ReadBytes(dir.path + "/game/bin/app.dll"), Pattern(45000, 1));
    // Installed files take the --date as their modified time: 1112313600 under the UTC0 zone set
    // in SetUp.
    EXPECT_EQ(ModifiedTime(dir.path + "/game/ソフト/表.txt"), 1112313600);
    EXPECT_EQ(ReadBytes(dir.path + "/game/ソフト/表.txt"), Text("kana"));
}

TEST_F(PatchpackTest, UnattendedFailuresExitNonZeroWithTheirMessages) {
    ASSERT_EQ(Pack("--folder " + dir.path + "/update"), 0) << out;
    // No registry value and no --folder: no browser, the folder is missing.
    EXPECT_EQ(RunCommand(dir.path + "/setup --yes", &out), 1);
    EXPECT_EQ(out,
              "インストール情報が見つかりません。\n手動インストールへ移行します。\n"
              "TOLVERAフォルダが選択されませんでした。インストールを中止します。\n");
    // The registry's folder is used when --folder is not given.
    EXPECT_EQ(
        RunCommand(InstallerPath("toneregistry") + " set 'SOFTWARE\\Corvane\\Csetup' TOLVERA " + dir.path + "/game"),
        0);
    // The toneregistry call above writes TOLVERA into the same store through the inherited
    // TONE_REGISTRY, and a plain --yes run installs there.
    EXPECT_EQ(RunCommand(dir.path + "/setup --yes", &out), 0) << out;
    EXPECT_EQ(ReadBytes(dir.path + "/game/game.exe"), Text("new game"));
    // Without a terminal and without --yes it refuses rather than waiting.
    EXPECT_EQ(RunCommand(dir.path + "/setup < /dev/null", &out), 1);
    EXPECT_EQ(out, "patchsetup: needs a terminal; use --yes to install unattended\n");
    // A damaged archive: the entry type byte of the first entry.
    Bytes setup = ReadBytes(dir.path + "/setup");
    // The trailer gives the archive's start, so the byte written is the first byte after the
    // program; 9 matches no entry type that patchsetup knows.
    setup[Le32(setup.data() + setup.size() - 16)] = 9;
    WriteBytes(dir.path + "/setup", setup);
    EXPECT_EQ(RunCommand(dir.path + "/setup --yes", &out), 1);
    // --yes shows only the general read failure, while --list on the next line reports the reason.
    EXPECT_EQ(out, "ファイルの読み込みに失敗しました。\n");  // found before anything is shown
    EXPECT_EQ(RunCommand(dir.path + "/setup --list", &out), 1);
    EXPECT_EQ(out, "patchsetup: damaged update archive: unknown entry type\n");
    // The bare program carries no archive.
    EXPECT_EQ(RunCommand(InstallerPath("patchsetup") + " --list", &out), 1);
}

TEST_F(PatchpackTest, RefusesWhatTheInstallerCouldNotUseAndWritesNothing) {
    // 2008 bytes of plain ASCII stay 2008 in code page 932, one more than the 2007 the block can
    // take.
    WriteBytes(dir.path + "/long.txt", Bytes(2008, 'a'));
    // A file in the update folder whose name looks like an installer's leftover temporary must be
    // refused.
    WriteBytes(dir.path + "/temp/bin/.patchsetup-1-0.partial", Text("would be taken for a leftover"));
    std::string deep = dir.path + "/d";
    for (int i = 0; i < 6; i++) deep += "/" + std::string(200, 'n');  // 1206 bytes below d
    // The name of x relative to d is six 200-byte parts, six separators and "x", 1207 bytes, past
    // the 1024-byte limit.
    WriteBytes(deep + "/x", Text("deep"));
    WriteBytes(dir.path + "/emoji/\xF0\x9F\x8E\xB5.txt", Text("no CP932 form"));
    WriteBytes(dir.path + "/looped/a.txt", Text("beside a link to itself"));
    // The link is relative and named loop, so it points at itself and following it fails with
    // ELOOP.
    std::filesystem::create_symlink("loop", dir.path + "/looped/loop");
    // Messages are matched as substrings, so cases whose messages start with a scratch path check
    // only the tail; for missing.bin the system's reason after the name is left unchecked.
    const struct {
        std::string args, message;
    } cases[] = {
        {"../escape.txt", "patchpack: ../escape.txt: the name would not stay inside the game folder\n"},
        {"/etc/hostname", "patchpack: /etc/hostname: the name would not stay inside the game folder\n"},
        {"--folder " + dir.path + "/d", ": the name is longer than 1024 bytes\n"},
        {"--folder " + dir.path + "/emoji", ": the name has no code page 932 form\n"},
        {"--readme " + dir.path + "/long.txt",
         "patchpack: the readme is 2008 bytes in code page 932; at most 2007 fit beside the checksum\n"},
        {"--folder " + dir.path + "/temp", ": the name is the name of an installer's temporary file\n"},
        {"--date 2005-02-29", "patchpack: --date: not a date YYYY-MM-DD: 2005-02-29\n"},
        {"--version toolongversion", "patchpack: --version: more than 8 characters\n"},
        {"missing.bin", "patchpack: missing.bin: "},
        {"--folder " + dir.path + "/looped", "/looped/loop: Too many levels of symbolic links\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Pack(c.args), 1);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // Every refusal prints exactly one line and leaves neither the installer nor its .partial
        // file behind.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_FALSE(std::filesystem::exists(dir.path + "/setup"));
        EXPECT_FALSE(std::filesystem::exists(dir.path + "/setup.partial"));
    }
    // 2007 bytes after conversion is the most that fits.
    WriteBytes(dir.path + "/fits.txt", Text(std::string(2005, 'a') + "\n"));
    // 2005 letters and one LF become 2007 bytes once the LF turns into CR LF, which just fits.
    EXPECT_EQ(Pack("--readme " + dir.path + "/fits.txt"), 0) << out;
}

TEST_F(PatchpackTest, TheChecksumCoversTheEntriesAndDamageInstallsNothing) {
    ASSERT_EQ(Pack("--folder " + dir.path + "/update"), 0) << out;
    Bytes setup = ReadBytes(dir.path + "/setup");
    // The entries run from the archive's start to the end entry, 2065 bytes
    // before the end; sha256sum is the oracle.
    uint32_t start = Le32(setup.data() + setup.size() - 16);
    // The archive ends with a one-byte end entry, followed by the 2064-byte block, so the end
    // entry sits 2065 bytes before the end.
    size_t endEntry = setup.size() - 2065;
    WriteBytes(dir.path + "/entries", Bytes(setup.begin() + start, setup.begin() + (long)endEntry));
    ASSERT_EQ(RunCommand("sha256sum " + dir.path + "/entries", &out), 0);
    const uint8_t* block = setup.data() + endEntry + 1;
    // The readme field takes the block's first 2008 bytes (2007 plus its NUL); the eight-byte tag
    // follows at 2008 and the 32-byte hash at 2016 to 2047.
    EXPECT_EQ(std::string((const char*)block + 2008, 8), "SHA-256:");
    std::string stored;
    // The stored hash is written as lowercase hex so it can be compared with the first 64
    // characters of sha256sum's output.
    for (int i = 0; i < 32; i++) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", block[2016 + i]);
        stored += hex;
    }
    EXPECT_EQ(stored, out.substr(0, 64));

    // 1000 bytes of app.dll's data turned over: nothing of the game changes.
    size_t appData = start + 9 + 11;  // bin\app.dll comes first
    // app.dll's data begins after a 9-byte header and its 11-byte name "bin\app.dll"; bytes 20000
    // to 20999 of that data are inverted.
    for (size_t i = 0; i < 1000; i++) setup[appData + 20000 + i] ^= 0xFF;
    WriteBytes(dir.path + "/setup", setup);
    auto before = Snapshot(dir.path + "/game");
    EXPECT_EQ(RunCommand(dir.path + "/setup --yes --folder " + dir.path + "/game", &out), 1);
    EXPECT_EQ(
        out,
        "ファイルの読み込みに失敗しました。\nインストールを中止します。\nゲームのファイルは変更されていません。\n");
    // The checksum mismatch stops the install before any file of the game is replaced or added.
    EXPECT_EQ(Snapshot(dir.path + "/game"), before);
}

TEST_F(PatchpackTest, AFolderGivenThatDoesNotExistIsNamed) {
    ASSERT_EQ(Pack("--folder " + dir.path + "/update"), 0) << out;
    // gmae does not exist, so the message names it and then ends the same way as when no folder is
    // known.
    EXPECT_EQ(RunCommand(dir.path + "/setup --yes --folder " + dir.path + "/gmae", &out), 1);
    EXPECT_EQ(out, "フォルダ「" + dir.path +
                       "/gmae」が見つかりません。\n"
                       "TOLVERAフォルダが選択されませんでした。インストールを中止します。\n");
}

TEST_F(PatchpackTest, NamesOfUpTo255BytesInstall) {
    std::string kana;
    // ア takes 3 bytes in UTF-8, so 85 of them make 255 bytes, the usual per-name limit of Linux
    // file systems; the ASCII name below is 251 + 4 = 255 bytes too.
    for (int i = 0; i < 85; i++) kana += "ア";  // 255 bytes as UTF-8
    std::string ascii = std::string(251, 'a') + ".txt";
    WriteBytes(dir.path + "/update/" + kana, Text("kana"));
    WriteBytes(dir.path + "/update/bin/" + ascii, Text("ascii"));
    ASSERT_EQ(Pack("--folder " + dir.path + "/update"), 0) << out;
    EXPECT_EQ(RunCommand(dir.path + "/setup --yes --folder " + dir.path + "/game", &out), 0) << out;
    EXPECT_EQ(ReadBytes(dir.path + "/game/" + kana), Text("kana"));
    EXPECT_EQ(ReadBytes(dir.path + "/game/bin/" + ascii), Text("ascii"));
}

TEST_F(PatchpackTest, AKilledInstallChangesNothingAndTheNextRunCleansUp) {
    // Eight 100000-byte files keep the install running long enough for it to be killed partway
    // through.
    for (int i = 0; i < 8; i++) WriteBytes(dir.path + "/update/data/f" + std::to_string(i), Pattern(100000, i));
    ASSERT_EQ(Pack("--folder " + dir.path + "/update"), 0) << out;
    std::string game = dir.path + "/game";
    // Slowed down, so the kill comes while temporaries are being written.
    ASSERT_EQ(RunCommand("cd " + dir.path + " && (TONE_INSTALL_TURN_MS=20 ./setup --yes --folder " + game +
                         " > /dev/null 2>&1 & echo $! > pid)"),
              0);
    // After setup is started in the background with TONE_INSTALL_TURN_MS=20 and its pid written to
    // a file, this polls for up to 400 × 10 ms = 4 s until a temporary file shows up below the
    // game folder.
    bool seen = false;
    for (int i = 0; i < 400 && !seen; i++) {
        seen = TempFilesBelow(game) > 0;
        if (!seen) usleep(10000);
    }
    const Bytes pidFile = ReadBytes(dir.path + "/pid");  // no NUL at its end
    std::string pid(pidFile.begin(), pidFile.end());
    // The pid file ends with a newline, which is cut off; the sleep gives the kill time to land
    // before anything is checked.
    RunCommand("kill -9 " + pid.substr(0, pid.find('\n')) + "; sleep 0.2");
    // This is checked only after the kill, so the background install is stopped even when the
    // check fails.
    ASSERT_TRUE(seen) << "no temporary was ever written";
    EXPECT_GT(TempFilesBelow(game), 0);
    EXPECT_EQ(ReadBytes(game + "/game.exe"), Text("game"));  // nothing replaced

    // A second full run removes the temporaries that the killed run left and installs every file.
    EXPECT_EQ(RunCommand(dir.path + "/setup --yes --folder " + game, &out), 0) << out;
    EXPECT_EQ(TempFilesBelow(game), 0);
    EXPECT_EQ(ReadBytes(game + "/data/f7"), Pattern(100000, 7));
}
