// Benchmarks: what Calculate() costs next to the transform it wraps.
//
//   BM_Calculate/N            one Calculate() on a calculator made outside the timed loop
//   BM_Execute/N              one bare fftw_execute of the same kind of plan: the floor
//   BM_RealInputReference/N   a careful hand-written r2c version of the same computation
//   BM_Construct/N            constructing and disposing a calculator (planning)
//   BM_RealSpectrumInt16/N    one RealSpectrum::Compute() (rectangular window) from int16_t input,
//   BM_RealSpectrumFloat/N    float input and
//   BM_RealSpectrumDouble/N   double input, on an engine made outside the timed loop
//   BM_RealExecute/N          one bare fftw_execute of a measured real-input plan: the floor that
//                             RealSpectrum::Compute() cannot go below at even N
//   BM_RealFillInt16/N        RealSpectrum's fill pass alone (rectangular window: convert and
//   BM_RealFillDouble/N       scale into FFTW's input), from int16_t and double input, and
//   BM_RealMagnitude/N        its magnitude pass alone, over N/2 + 1 bins
//   BM_CalculateThreads/1024  one calculator and its arrays per thread
//   BM_AnalyserHop/N/H        one SpectrumAnalyser push of H float values, giving one spectrum
//                             (rectangular window, Magnitude): the per-hop cost beside
//                             BM_RealSpectrumFloat/N
//   BM_AnalyserBuffer/N/T     one push of 10 s at 48 kHz (hop N/4, Hann, Mean of Density) on T engines
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <type_traits>
#include <vector>

#include "quorvane/FFTCalculator.h"
#include "quorvane/RealSpectrum.h"
#include "quorvane/SpectrumAnalyser.h"
#include "real_passes.h"

namespace {

using Quorvane::FFTCalculator;
using Quorvane::Runtime::DoubleArray;
using Quorvane::Runtime::Int16Array;

// FFTW's planner is not thread-safe; the benchmarks that plan directly share this with nobody
// else, because no calculator is being made while they plan.
std::mutex planMutex;

Int16Array RandomSamples(std::int32_t n) {
    Int16Array samples = Int16Array::New(n);
    std::mt19937 generator(static_cast<std::uint32_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        samples.Data()[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(generator() >> 16));
    }
    return samples;
}

void BM_Calculate(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    DoubleArray spectrum = DoubleArray::New(n / 2 + 1);
    FFTCalculator calculator(n, RandomSamples(n), spectrum);
    for (auto _ : state) {
        calculator.Calculate();
        benchmark::DoNotOptimize(spectrum.Data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_Execute(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    auto* in = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * static_cast<std::size_t>(n)));
    auto* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * static_cast<std::size_t>(n)));
    fftw_plan plan = nullptr;
    {
        std::lock_guard<std::mutex> lock(planMutex);
        plan = fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_MEASURE);
    }
    const Int16Array samples = RandomSamples(n);
    for (int i = 0; i < n; ++i) {
        in[i][0] = samples.Data()[i] / 32768.0;
        in[i][1] = 0.0;
    }
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    fftw_destroy_plan(plan);
    fftw_free(out);
    fftw_free(in);
}

void BM_RealInputReference(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    const int bins = n / 2 + 1;
    auto* in = static_cast<double*>(fftw_malloc(sizeof(double) * static_cast<std::size_t>(n)));
    auto* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * static_cast<std::size_t>(bins)));
    fftw_plan plan = nullptr;
    {
        std::lock_guard<std::mutex> lock(planMutex);
        plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    }
    const Int16Array samples = RandomSamples(n);
    std::vector<double> spectrum(static_cast<std::size_t>(bins));
    const std::int16_t* s = samples.Data();
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            in[i] = s[i] * (1.0 / 32768.0);
        }
        fftw_execute(plan);
        const double scale = 1.0 / n;
        for (int k = 0; k < bins; ++k) {
            spectrum[static_cast<std::size_t>(k)] = std::sqrt(out[k][0] * out[k][0] + out[k][1] * out[k][1]) * scale;
        }
        benchmark::DoNotOptimize(spectrum.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    fftw_destroy_plan(plan);
    fftw_free(out);
    fftw_free(in);
}

void BM_Construct(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const Int16Array samples = Int16Array::New(n);
    const DoubleArray spectrum = DoubleArray::New(n / 2 + 1);
    for (auto _ : state) {
        FFTCalculator calculator(n, samples, spectrum);
        calculator.Dispose();
    }
}

// The same random blocks as the calculator's, as float and double: the int16_t values scaled by
// 2^-15, so every input type computes the same spectrum.
template <typename Sample>
std::vector<Sample> RandomInput(std::int32_t n) {
    const Int16Array samples = RandomSamples(n);
    std::vector<Sample> input(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        if constexpr (std::is_same_v<Sample, std::int16_t>) {
            input[static_cast<std::size_t>(i)] = samples.Data()[i];
        } else {
            input[static_cast<std::size_t>(i)] = static_cast<Sample>(samples.Data()[i] / 32768.0);
        }
    }
    return input;
}

template <typename Sample>
void BM_RealSpectrum(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    Quorvane::RealSpectrum engine(n, Quorvane::Window::Rectangular);
    const std::vector<Sample> input = RandomInput<Sample>(n);
    std::vector<double> spectrum(static_cast<std::size_t>(engine.Bins()));
    for (auto _ : state) {
        engine.Compute(input.data(), n, spectrum.data(), engine.Bins());
        benchmark::DoNotOptimize(spectrum.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel(engine.UsesComplexTransform() ? "c2c" : "r2c");
}

void BM_RealSpectrumInt16(benchmark::State& state) {
    BM_RealSpectrum<std::int16_t>(state);
}
void BM_RealSpectrumFloat(benchmark::State& state) {
    BM_RealSpectrum<float>(state);
}
void BM_RealSpectrumDouble(benchmark::State& state) {
    BM_RealSpectrum<double>(state);
}

void BM_RealExecute(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    const auto bins = static_cast<std::size_t>(n / 2 + 1);
    auto* in = static_cast<double*>(fftw_malloc(sizeof(double) * static_cast<std::size_t>(n)));
    auto* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * bins));
    fftw_plan plan = nullptr;
    {
        std::lock_guard<std::mutex> lock(planMutex);
        plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    }
    const std::vector<double> input = RandomInput<double>(n);
    std::copy(input.begin(), input.end(), in);
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    fftw_destroy_plan(plan);
    fftw_free(out);
    fftw_free(in);
}

template <typename Sample>
void BM_RealFill(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<Sample> input = RandomInput<Sample>(static_cast<std::int32_t>(n));
    std::vector<double> in(n);
    const auto& fills = Quorvane::Detail::FillsFor(Quorvane::Detail::SelectedRealPasses(), input.data());
    for (auto _ : state) {
        fills.scaled(in.data(), input.data(), 1.0 / static_cast<double>(n), n);
        benchmark::DoNotOptimize(in.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

void BM_RealFillInt16(benchmark::State& state) {
    BM_RealFill<std::int16_t>(state);
}
void BM_RealFillDouble(benchmark::State& state) {
    BM_RealFill<double>(state);
}

void BM_RealMagnitude(benchmark::State& state) {
    const auto bins = static_cast<std::size_t>(state.range(0) / 2 + 1);
    const std::vector<double> out = RandomInput<double>(static_cast<std::int32_t>(2 * bins));
    std::vector<double> spectrum(bins);
    const Quorvane::Detail::RealSpectrumPasses& passes = Quorvane::Detail::SelectedRealPasses();
    for (auto _ : state) {
        passes.magnitude(spectrum.data(), out.data(), bins);
        benchmark::DoNotOptimize(spectrum.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(bins));
    state.SetLabel(passes.isa);
}

void BM_AnalyserHop(benchmark::State& state) {
    Quorvane::AnalyserOptions options;
    options.n = static_cast<std::int32_t>(state.range(0));
    options.hop = static_cast<std::int32_t>(state.range(1));
    options.window = Quorvane::Window::Rectangular;
    Quorvane::SpectrumAnalyser analyser(options);
    const std::vector<float> input = RandomInput<float>(options.n);
    std::vector<double> spectrum(static_cast<std::size_t>(analyser.Bins()));
    analyser.Push(input.data(), options.n - options.hop, nullptr, 0);  // then every push completes a block
    for (auto _ : state) {
        analyser.Push(input.data(), options.hop, spectrum.data(), analyser.Bins());
        benchmark::DoNotOptimize(spectrum.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * options.hop);
}

void BM_AnalyserBuffer(benchmark::State& state) {
    Quorvane::AnalyserOptions options;
    options.n = static_cast<std::int32_t>(state.range(0));
    options.hop = options.n / 4;
    options.scaling = Quorvane::Scaling::Density;
    options.sampleRate = 48000.0;
    options.averaging = Quorvane::Averaging::Mean;
    options.threads = static_cast<std::int32_t>(state.range(1));
    Quorvane::SpectrumAnalyser analyser(options);
    const std::vector<float> input = RandomInput<float>(480000);
    for (auto _ : state) {
        analyser.Reset();
        analyser.Push(input.data(), static_cast<std::int32_t>(input.size()), nullptr, 0);
        benchmark::DoNotOptimize(analyser.Blocks());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

// The same measurement, one calculator per thread.
void BM_CalculateThreads(benchmark::State& state) {
    BM_Calculate(state);
}

void Lengths(benchmark::internal::Benchmark* b) {
    for (const std::int64_t n : {64, 256, 1024, 4096, 65536, 1000, 4095}) {
        b->Arg(n);
    }
}

BENCHMARK(BM_Calculate)->Apply(Lengths);
BENCHMARK(BM_Execute)->Apply(Lengths);
BENCHMARK(BM_RealInputReference)->Apply(Lengths);
BENCHMARK(BM_Construct)->Apply(Lengths);
BENCHMARK(BM_RealSpectrumInt16)->Apply(Lengths);
BENCHMARK(BM_RealSpectrumFloat)->Apply(Lengths);
BENCHMARK(BM_RealSpectrumDouble)->Apply(Lengths);
BENCHMARK(BM_RealExecute)->Apply(Lengths);
BENCHMARK(BM_RealFillInt16)->Apply(Lengths);
BENCHMARK(BM_RealFillDouble)->Apply(Lengths);
BENCHMARK(BM_RealMagnitude)->Apply(Lengths);
BENCHMARK(BM_AnalyserHop)->Args({4096, 1024})->Args({1000, 250})->Args({4095, 1024});
BENCHMARK(BM_AnalyserBuffer)->Args({4096, 1})->Args({4096, 2})->Args({4096, 4})->Args({1000, 1})->UseRealTime();
BENCHMARK(BM_CalculateThreads)
    ->Arg(1024)
    ->ThreadRange(1, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
