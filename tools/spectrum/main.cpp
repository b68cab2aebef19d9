// quorvane-spectrum: magnitude spectra of audio files (read with libsndfile) or of a built-in
// signal: one block, the average over a range of blocks, or a spectrogram, printed as peaks or CSV
// and plotted with cairo. Run with --help for usage.
//
// Exit status: 0 on success, 1 for input that cannot be analysed or output that cannot be written,
// 2 for a bad command line.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis.h"
#include "audio_input.h"
#include "chunk_reader.h"
#include "engine.h"
#include "options.h"
#include "plot.h"
#include "progress.h"
#include "quorvane/SpectrumAnalyser.h"
#include "report.h"
#include "spectrogram_data.h"
#include "wisdom_cache.h"

namespace {

using Spectrum::InputError;
using Spectrum::Options;

constexpr std::int32_t kBuiltInMaxLength = 1 << 24;
constexpr double kBuiltInRate = 48000.0;

// sin(2 pi m / 48) from the first quadrant, so that the zeros and the peaks are exact (std::sin of
// a multiple of pi is not zero).
double SineOf48th(std::int64_t m) {
    constexpr double kPi = 3.14159265358979323846;
    m %= 48;
    const double sign = m < 24 ? 1.0 : -1.0;
    m %= 24;
    return sign * std::sin(2.0 * kPi * static_cast<double>(m <= 12 ? m : 24 - m) / 48.0);
}

// n doubles that are not initialised, in memory the kernel may back with 2 MiB pages: a block of
// millions of samples then costs a few page faults instead of thousands (about 10 ms of a cached
// run at N = 2,646,000).
class SampleBlock {
public:
    explicit SampleBlock(std::size_t n) : size_(n) {
        constexpr std::size_t kHugePage = std::size_t{2} << 20;
        const bool huge = n * sizeof(double) >= kHugePage;  // a smaller block would only zero more
        const std::size_t alignment = huge ? kHugePage : alignof(std::max_align_t);
        const std::size_t bytes =
            (std::max<std::size_t>(1, n) * sizeof(double) + alignment - 1) / alignment * alignment;
        data_.reset(static_cast<double*>(std::aligned_alloc(alignment, bytes)));
        if (!data_) {
            throw std::bad_alloc();
        }
#ifdef MADV_HUGEPAGE
        if (huge) {
            ::madvise(data_.get(), bytes, MADV_HUGEPAGE);  // advice only: without it, 4 KiB pages
        }
#endif
    }

    double* begin() noexcept {
        return data_.get();
    }
    double* end() noexcept {
        return data_.get() + size_;
    }
    const double* data() const noexcept {
        return data_.get();
    }

private:
    struct Free {
        void operator()(double* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<double, Free> data_;
    std::size_t size_;
};

// n samples of the built-in signal from frame `start` on: 3000 Hz at amplitude 0.5 (exactly on bin
// 256 of 4096) and 1000 Hz at amplitude 0.25 (between bins 85 and 86), as 16-bit values (rounded to
// the nearest step, halves away from zero). At 48 kHz both tones repeat every 48 frames, so one
// period is computed and repeated: a block of any N costs a copy instead of two sines per sample,
// and frame f has the value of frame f mod 48 however far it lies from frame 0.
SampleBlock BuiltInSignal(std::int32_t n, std::int64_t start) {
    constexpr std::int64_t kPeriod = 48;  // frames: 48000 Hz / 1000 Hz, and 3000 Hz repeats 3 times in it
    double period[kPeriod];
    for (std::int64_t j = 0; j < kPeriod; ++j) {
        const double x = 0.5 * SineOf48th(3 * j + 12) + 0.25 * SineOf48th(j);  // cos(a) = sin(a + pi/2)
        period[j] = static_cast<double>(std::lround(x * 32767.0)) / 32768.0;
    }
    SampleBlock samples(static_cast<std::size_t>(n));
    std::int64_t j = start % kPeriod;
    for (double& sample : samples) {
        sample = period[j];
        j = j + 1 == kPeriod ? 0 : j + 1;
    }
    return samples;
}

// An output (plot, spectrogram data) may replace an earlier one, never the input itself nor
// something that is not a file.
void CheckOutput(const std::string& path, const std::optional<Spectrum::FileIdentity>& input,
                 const char* what = "a plot") {
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0) {
        return;  // not there yet (or unreachable: writing it will say why)
    }
    if (input && status.st_dev == input->device && status.st_ino == input->inode) {
        throw Spectrum::OutputError(std::string("refusing to write ") + what + " to '" + path +
                                    "': it is the input file");
    }
    if (!S_ISREG(status.st_mode)) {
        throw Spectrum::OutputError(std::string("refusing to write ") + what + " to '" + path +
                                    "': it is not a regular file");
    }
}

// `frames`: the input's length, as read or as its header gives it.
std::string NoBlockMessage(const Spectrum::AudioInput& input, const Options& options, std::int64_t startFrame,
                           std::int64_t endFrame, std::int64_t frames) {
    const std::string length = input.Name() + " has " + Spectrum::Count(frames, "frame", "frames") + " at " +
                               std::to_string(input.SampleRate()) + " Hz";
    if (endFrame >= 0 && startFrame + options.n > endFrame) {
        return "the range from frame " + std::to_string(startFrame) + " to frame " + std::to_string(endFrame) + " of " +
               input.Name() + " is shorter than one block of " + std::to_string(options.n) + " samples";
    }
    return length + ", so no block of " + std::to_string(options.n) + " samples starts at " +
           Spectrum::FormatExact(options.startSeconds) + " s (frame " + std::to_string(startFrame) + ")";
}

// A file that ends before the frames its header declares is analysed as far as it goes, with a
// warning (once) that names both counts.
void WarnIfTruncated(Spectrum::AudioInput& input) {
    if (const std::optional<std::string> truncation = input.TakeTruncation()) {
        std::cerr << "quorvane-spectrum: warning: " << Spectrum::PrintableText(*truncation) << '\n';
    }
}

// The N that a run computed on FFTW's estimate under EstimateThenMeasure: measured by a detached
// process once the output is written (see main()), so that no run waits for it.
std::optional<std::int32_t> pendingMeasurement;

// Notes N for the detached measurement when the run's plan of it is FFTW's estimate.
void NoteUnmeasured(const Options& options, bool measured, std::int32_t n) {
    if (options.planning.mode == Spectrum::PlanningOptions::Mode::EstimateThenMeasure && !measured) {
        pendingMeasurement = n;
    }
}

// Plans the engine with the wisdom and time limit the options ask for, and saves what was learned.
std::unique_ptr<Spectrum::Engine> MakeEngine(const Options& options, Spectrum::WindowKind window, std::int32_t n) {
    Spectrum::WisdomSession wisdom(options.planning, std::cerr);
    std::unique_ptr<Spectrum::Engine> engine =
        Spectrum::MakeEngine(options.engine, window, n, Spectrum::LibraryMode(options.planning.mode));
    wisdom.Save();  // also finds a --wisdom file that cannot be written, before any output
    NoteUnmeasured(options, engine->IsMeasured(), n);
    return engine;
}

// Blocks in flight at once take at most about this much memory (their samples and spectra).
constexpr std::size_t kBatchBytes = std::size_t{64} << 20;
// Frames read from the file at a time (4 MiB of samples): enough blocks for the analyser to
// average one batch while its engines compute the next.
constexpr std::int64_t kChunkFrames = std::int64_t{1} << 19;

// Where each block's spectrum goes, in block order, unless the analyser's own average is all that
// is wanted: the library's average (of Magnitude spectra) and/or the spectrogram (of their
// Amplitude scaling) and its data file.
class BlockSinks {
public:
    BlockSinks(std::int32_t n, Quorvane::SpectrumAverage* average, Spectrum::SpectrogramBuilder* spectrogram,
               Spectrum::SpectrogramDataWriter* data)
        : average_(average),
          spectrogram_(spectrogram),
          data_(data),
          amplitude_(n, Quorvane::Window::Rectangular, Quorvane::Scaling::Amplitude),
          scratch_(static_cast<std::size_t>(amplitude_.Bins())),
          rows_(static_cast<std::size_t>(Spectrum::SpectrogramBuilder::kRows)) {}

    // The scaling that Take() wants its blocks in: Amplitude when only the spectrogram takes them
    // (the analyser then scales them itself), else Magnitude.
    Quorvane::Scaling Wanted() const noexcept {
        return average_ == nullptr ? Quorvane::Scaling::Amplitude : Quorvane::Scaling::Magnitude;
    }

    void Take(const double* spectrum, std::int32_t bins) {
        const double* amplitude = spectrum;
        if (average_ != nullptr) {
            average_->Add(spectrum, bins);
            amplitude_.Apply(spectrum, bins, scratch_.data(), bins);
            amplitude = scratch_.data();
        }
        if (spectrogram_ != nullptr) {
            spectrogram_->RowPowers(amplitude, rows_.data());
            spectrogram_->AddRows(rows_.data());
        }
        if (data_ != nullptr) {
            data_->Add(amplitude);
        }
    }

private:
    Quorvane::SpectrumAverage* average_;
    Spectrum::SpectrogramBuilder* spectrogram_;
    Spectrum::SpectrogramDataWriter* data_;
    Quorvane::SpectrumScale amplitude_;
    std::vector<double> scratch_, rows_;
};

// The engines that --threads (or the machine) asks for, fewer when N is so large that their
// batches would take more than kBatchBytes.
std::int32_t AnalyserThreads(const Options& options, std::int64_t hop) {
    const auto n = static_cast<std::size_t>(options.n);
    const std::size_t blockBytes = (std::min(n, static_cast<std::size_t>(hop)) + n / 2 + 1) * sizeof(double);
    const int wanted = options.threads > 0 ? options.threads : Spectrum::DefaultThreads();
    return static_cast<std::int32_t>(
        std::max<std::size_t>(1, std::min(static_cast<std::size_t>(wanted), kBatchBytes / blockBytes)));
}

// Computes every block of the range through the library's analyser: the first block (already
// read), then the samples after it, read in chunks up to endFrame (negative: the end of the input)
// on a thread ahead of the analysis.
// Returns the blocks; with `sinks` null the analyser averages them itself (into `average`), else
// each block goes to the sinks.
std::int64_t AnalyseRange(const Options& options, Spectrum::WindowKind window, Spectrum::AudioInput& input,
                          std::int64_t endFrame, std::int64_t hop, const double* first, BlockSinks* sinks,
                          std::vector<double>& average, Spectrum::Progress& progress) {
    Quorvane::AnalyserOptions settings;
    settings.n = options.n;
    settings.hop = static_cast<std::int32_t>(hop);  // --hop is at most INT32_MAX
    settings.window = Spectrum::LibraryWindow(window);
    settings.sampleRate = input.SampleRate();
    settings.averaging = sinks == nullptr ? Quorvane::Averaging::Mean : Quorvane::Averaging::None;
    settings.scaling = sinks == nullptr ? Quorvane::Scaling::Magnitude : sinks->Wanted();
    settings.threads = AnalyserThreads(options, hop);
    std::exception_ptr failure;  // the callback must not throw: its error is rethrown after the push
    if (sinks != nullptr) {
        settings.onSpectrum = [sinks, &failure](const double* spectrum, std::int32_t bins, std::int64_t) {
            if (failure) {
                return;
            }
            try {
                sinks->Take(spectrum, bins);
            } catch (...) {
                failure = std::current_exception();
            }
        };
    }
    // One plan from the first block to the last: the analyser never switches (Estimate takes the
    // wisdom's measured plan when it has N, else FFTW_ESTIMATE's). Under EstimateThenMeasure N is
    // then measured for the next run, after the output, as for one block.
    settings.planning = options.planning.mode == Spectrum::PlanningOptions::Mode::Measure
                            ? Quorvane::PlanningMode::Measure
                            : Quorvane::PlanningMode::Estimate;
    Spectrum::WisdomSession wisdom(options.planning, std::cerr);
    const auto analyser = std::make_unique<Quorvane::SpectrumAnalyser>(std::move(settings));
    wisdom.Save();
    NoteUnmeasured(options, analyser->IsMeasured(), options.n);
    const auto push = [&](const double* samples, std::size_t count) {
        analyser->Push(samples, static_cast<std::int32_t>(count), nullptr, 0);
        if (failure) {
            std::rethrow_exception(failure);
        }
    };
    push(first, static_cast<std::size_t>(options.n));
    // The first block has just been read: the input's position is its end. Where reading has got
    // is counted here: the reader's thread owns the input's own position.
    std::int64_t frame = input.Position();
    const std::int64_t firstStart = frame - options.n;
    Spectrum::ChunkReader reader(input, options.channel, endFrame, kChunkFrames);
    for (;;) {
        const std::vector<double>& chunk = reader.Next();
        if (chunk.empty()) {
            progress.Update(frame);  // every frame read has been analysed
            break;
        }
        push(chunk.data(), chunk.size());
        frame += static_cast<std::int64_t>(chunk.size());
        // Where the last block computed ends: the analysis, not the reading ahead of it.
        progress.Update(firstStart + (analyser->Blocks() - 1) * hop + options.n);
    }
    progress.Clear();
    if (sinks == nullptr) {
        average.resize(static_cast<std::size_t>(analyser->Bins()));
        analyser->Latest(average.data(), analyser->Bins());
    }
    return analyser->Blocks();
}

// The same for --engine calculator, whose blocks FFTCalculator computes one at a time.
std::int64_t AnalyseRangeOnCalculator(const Options& options, Spectrum::AudioInput& input,
                                      Spectrum::BlockStream& blocks, const double* first, BlockSinks& sinks,
                                      Spectrum::Progress& progress) {
    const std::unique_ptr<Spectrum::Engine> engine = MakeEngine(options, Spectrum::WindowKind::Rectangular, options.n);
    const std::int32_t bins = options.n / 2 + 1;
    std::vector<double> spectrum(static_cast<std::size_t>(bins));
    const Quorvane::SpectrumScale scale(options.n, Quorvane::Window::Rectangular, sinks.Wanted());
    for (const double* block = first; block != nullptr; block = blocks.Next()) {
        engine->Compute(block, spectrum.data());
        scale.Apply(spectrum.data(), bins, spectrum.data(), bins);
        sinks.Take(spectrum.data(), bins);
        progress.Update(blocks.BlockStart() + options.n);
    }
    progress.Update(input.Position());  // every frame read has been analysed
    progress.Clear();
    return blocks.Blocks();
}

struct Result {
    Spectrum::Levels spectrum;
    double sampleRate;
    Spectrum::FrequencyRange range;  // the bins that the numbers show (CSV, peaks, spectrogram data)
    Spectrum::FrequencyRange axis;   // what the plots draw: the same bins, on a log axis with --log-freq
    std::string description;         // what was analysed, for people
    Spectrum::PlotTitle title;       // the plot's, without the setup
};

// --fmin and --fmax for blocks of n samples at `rate`. A log axis cannot start at DC, so its
// default lower bound applies to the plots alone: --log-freq changes no number.
void ResolveRanges(Result& result, const Options& options, std::size_t n, double rate) {
    result.range = Spectrum::ResolveFrequencyRange(options.fminHz, options.fmaxHz, false, n, rate);
    result.axis = options.logFrequency ? Spectrum::ResolveFrequencyRange(options.fminHz, options.fmaxHz, true, n, rate)
                                       : result.range;
}

// Without FILE the built-in signal is analysed. Audio piped or redirected into the tool is then
// almost certainly meant to be analysed instead: say so rather than ignore it (a terminal, or a
// device such as /dev/null, is not input anybody is giving).
std::optional<std::string> IgnoredStandardInput(const Options& options) {
    struct stat status {};
    if (options.hasFile || ::fstat(STDIN_FILENO, &status) != 0) {
        return std::nullopt;
    }
    const char* what = S_ISFIFO(status.st_mode)                        ? "a pipe"
                       : S_ISSOCK(status.st_mode)                      ? "a socket"
                       : S_ISREG(status.st_mode) && status.st_size > 0 ? "a file"
                                                                       : nullptr;
    if (what == nullptr) {
        return std::nullopt;
    }
    return std::string("standard input is ") + what +
           " but no FILE was given: give '-' to analyse standard input, or redirect it from /dev/null "
           "to analyse the built-in signal";
}

int Run(const Options& options) {
    const Spectrum::WindowKind window =
        options.engine == Spectrum::EngineKind::Calculator
            ? Spectrum::WindowKind::Rectangular
            : options.window.value_or(options.RangeMode() ? Spectrum::WindowKind::Hann
                                                          : Spectrum::WindowKind::Rectangular);
    const std::int32_t n = options.n;
    const std::string setup = "N = " + std::to_string(n) + ", " + Spectrum::WindowName(window) +
                              (options.engine == Spectrum::EngineKind::Calculator ? ", FFTCalculator" : "");
    const std::pair<const char*, const std::string*> outputs[] = {{"--plot", &options.plotPath},
                                                                  {"--spectrogram", &options.spectrogramPath},
                                                                  {"--spectrogram-data", &options.spectrogramDataPath}};
    for (std::size_t i = 0; i < std::size(outputs); ++i) {
        for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
            if (!outputs[i].second->empty() && *outputs[i].second == *outputs[j].second) {
                throw Spectrum::OutputError(std::string(outputs[i].first) + " and " + outputs[j].first +
                                            " name the same file '" + *outputs[i].second + "'");
            }
        }
    }

    Result result;
    if (!options.hasFile) {
        CheckOutput(options.plotPath, std::nullopt);
        if (options.channel != 0 && options.channel != Spectrum::kAllChannels) {
            throw InputError("channel " + std::to_string(options.channel) +
                             " does not exist: the built-in signal has 1 channel (channel 0)");
        }
        if (n > kBuiltInMaxLength) {
            throw InputError("the built-in signal gives blocks of at most " + std::to_string(kBuiltInMaxLength) +
                             " samples, not " + std::to_string(n));
        }
        const std::int64_t start =
            Spectrum::SecondsToFrames(options.startSeconds, static_cast<int>(kBuiltInRate), "--offset");
        const SampleBlock block = BuiltInSignal(n, start);
        std::vector<double> magnitude(static_cast<std::size_t>(n / 2 + 1));
        MakeEngine(options, window, n)->Compute(block.data(), magnitude.data());
        result.spectrum = Spectrum::LevelsOf(std::move(magnitude), n);
        result.sampleRate = kBuiltInRate;
        ResolveRanges(result, options, static_cast<std::size_t>(n), kBuiltInRate);
        result.description = "built-in signal: 3000 Hz at amplitude 0.5 and 1000 Hz at amplitude 0.25";
        result.title = {"Spectrum of the " + result.description, "", ""};
    } else {
        Spectrum::AudioInput input = Spectrum::AudioInput::OpenFile(
            options.file, options.Raw() ? std::optional<Spectrum::RawLayout>(options.raw) : std::nullopt);
        CheckOutput(options.plotPath, input.Identity());
        CheckOutput(options.spectrogramPath, input.Identity());
        CheckOutput(options.spectrogramDataPath, input.Identity(), "spectrogram data");
        input.CheckChannel(options.channel);
        const int rate = input.SampleRate();
        // Bounds above the Nyquist frequency are a bad command line, known once the rate is.
        ResolveRanges(result, options, static_cast<std::size_t>(n), rate);
        const std::int64_t startFrame = Spectrum::SecondsToFrames(options.startSeconds, rate, "--offset");
        std::int64_t endFrame = -1;  // one block ignores --duration
        if (options.RangeMode() && options.durationSeconds >= 0.0) {
            endFrame = startFrame + Spectrum::SecondsToFrames(options.durationSeconds, rate, "--duration");
        }
        const std::int64_t hop = options.hop > 0 ? options.hop : std::max<std::int64_t>(1, n / 2);
        WarnIfTruncated(input);
        // A block that the header already says is not there is refused before anything is read.
        if (input.KnowsFrames() && startFrame + n > input.ClaimedFrames()) {
            throw InputError(NoBlockMessage(input, options, startFrame, endFrame, input.ClaimedFrames()));
        }
        Spectrum::BlockStream blocks(input, options.channel, startFrame, endFrame, n, hop);

        // The engines are made only once a whole block has been read: N comes from the command
        // line, and planning for a huge N costs memory that a short input must not be able to claim.
        const double* block = blocks.Next();
        WarnIfTruncated(input);
        if (block == nullptr) {
            throw InputError(NoBlockMessage(input, options, startFrame, endFrame, input.Position()));
        }
        const auto bins = static_cast<std::size_t>(n / 2 + 1);
        const std::string channel =
            options.channel == Spectrum::kAllChannels
                ? ", mean of " + Spectrum::Count(input.Channels(), "channel", "channels")
                : ", channel " + std::to_string(options.channel) + " of " + std::to_string(input.Channels());
        const std::string source = input.Name() + channel;
        result.sampleRate = rate;

        if (!options.RangeMode()) {
            std::vector<double> magnitude(bins);
            MakeEngine(options, window, n)->Compute(block, magnitude.data());
            result.spectrum = Spectrum::LevelsOf(std::move(magnitude), n);
            result.description = source;
            result.title = {"Spectrum of ", input.Name(), channel};
        } else {
            std::unique_ptr<Spectrum::SpectrogramBuilder> spectrogram;
            if (!options.spectrogramPath.empty()) {
                spectrogram =
                    std::make_unique<Spectrum::SpectrogramBuilder>(static_cast<std::size_t>(n), rate, result.axis);
            }
            const Spectrum::DataLayout layout{
                startFrame, hop, n, static_cast<double>(rate), result.range.firstBin, result.range.lastBin};
            std::unique_ptr<Spectrum::SpectrogramDataWriter> data;
            if (!options.spectrogramDataPath.empty()) {
                data = std::make_unique<Spectrum::SpectrogramDataWriter>(options.spectrogramDataPath, layout);
            }
            Quorvane::AnalyserOptions averaging;  // the tool's average: Welch's power mean, as magnitudes
            averaging.n = n;
            averaging.averaging = Quorvane::Averaging::Mean;
            std::unique_ptr<Quorvane::SpectrumAverage> average;
            const bool calculator = options.engine == Spectrum::EngineKind::Calculator;
            if (options.average && (spectrogram || data || calculator)) {
                average = std::make_unique<Quorvane::SpectrumAverage>(averaging);
            }
            BlockSinks sinks(n, average.get(), spectrogram.get(), data.get());
            std::vector<double> magnitude;
            const bool perBlock = spectrogram || data;
            const std::int64_t claimed = input.ClaimedFrames();
            const std::int64_t progressEnd =
                endFrame >= 0 ? (claimed > 0 ? std::min(endFrame, claimed) : endFrame) : claimed;
            Spectrum::Progress progress(std::cerr, Spectrum::ProgressWanted(options.quiet),
                                        Spectrum::PrintableText(input.Name()), startFrame, progressEnd, rate);
            const std::int64_t count = calculator
                                           ? AnalyseRangeOnCalculator(options, input, blocks, block, sinks, progress)
                                           : AnalyseRange(options, window, input, endFrame, hop, block,
                                                          perBlock ? &sinks : nullptr, magnitude, progress);
            WarnIfTruncated(input);
            if (average) {
                magnitude.resize(bins);
                average->Result(magnitude.data(), static_cast<std::int32_t>(bins));
            }
            const std::int64_t lastStart = startFrame + (count - 1) * hop;
            const std::string range = Spectrum::Count(count, "block", "blocks") + " every " +
                                      Spectrum::Count(hop, "frame", "frames") + " from " +
                                      Spectrum::FormatShort(static_cast<double>(startFrame) / rate) + " s to " +
                                      Spectrum::FormatShort(static_cast<double>(lastStart + n) / rate) + " s";
            if (spectrogram) {
                const Spectrum::SpectrogramAxes axes{static_cast<double>(startFrame) / rate,
                                                     static_cast<double>(lastStart + n) / rate,
                                                     (static_cast<double>(startFrame) + n / 2.0) / rate,
                                                     static_cast<double>(hop) / rate,
                                                     options.floorDb,
                                                     options.ceilingDb};
                Spectrum::PlotSpectrogram(
                    options.spectrogramPath, *spectrogram, axes,
                    {"Spectrogram of ", input.Name(), channel + ", " + range + " (" + setup + ")"});
                if (!options.average) {
                    std::cout << "spectrogram of " << source << ", " << range << " (" << setup << ") written to '"
                              << Spectrum::PrintableText(options.spectrogramPath) << "'\n";
                }
            }
            if (data) {
                data->Commit();
                if (!options.average) {
                    const double binHz = static_cast<double>(rate) / n;
                    std::cout << "spectrogram data of " << source << ", " << range << " (" << setup << ") written to '"
                              << Spectrum::PrintableText(options.spectrogramDataPath)
                              << "': " << Spectrum::Count(data->Rows(), "row", "rows") << ", block centres from "
                              << Spectrum::FormatShort(layout.RowSeconds(0)) << " s every "
                              << Spectrum::FormatShort(static_cast<double>(hop) / rate) << " s; "
                              << Spectrum::Count(static_cast<std::int64_t>(layout.Columns()), "column", "columns")
                              << ", bins " << layout.firstBin << " to " << layout.lastBin << " ("
                              << Spectrum::FormatShort(layout.ColumnHz(0)) << " Hz to "
                              << Spectrum::FormatShort(layout.ColumnHz(layout.Columns() - 1)) << " Hz, every "
                              << Spectrum::FormatShort(binHz) << " Hz)\n";
                }
            }
            if (!options.average) {
                return 0;
            }
            result.spectrum = Spectrum::LevelsOf(std::move(magnitude), n);
            result.description = "average of " + source + ", " + range;
            result.title = {"Average spectrum of ", input.Name(), channel + ", " + range};
        }
    }

    const auto n64 = static_cast<std::size_t>(n);
    if (!options.plotPath.empty()) {
        result.title.after += " (" + setup + ")";
        Spectrum::PlotSpectrum(options.plotPath, result.spectrum.amplitude, n64, result.sampleRate, result.axis,
                               result.title);
    }
    if (options.csv) {
        Spectrum::WriteCsv(std::cout, result.spectrum, n64, result.sampleRate, result.range);
    } else {
        std::cout << result.description << ", " << n << " samples at " << result.sampleRate << " Hz, "
                  << Spectrum::WindowName(window) << " window\n"
                  << "strongest peaks (magnitude |X_w[k]|/sum(w): an on-bin tone of amplitude A reads A/2; dbfs "
                     "is of the amplitude, so a full-scale sine reads 0 dBFS; peak_hz and peak_dbfs are refined "
                     "between bins):\n";
        Spectrum::PrintPeakTable(std::cout, Spectrum::StrongestPeaks(result.spectrum, n64, result.sampleRate,
                                                                     options.peaks, window, result.range));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = Spectrum::ParseOptions(argc, argv);
    } catch (const Spectrum::UsageError& e) {
        std::cerr << "quorvane-spectrum: " << Spectrum::PrintableText(e.what()) << "\n"
                  << Spectrum::kUsageLine << "Run 'quorvane-spectrum --help' for details.\n";
        return 2;
    }
    if (options.help) {
        std::cout << Spectrum::kUsage;
        return 0;
    }
    if (const std::optional<std::string> ignored = IgnoredStandardInput(options)) {
        std::cerr << "quorvane-spectrum: " << *ignored << "\n"
                  << Spectrum::kUsageLine << "Run 'quorvane-spectrum --help' for details.\n";
        return 2;
    }

    struct PlotResources {
        ~PlotResources() { Spectrum::ReleasePlotResources(); }
    } plotResources;
    try {
        const int status = Run(options);
        std::cout.flush();
        if (!std::cout) {
            std::cerr << "quorvane-spectrum: cannot write the output\n";
            return 1;
        }
        if (status == 0 && pendingMeasurement) {
            std::cerr.flush();
            Spectrum::MeasureDetached(options.planning, *pendingMeasurement);
        }
        return status;
    } catch (const Spectrum::UsageError& e) {  // what the command line asks of this input: --fmax above Nyquist
        std::cerr << "quorvane-spectrum: " << Spectrum::PrintableText(e.what()) << "\n"
                  << Spectrum::kUsageLine << "Run 'quorvane-spectrum --help' for details.\n";
        return 2;
    } catch (const std::bad_alloc&) {
        std::cerr << "quorvane-spectrum: out of memory\n";
        return 1;
    } catch (const std::exception& e) {  // InputError, OutputError, WisdomError, or the engines' own errors
        std::cerr << "quorvane-spectrum: " << Spectrum::PrintableText(e.what()) << '\n';
        return 1;
    }
}
