// Where the tools write: whatever sits at the output path is never written
// through or replaced unless it is a regular file; devices, pipes and
// standard output are written directly; write errors and interruptions leave
// nothing behind and the previous output intact.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "platform/tool_output.h"
#include "sound_test_util.h"

namespace {

struct ToolRun {
    const char* tool;
    std::string before, after;  // the command line is tool + before + OUT + after
};

// One run of each tool that writes a file, on inputs made in the current folder.
std::vector<ToolRun> MakeToolRuns() {
    std::vector<int16_t> music = TestMusic(30000, 5);
    WriteBytes("in.wav", PcmWavImage(music, 2, 44100));
    WriteBytes("bgm/piece.wav", PcmWavImage(music, 2, 44100));
    std::string text = "@0 Init()\n@0 PlayB(0,bgm\\piece.wav,0,0,-1,0)\n@300 end\n";
    WriteBytes("s.txt", Bytes(text.begin(), text.end()));
    WriteBytes("in.mp3", ReadBytes(std::string(TONE_FIXTURES) + "/mpeg/fx_l3.mp3"));
    text = "An update.\n";
    WriteBytes("readme.txt", Bytes(text.begin(), text.end()));
    return {
        {"tonecat", " in.wav -o ", ""},
        // A sound held whole in memory goes to a pipe as it is decoded.
        {"tonecat", " in.mp3 -o ", ""},
        {"toneenc", " block in.wav ", ""},
        {"tonepack", " create ", " in.wav"},
        {"tonerun", " s.txt -o ", ""},
        {"tonempeg", " in.mp3 -o ", ""},
        {"patchpack", " --program in.mp3 --readme readme.txt --date 2026-01-02 --version 1.0 -o ", " in.wav"},
    };
}

std::string Command(const ToolRun& r, const std::string& out) { return ToolPath(r.tool) + r.before + out + r.after; }

// The tool's error lines ("tool: ...") in what it printed.
int ErrorLines(const std::string& printed, const char* tool) {
    int n = 0;
    std::string prefix = std::string(tool) + ": ";
    for (size_t at = 0; at < printed.size();) {
        size_t nl = printed.find('\n', at);
        if (printed.compare(at, prefix.size(), prefix) == 0) n++;
        at = nl == std::string::npos ? printed.size() : nl + 1;
    }
    return n;
}

// The bytes written to a pipe or a device are the file's, but for the WAV
// lengths a tool may leave open (all bits set) when it cannot rewrite them.
void ExpectSameOutput(const Bytes& got, const Bytes& file) {
    ASSERT_EQ(got.size(), file.size());
    for (size_t at : {4, 40}) {
        uint32_t length = (uint32_t)Le32(got.data() + at);
        EXPECT_TRUE(length == (uint32_t)Le32(file.data() + at) || length == 0xFFFFFFFFu) << at;
    }
    EXPECT_TRUE(std::equal(got.begin() + 8, got.begin() + 40, file.begin() + 8));
    EXPECT_TRUE(std::equal(got.begin() + 44, got.end(), file.begin() + 44));
}

bool IsCharDevice(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace

TEST(ToolOutput, SpecialPathsAreWrittenDirectlyOrRefused) {
    ScratchDir dir;
    std::vector<ToolRun> runs = MakeToolRuns();
    WriteBytes("victim", Pattern(100, 9));
    std::filesystem::create_directory("folder");
    std::filesystem::create_symlink("victim", "link");
    std::filesystem::create_symlink("missing", "dangling");
    std::filesystem::create_symlink("/dev/null", "null_link");
    ASSERT_EQ(mkfifo("fifo", 0600), 0);

    for (const ToolRun& r : runs) {
        SCOPED_TRACE(r.tool);
        std::string out;
        ASSERT_EQ(RunCommand(Command(r, "ref.out"), &out), 0) << out;
        Bytes reference = ReadBytes("ref.out");
        ASSERT_GT(reference.size(), 44u);

        // A regular file is replaced whole and keeps its permissions (an
        // installer is made runnable by whoever may read it); a link planted
        // at the old temporary name is not followed.
        WriteBytes("old.out", Pattern(10, 1));
        chmod("old.out", 0640);
        std::filesystem::create_symlink("victim", "old.out.partial");
        ASSERT_EQ(RunCommand(Command(r, "old.out"), &out), 0) << out;
        EXPECT_EQ(ReadBytes("old.out"), reference);
        struct stat st;
        ASSERT_EQ(stat("old.out", &st), 0);
        EXPECT_EQ(st.st_mode & 0777, strcmp(r.tool, "patchpack") == 0 ? 0750u : 0640u);
        EXPECT_EQ(ReadBytes("victim"), Pattern(100, 9));
        EXPECT_TRUE(NoTemporaryOf("old.out"));
        std::filesystem::remove("old.out.partial");

        // Standard output and a pipe get the file's bytes; a device takes them.
        ASSERT_EQ(RunCommand("{ " + Command(r, "-") + " > piped.out; }", &out), 0) << out;
        ExpectSameOutput(ReadBytes("piped.out"), reference);
        ASSERT_EQ(RunCommand("cat fifo > from_fifo.out & " + Command(r, "fifo") + "; wait", &out), 0) << out;
        ExpectSameOutput(ReadBytes("from_fifo.out"), reference);
        for (const char* device : {"/dev/null", "null_link"}) {
            EXPECT_EQ(RunCommand(Command(r, device), &out), 0) << device << ": " << out;
        }
        EXPECT_TRUE(IsCharDevice("/dev/null"));

        // A full device is a write error; folders and links to files are
        // refused, and each is left as it was.
        for (const char* refused : {"/dev/full", "folder", "link", "dangling"}) {
            EXPECT_NE(RunCommand(Command(r, refused), &out), 0) << refused;
            EXPECT_EQ(ErrorLines(out, r.tool), 1) << refused << ": " << out;
            EXPECT_NE(out.find(refused), std::string::npos) << out;
        }
        EXPECT_TRUE(IsCharDevice("/dev/full"));
        EXPECT_TRUE(std::filesystem::is_empty("folder"));
        EXPECT_TRUE(std::filesystem::is_symlink("link"));
        EXPECT_EQ(ReadBytes("victim"), Pattern(100, 9));
        EXPECT_FALSE(std::filesystem::exists("missing"));
        EXPECT_TRUE(NoTemporaryOf("folder") && NoTemporaryOf("link") && NoTemporaryOf("dangling"));
    }
}

TEST(ToolOutput, AWriteErrorOnAFileLeavesNothingBehind) {
    ScratchDir dir;
    std::vector<ToolRun> runs = MakeToolRuns();
    for (const ToolRun& r : runs) {
        SCOPED_TRACE(r.tool);
        // A file size limit of a few KB makes the writes past it fail (EFBIG).
        std::string out;
        int status = RunCommand("trap '' XFSZ; ulimit -f 8; " + Command(r, "big.out"), &out);
        EXPECT_NE(status, 0) << out;
        EXPECT_EQ(ErrorLines(out, r.tool), 1) << out;
        EXPECT_TRUE(NoOutput("big.out")) << out;
        // The same over an existing file leaves that file as it was.
        WriteBytes("kept.out", Pattern(50, 3));
        EXPECT_NE(RunCommand("trap '' XFSZ; ulimit -f 8; " + Command(r, "kept.out"), &out), 0) << out;
        EXPECT_EQ(ReadBytes("kept.out"), Pattern(50, 3));
        EXPECT_TRUE(NoTemporaryOf("kept.out"));
    }
}

TEST(ToolOutput, TonerunInterruptedRemovesItsTemporaryAndKeepsThePreviousOutput) {
    ScratchDir dir;
    // Six hours of mix: far longer than the test waits.
    std::string text = "@0 Init()\n@21600000 end\n";
    WriteBytes("long.txt", Bytes(text.begin(), text.end()));
    const std::string tonerun = ToolPath("tonerun");
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        WriteBytes("out.wav", Pattern(64, 7));
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(sig, SIG_DFL);
            execl(tonerun.c_str(), "tonerun", "long.txt", "-o", "out.wav", (char*)nullptr);
            _exit(127);
        }
        // Wait until the mix is being written to the temporary file.
        bool writing = false;
        for (int i = 0; i < 1000 && !writing; i++) {
            for (const auto& entry : std::filesystem::directory_iterator("."))
                if (entry.path().extension() == ".partial" && entry.file_size() > 44) writing = true;
            if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(writing);
        kill(child, sig);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(NoTemporaryOf("out.wav"));
        EXPECT_EQ(ReadBytes("out.wav"), Pattern(64, 7));
    }
}

// A program's own handler (a terminal interface restoring the screen) still
// runs when the temporary file is removed on a signal.
static int s_marker = -1;
static void ProgramsOwnHandler(int) {
    if (write(s_marker, "restored", 8) != 8) _exit(4);
    _exit(3);
}

TEST(ToolOutput, ASignalRemovesTheTemporaryAndStillRunsTheProgramsHandler) {
    ScratchDir dir;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        s_marker = open("marker", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        signal(SIGTERM, ProgramsOwnHandler);
        static ToolOutput out;
        if (!ToolOutput_Open(&out, "x.out") || !ToolOutput_Write(&out, "abc", 3)) _exit(5);
        raise(SIGTERM);
        _exit(6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    EXPECT_EQ(ReadBytes("marker"), Bytes({'r', 'e', 's', 't', 'o', 'r', 'e', 'd'}));
    EXPECT_TRUE(NoOutput("x.out"));
    EXPECT_TRUE(NoTemporaryOf("x.out"));
}
