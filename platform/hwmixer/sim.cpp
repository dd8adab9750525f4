// The simulated card: every line and control, values kept in memory; tests
// can take lines and controls away, make the hardware fail, and invalidate
// the open handles (the front end asks stillValid).
#include <atomic>

#include "platform/hwmixer.h"
#include "platform/hwmixer/backend.h"

namespace {

struct SimState {
    bool present[kHwLines][kHwControls];
    int32_t value[kHwLines][kHwControls];
    bool failIo;
    std::atomic<int> generation;  // bumped by each invalidation
};
SimState s_sim;
int s_openedAt = -1;

void Reset() {
    for (int l = 0; l < kHwLines; l++)
        for (int c = 0; c < kHwControls; c++) {
            s_sim.present[l][c] = true;
            s_sim.value[l][c] = c == 0 ? 49152 : c == 1 ? 0 : 1200 + l;
        }
    s_sim.failIo = false;
}

struct Init {
    Init() { Reset(); }
} s_init;

bool Open() {
    s_openedAt = s_sim.generation.load();
    return true;
}
void Close() {}
bool StillValid() { return s_openedAt == s_sim.generation.load(); }
bool HasLine(int line) {
    for (int c = 0; c < kHwControls; c++)
        if (s_sim.present[line][c]) return true;
    return false;
}
bool HasControl(int line, int control) { return s_sim.present[line][control]; }
bool Get(int line, int control, int32_t* value) {
    if (s_sim.failIo || !s_sim.present[line][control]) return false;
    *value = s_sim.value[line][control];
    // A meter moves between readings.
    if (control == 2) s_sim.value[line][control] += 7;
    return true;
}
bool Set(int line, int control, int32_t value) {
    if (s_sim.failIo || !s_sim.present[line][control]) return false;
    s_sim.value[line][control] = value;
    return true;
}

}  // namespace

const HwMixerBackend kSimMixer = {"sim", Open, Close, StillValid, HasLine, HasControl, Get, Set};

void HwMixerSim_Reset() { Reset(); }
void HwMixerSim_InvalidateHandles() { s_sim.generation++; }
void HwMixerSim_RemoveLine(int line) {
    for (int c = 0; c < kHwControls; c++) s_sim.present[line][c] = false;
}
void HwMixerSim_RemoveControl(int line, int control) { s_sim.present[line][control] = false; }
int32_t HwMixerSim_Value(int line, int control) { return s_sim.value[line][control]; }
void HwMixerSim_SetValue(int line, int control, int32_t value) { s_sim.value[line][control] = value; }
void HwMixerSim_FailIo(bool fail) { s_sim.failIo = fail; }
