// quorvane_first_spectrum MODE N [--compare | --window WINDOW]: in a fresh process (no wisdom), how
// soon the first RealSpectrum of length N is usable in each planning mode, and for
// EstimateThenMeasure how long the background measurement takes to be ready and what one Compute()
// costs on either plan.
//
//   MODE        measure | estimate | estimate-then-measure
//   --window    rectangular | hann: only the construction and the first Compute() with that window
//               (constructed= and usable=), then exit at once without waiting for a measurement
//   --compare   also: how far the estimate plan's output is from the measured plan's, on random
//               double input with the Hann window: the largest difference relative to the largest
//               bin (in units of eps = 2^-52), the largest relative difference of one bin to its
//               own value, and how many bins are bit for bit the same
//
// Prints one line of key=value pairs (milliseconds):
//   constructed the construction alone (with --window)
//   usable      construction and the first Compute(), from before the constructor
//   switch      (estimate-then-measure) from before the constructor until IsMeasured()
//   estimate_call, measured_call   the median Compute() on each plan (estimate-then-measure)
// Run it once per process: FFTW keeps what it measured for the rest of the process.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "quorvane/RealSpectrum.h"

namespace {

using Clock = std::chrono::steady_clock;
using Quorvane::PlanningMode;
using Quorvane::RealSpectrum;

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::vector<double> RandomInput(std::int32_t n) {
    std::mt19937 generator(12345);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> input(static_cast<std::size_t>(n));
    for (double& x : input) {
        x = unit(generator);
    }
    return input;
}

// The median time of `calls` Compute() calls.
double MedianCall(RealSpectrum& engine, const std::vector<double>& input, std::vector<double>& spectrum, int calls) {
    std::vector<double> times;
    for (int i = 0; i < calls; ++i) {
        const Clock::time_point start = Clock::now();
        engine.Compute(input.data(), engine.Length(), spectrum.data(), engine.Bins());
        times.push_back(Milliseconds(Clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int Usage() {
    std::fputs(
        "usage: quorvane_first_spectrum measure|estimate|estimate-then-measure N [--compare | --window "
        "rectangular|hann]\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return Usage();
    }
    const std::string modeName = argv[1];
    PlanningMode mode;
    if (modeName == "measure") {
        mode = PlanningMode::Measure;
    } else if (modeName == "estimate") {
        mode = PlanningMode::Estimate;
    } else if (modeName == "estimate-then-measure") {
        mode = PlanningMode::EstimateThenMeasure;
    } else {
        return Usage();
    }
    char* end = nullptr;
    const long n = std::strtol(argv[2], &end, 10);
    if (*end != '\0' || n < 1 || n > (1L << 28)) {
        std::fprintf(stderr, "N must be a whole number from 1 to 2^28, got '%s'\n", argv[2]);
        return 2;
    }
    const bool compare = argc > 3 && std::strcmp(argv[3], "--compare") == 0;
    const bool windowOnly = argc > 4 && std::strcmp(argv[3], "--window") == 0;
    Quorvane::Window window = compare ? Quorvane::Window::Hann : Quorvane::Window::Rectangular;
    if (windowOnly) {
        if (std::strcmp(argv[4], "hann") == 0) {
            window = Quorvane::Window::Hann;
        } else if (std::strcmp(argv[4], "rectangular") != 0) {
            return Usage();
        }
    }
    const auto length = static_cast<std::int32_t>(n);
    const std::vector<double> input = RandomInput(length);
    std::vector<double> spectrum(static_cast<std::size_t>(length / 2 + 1));

    const Clock::time_point start = Clock::now();
    RealSpectrum engine(length, window, mode);
    const double constructed = Milliseconds(Clock::now() - start);
    engine.Compute(input.data(), length, spectrum.data(), engine.Bins());
    const double usable = Milliseconds(Clock::now() - start);
    if (windowOnly) {
        std::printf("mode=%s n=%d window=%s constructed=%.2f usable=%.2f\n", modeName.c_str(), length, argv[4],
                    constructed, usable);
        std::fflush(stdout);
        // Not a normal exit: the library's exit would first finish a background measurement
        // (about 20 s at 2^20), which this run does not time.
        std::_Exit(0);
    }
    std::printf("mode=%s n=%d usable=%.2f", modeName.c_str(), length, usable);

    if (mode == PlanningMode::EstimateThenMeasure) {
        const std::vector<double> estimated = spectrum;
        const double estimateCall = MedianCall(engine, input, spectrum, 5);
        engine.WaitUntilMeasured();
        const double switched = Milliseconds(Clock::now() - start);
        const double measuredCall = MedianCall(engine, input, spectrum, 5);
        std::printf(" switch=%.1f estimate_call=%.2f measured_call=%.2f", switched, estimateCall, measuredCall);
        if (compare) {
            constexpr double eps = 2.220446049250313e-16;
            double peak = 0.0;
            double largest = 0.0;
            double largestRelative = 0.0;  // of one bin to its own value
            std::size_t same = 0;
            for (std::size_t k = 0; k < spectrum.size(); ++k) {
                const double difference = std::fabs(spectrum[k] - estimated[k]);
                peak = std::max(peak, spectrum[k]);
                largest = std::max(largest, difference);
                if (spectrum[k] > 0.0) {
                    largestRelative = std::max(largestRelative, difference / spectrum[k]);
                }
                same += difference == 0.0 ? 1U : 0U;
            }
            std::printf(" max_difference_to_peak=%.1f_eps max_relative_bin=%.3g (2^%.1f) identical_bins=%.1f%%",
                        largest / peak / eps, largestRelative, std::log2(largestRelative),
                        100.0 * static_cast<double>(same) / static_cast<double>(spectrum.size()));
        }
    }
    std::printf("\n");
    return 0;
}
