// How long a running background measurement holds up the process: the time from the end of main()
// to the end of the process (`exit N`), or one fork() while the measurement runs (`fork N`). Each
// run is a fresh process with no wisdom; an EstimateThenMeasure engine of N is made, computes
// once, and is released. bench/measurement_latency.sh runs the set.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "quorvane/RealSpectrum.h"

namespace {

double Now() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "exit") != 0 && std::strcmp(argv[1], "fork") != 0)) {
        std::fputs("usage: quorvane_measurement_latency exit|fork N\n", stderr);
        return 2;
    }
    const auto n = static_cast<std::int32_t>(std::atol(argv[2]));
    Quorvane::RealSpectrum engine(n, Quorvane::Window::Hann, Quorvane::PlanningMode::EstimateThenMeasure);
    std::vector<double> input(static_cast<std::size_t>(n), 0.5);
    std::vector<double> spectrum(static_cast<std::size_t>(engine.Bins()));
    engine.Compute(input.data(), n, spectrum.data(), engine.Bins());
    // Well into the measurement (it takes seconds at these lengths).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (std::strcmp(argv[1], "fork") == 0) {
        std::fflush(nullptr);
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child == 0) {
            _exit(0);
        }
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        waitpid(child, nullptr, 0);
        std::printf("fork() %.3f ms, measured %s\n", took.count(), engine.IsMeasured() ? "yes" : "no");
    }
    engine.Release();
    // The harness takes the process's end from its own clock: the same realtime clock.
    std::printf("main returns at %.6f\n", Now());
    return 0;
}
