// patchsetup: shows the update's readme, finds and checks the game folder,
// and extracts the update archive appended to its own file into it, one
// state step, at most one user action and a 1 ms sleep per loop turn.
#pragma once

#include <cstdint>

struct InstallerOptions {
    const char* modulePath;  // the installer's own file (host path)
    bool unattended;         // accept the readme unseen; never open the folder browser
    const char* folder;      // game folder (CP932) taking the registry's place, or null
};

enum InstallerState {
    STATE_WAITING = 0,
    STATE_FIND_FOLDER = 1,
    STATE_NEXT_ENTRY = 2,
    STATE_COPY = 3,
    STATE_FINISHED = 4,
    STATE_ABORTED = 5,
    STATE_FILE_ERROR = 6,
    STATE_READ_FAILED = 7,  // a short read or a checksum that does not hold
    STATE_REPLACE = 8,      // every file written and checked: replace the targets
};

// Runs to the end. Returns 0 only when every file was installed.
int Installer_Run(const InstallerOptions& options);

// Figures of the last run, for tests and the benchmark.
struct InstallerStats {
    int turns;                     // main loop turns
    int64_t longestPumpGapMicros;  // longest time between two message pumps
    int longestGapState;           // the state whose step ran in that gap
    // The processor time the process had in that gap: much less than the gap
    // means it waited (for the disk, or for a processor on a busy machine).
    int64_t longestGapCpuMicros;
    int gapsOver50ms;
};
const InstallerStats& Installer_Stats();

// Control and template ids of the two dialogs.
constexpr int IDD_README = 101;
constexpr int IDD_PROGRESS = 103;
constexpr int IDC_ABORT = 1004;
constexpr int IDC_CANCEL = 1008;
constexpr int IDC_OK = 1009;
constexpr int IDC_TOTAL_BAR = 1014;
constexpr int IDC_FILE_BAR = 1015;
constexpr int IDC_PATH = 1016;
constexpr int IDC_README = 1018;
