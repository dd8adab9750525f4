// How long the output's render of one device period (1024 frames, as the
// sound card's callback asks for) takes while 4 client threads hammer the
// interface: volume, pan, 3D position, cursor position, play and stop on the
// 26 voices of bench/device_rig.h. Wall time, because what matters is how
// late the callback returns, waiting included. The render runs at real-time
// priority when the system allows it, as sound servers run their callback
// threads, so that what remains is waiting on the clients rather than being
// preempted by them; the program says which it got. Beside the wall time it
// reports the render thread's CPU time and the difference, the time the render
// spent off the CPU (waiting on a lock, or preempted). On a virtual machine
// the CPU time also counts time the host took the processor away. To tell
// waiting from preemption it counts the renders during which the thread gave
// up the processor itself (a voluntary context switch: blocked on a lock) and
// those during which it was taken away (involuntary). After each render the
// same thread times a fixed piece of arithmetic as long as a render with no
// client calling: it waits on nothing, so its spread is what the machine
// alone adds at that moment, the floor under the render's.
//
// Usage: bench_render_latency [SECONDS [CLIENTS]]   (default 30 s, 4 clients;
// 0 clients shows what the machine alone costs the render)
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "bench/device_rig.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kPeriod = 1024;

// One client thread: a small deterministic walk over the voices and calls.
void Hammer(rig::Rig* r, int seed, std::atomic<bool>* stop, std::atomic<uint64_t>* calls) {
    uint32_t x = 2463534242u + (uint32_t)seed * 7919u;
    uint64_t n = 0;
    std::vector<IDirectSound3DBuffer*> threeD(r->buffers.size(), nullptr);
    for (size_t i = 0; i < r->buffers.size(); i++)
        if (rig::kVoices[i].threeD) r->buffers[i]->QueryInterface(IID_IDirectSound3DBuffer, (void**)&threeD[i]);
    while (!stop->load(std::memory_order_relaxed)) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        size_t i = x % r->buffers.size();
        IDirectSoundBuffer* b = r->buffers[i];
        switch ((x >> 8) % 6) {
            case 0: b->SetVolume(-(LONG)((x >> 12) % 3000)); break;
            case 1:
                if (!threeD[i]) b->SetPan((LONG)((x >> 12) % 8001) - 4000);
                break;
            case 2: b->SetCurrentPosition((x >> 12) % 4096 * 4); break;
            case 3: b->Stop(); break;
            case 4: b->Play(0, 0, DSBPLAY_LOOPING); break;
            case 5:
                if (threeD[i])
                    threeD[i]->SetPosition((float)((x >> 12) % 1000) - 500.0f, -150.0f, 0.0f, DS3D_IMMEDIATE);
                break;
        }
        n++;
    }
    for (IDirectSound3DBuffer* b3 : threeD)
        if (b3) b3->Release();
    calls->fetch_add(n);
}

double ThreadCpuUs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

// The calling thread's voluntary and involuntary context switches so far.
void Switches(long* voluntary, long* involuntary) {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    *voluntary = u.ru_nvcsw;
    *involuntary = u.ru_nivcsw;
}

// A fixed piece of arithmetic that touches no memory and takes no lock.
uint32_t Spin(uint32_t rounds) {
    uint32_t x = 2463534242u;
    for (uint32_t i = 0; i < rounds; i++) x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    return x;
}

double SpinUs(uint32_t rounds, volatile uint32_t* sink) {
    auto t0 = Clock::now();
    *sink = Spin(rounds);
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

void Report(const char* what, std::vector<double>* v) {
    std::sort(v->begin(), v->end());
    auto at = [&](double q) { return (*v)[std::min(v->size() - 1, (size_t)(q * (double)v->size()))]; };
    std::printf("%s: p50 %.1f  p99 %.1f  p99.9 %.1f  max %.1f\n", what, at(0.5), at(0.99), at(0.999), v->back());
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    int clients = argc > 2 ? std::atoi(argv[2]) : 4;
    if (!(seconds > 0.0) || clients < 0 || clients > 64) {
        std::fprintf(stderr, "usage: bench_render_latency [SECONDS [CLIENTS]]\n");
        return 2;
    }
    rig::Rig r;
    if (!rig::Build(&r)) {
        std::fprintf(stderr, "bench_render_latency: could not set up the device\n");
        rig::Tear(&r);
        return 1;
    }
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> calls{0};
    std::vector<std::thread> hammers;
    for (int i = 0; i < clients; i++) hammers.emplace_back(Hammer, &r, i, &stop, &calls);
    // Raised after the clients start, so that they keep the normal priority.
    sched_param priority{};
    priority.sched_priority = 10;
    bool realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
    // Memory held in place, as sound servers hold theirs, so that a render
    // never sleeps while a page of code or data comes back from disk (this
    // machine's host drops the page cache now and then).
    bool locked = mlockall(MCL_CURRENT | MCL_FUTURE) == 0;

    // Renders a period, then rests a millisecond, as often as the time allows:
    // many more samples than a real callback's 43 a second.
    std::vector<int16_t> out(kPeriod * 2);
    std::vector<double> us, cpuUs, waitUs, spinUs;
    // The spin's rounds: as long as the median of a few quiet renders.
    volatile uint32_t sink = 0;
    uint32_t rounds = 1u << 16;
    {
        std::vector<double> quiet;
        for (int i = 0; i < 200; i++) {
            auto t0 = Clock::now();
            AudioMixer_Render(out.data(), kPeriod);
            quiet.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        std::sort(quiet.begin(), quiet.end());
        double spin = 1e9;
        for (int i = 0; i < 20; i++) spin = std::min(spin, SpinUs(rounds, &sink));
        rounds = (uint32_t)std::max(1.0, rounds * quiet[quiet.size() / 2] / spin);
    }
    size_t blocked = 0, preempted = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        long v0, i0, v1, i1;
        Switches(&v0, &i0);
        double c0 = ThreadCpuUs();
        auto t0 = Clock::now();
        AudioMixer_Render(out.data(), kPeriod);
        auto t1 = Clock::now();
        cpuUs.push_back(ThreadCpuUs() - c0);
        Switches(&v1, &i1);
        blocked += v1 > v0;
        preempted += i1 > i0;
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        waitUs.push_back(std::max(0.0, us.back() - cpuUs.back()));
        spinUs.push_back(SpinUs(rounds, &sink));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    priority.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &priority);
    for (std::thread& t : hammers) t.join();
    rig::Tear(&r);

    std::printf(
        "renders of %zu frames: %zu in %.0f s, %d clients making %llu calls, render at %s priority, "
        "memory %s\n",
        kPeriod, us.size(), seconds, clients, (unsigned long long)calls.load(), realtime ? "real-time" : "normal",
        locked ? "locked" : "not locked");
    Report("render wall us", &us);
    Report("render CPU us ", &cpuUs);
    Report("off CPU us    ", &waitUs);
    Report("fixed work us ", &spinUs);
    std::printf("renders that blocked (voluntary switch): %zu; preempted (involuntary): %zu\n", blocked, preempted);
    return 0;
}
