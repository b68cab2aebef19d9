// quorvane-spectrum's outputs through their functions: the frequency range of every output, the
// axes' ticks (log frequency, m:ss time), the spectrogram's rows and colour range, the spectrum
// plot's frequency axis, and the spectrogram data files (CSV, and .npy read back by numpy).
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis.h"
#include "colormap.h"
#include "plot.h"
#include "png_image.h"
#include "report.h"
#include "spectrogram_data.h"

namespace {

using Spectrum::FrequencyRange;

// Every expected figure below is worked out from this rate: the Nyquist frequency is 24000 Hz, and
// blocks of 4096 samples have bins 48000 / 4096 = 11.71875 Hz apart. Changing it invalidates the
// bin indices, messages and pixel positions in the case tables.
constexpr double kRate = 48000.0;
// An empty optional, standing for a bound that was not given, so that the range resolver has to
// choose its own default.
const std::optional<double> kUnset;

// Gives cairo's and fontconfig's caches back when the tests end, as the tool does at exit, so that
// the leak checkers report only what the code under test keeps.
class PlotResources : public ::testing::Environment {
public:
    // GoogleTest runs this once, after the last test, so no test loses a cache that a later plot
    // would use.
    void TearDown() override { Spectrum::ReleasePlotResources(); }
};
::testing::Environment* const kPlotResources = ::testing::AddGlobalTestEnvironment(new PlotResources);

// Owns one scratch directory for the length of a test. Copying is deleted because two owners would
// both remove the same directory, the first one while the other still used it.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/quorvane-spectrum-output-XXXXXX";
        // mkdtemp writes the unique name over the X characters in place, so the pattern has to be
        // a writable array and is copied to dir_ only after the call.
        if (mkdtemp(pattern) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        dir_ = pattern;
    }
    // Removes the whole tree, so tests leave their files where they are, but nothing under Path()
    // may be read once the object is out of scope.
    ~TempDir() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// Reads bytes unchanged, which the size check on .npy files relies on. A file that cannot be
// opened gives an empty string rather than an error, so a missing output shows up as a failed
// comparison.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A stat failure of whatever kind counts as absent.
bool Exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

ToolTest::Pixel PixelOf(const Spectrum::Rgb& rgb) {
    return ToolTest::Pixel{rgb.r, rgb.g, rgb.b};
}

// Runs /usr/bin/python3 with numpy on `script` (argv[1] = path) and returns its standard output.
std::string RunNumpy(const std::string& script, const std::string& path, const TempDir& dir) {
    // The script goes to the shell between single quotes, so it must not hold a single quote
    // itself; the caller's Python uses double quotes throughout. Both output names are fixed, so a
    // second call with the same directory overwrites the first call's output.
    const std::string out = dir.Path("python.out");
    const std::string command =
        "/usr/bin/python3 -c '" + script + "' '" + path + "' >'" + out + "' 2>'" + dir.Path("python.err") + "'";
    const int status = std::system(command.c_str());
    // WIFEXITED is asked first because the exit status means something only for a process that
    // ended by itself. The check is not fatal: the output is still returned, and Python's own
    // error text is printed with the failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(dir.Path("python.err"));
    return ReadFile(out);
}

// Asks the same interpreter that RunNumpy starts. A missing interpreter and a missing module both
// give a non-zero status, and so both lead to a skipped test.
bool HaveNumpy() {
    return std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") == 0;
}

// Each case breaks one rule of the range and must be refused with a message holding the offending
// numbers, so that a user can correct the option from the text alone.
TEST(FrequencyRange, BadBoundsAreUsageErrorsNamingTheNumbers) {
    struct Case {
        std::optional<double> minHz, maxHz;
        bool logarithmic;
        std::size_t n;
        const char* message;
    };
    // The last two cases have bounds that are valid by themselves but hold no usable bin. 100 Hz
    // and 101 Hz are 8.53 and 8.62 bin spacings, with no whole number between them; 5 Hz lies
    // below bin 1, and bin 0 has no place on a log axis.
    const std::vector<Case> cases = {
        {-5.0, kUnset, false, 4096, "--fmin -5 Hz is negative"},
        {kUnset, -0.5, false, 4096, "--fmax -0.5 Hz is negative"},
        {kUnset, 30000.0, false, 4096,
         "--fmax 30000 Hz is above the Nyquist frequency, 24000 Hz (half the rate of 48000"},
        {25000.0, kUnset, true, 4096, "--fmin 25000 Hz is above the Nyquist frequency, 24000 Hz"},
        {500.0, 200.0, false, 4096, "--fmin 500 Hz is not below --fmax 200 Hz"},
        {300.0, 300.0, true, 4096, "--fmin 300 Hz is not below --fmax 300 Hz"},
        {0.0, kUnset, true, 4096, "--fmin 0 Hz cannot start a log-frequency axis"},
        {100.0, 101.0, false, 4096, "no bin lies from 100 Hz to 101 Hz: bins are 11.71875 Hz apart (N = 4096 at 48000"},
        {kUnset, 5.0, true, 4096, "--fmax 5 Hz leaves no bin above DC for a log-frequency axis: bin 1 is 11.71875 Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            Spectrum::ResolveFrequencyRange(c.minHz, c.maxHz, c.logarithmic, c.n, kRate);
            // Reached only if the call returned. An exception of another type passes the handler
            // below and is reported by GoogleTest as a failure too.
            ADD_FAILURE() << "accepted";
        } catch (const Spectrum::UsageError& e) {
            // Looks for a part of the message, since several of the expected texts stop before the
            // sentence ends.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(FrequencyRange, HoldsTheBinsBetweenItsBoundsAndALogAxisNeverStartsAtDc) {
    struct Case {
        const char* name;
        std::optional<double> minHz, maxHz;
        bool logarithmic;
        std::size_t n;
        double wantMinHz, wantMaxHz;
        std::size_t firstBin, lastBin;
    };
    // 11.71875 is 375 / 32 and so exact in binary; twice this value is therefore precisely bin 2
    // and tests a lower bound that falls on a bin.
    const double bin4096 = kRate / 4096;  // 11.71875 Hz
    // The first bin is the lower bound in bin spacings rounded up, the last is the upper bound
    // rounded down: 1000 / 11.71875 = 85.3 gives 86, and 2000 / 11.71875 = 170.7 gives 170. With N
    // = 256 the spacing is 187.5 Hz, so a log axis starts at bin 1 instead of 20 Hz. With N =
    // 65536 it is about 0.732 Hz, so 1.5 to 15 Hz holds bins 3 to 20.
    const std::vector<Case> cases = {
        {"every bin", kUnset, kUnset, false, 4096, 0.0, 24000.0, 0, 2048},
        {"between bins", 1000.0, 2000.0, false, 4096, 1000.0, 2000.0, 86, 170},
        {"bounds on bins are included", 3000.0, 6000.0, false, 4096, 3000.0, 6000.0, 256, 512},
        {"odd N has no Nyquist bin", kUnset, kUnset, false, 4095, 0.0, 24000.0, 0, 2047},
        {"log: 20 Hz", kUnset, kUnset, true, 4096, 20.0, 24000.0, 2, 2048},
        {"log: bin 1 when above 20 Hz", kUnset, 10000.0, true, 256, 187.5, 10000.0, 1, 53},
        {"log: a decade below a low --fmax", kUnset, 15.0, true, 65536, 1.5, 15.0, 3, 20},
        {"log from --fmin", 2.0 * bin4096, kUnset, true, 4096, 2.0 * bin4096, 24000.0, 2, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FrequencyRange range = Spectrum::ResolveFrequencyRange(c.minHz, c.maxHz, c.logarithmic, c.n, kRate);
        // The bounds in Hz stay as requested and are not moved to the nearest bin, which is why
        // they are checked apart from the bin indices.
        EXPECT_DOUBLE_EQ(range.minHz, c.wantMinHz);
        EXPECT_DOUBLE_EQ(range.maxHz, c.wantMaxHz);
        EXPECT_EQ(range.firstBin, c.firstBin);
        EXPECT_EQ(range.lastBin, c.lastBin);
        EXPECT_EQ(range.logarithmic, c.logarithmic);
    }
}

// The CSV rows and the peak table keep to the range; a peak is still refined from its neighbours
// outside it.
TEST(FrequencyRange, CsvRowsAndPeaksKeepToTheRange) {
    // Bins are 750 Hz apart here, so 5000 Hz (6.67 spacings) rounds up to bin 7 and 16000 Hz
    // (21.33) rounds down to bin 21.
    constexpr std::size_t n = 64;
    std::vector<double> magnitude(n / 2 + 1, 1e-6);
    magnitude[3] = 0.5;  // the strongest, outside the range below
    magnitude[6] = 0.3;  // outside, the larger neighbour of bin 7
    magnitude[7] = 0.4;  // inside, on the range's first bin
    magnitude[8] = 0.1;
    magnitude[20] = 0.45;  // inside, the strongest there
    const Spectrum::Levels levels = Spectrum::LevelsOf(magnitude, n);
    const FrequencyRange range = Spectrum::ResolveFrequencyRange(5000.0, 16000.0, false, n, kRate);  // bins 7 .. 21
    // Fatal checks, because everything after them takes bins 7 and 21 as the ends of the range.
    ASSERT_EQ(range.firstBin, 7u);
    ASSERT_EQ(range.lastBin, 21u);

    std::ostringstream csv;
    Spectrum::WriteCsv(csv, levels, n, kRate, range);
    std::istringstream lines(csv.str());
    std::string line;
    // Takes the header off first, so that the loop below sees data rows only.
    std::getline(lines, line);
    EXPECT_EQ(line, "bin,frequency_hz,magnitude,dbfs");
    std::vector<long> bins;
    while (std::getline(lines, line)) {
        // strtol stops at the first comma, which leaves just the bin column.
        bins.push_back(std::strtol(line.c_str(), nullptr, 10));
    }
    ASSERT_FALSE(bins.empty());
    EXPECT_EQ(bins.front(), 7);
    EXPECT_EQ(bins.back(), 21);
    // 21 - 7 + 1 = 15: with the first and last bins right, the count shows that no row is missing
    // or written twice.
    EXPECT_EQ(bins.size(), 15u);

    // Asks for two peaks, strongest first. If the range were ignored, bin 3 with 0.5 would lead;
    // within it, bin 20 with 0.45 comes before bin 7 with 0.4. Bin 7 also shows that a peak on the
    // edge of the range is accepted.
    const std::vector<Spectrum::Peak> peaks =
        Spectrum::StrongestPeaks(levels, n, kRate, 2, Spectrum::WindowKind::Hann, range);
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_EQ(peaks[0].bin.index, 20u);
    EXPECT_EQ(peaks[1].bin.index, 7u);
    EXPECT_LT(peaks[1].frequencyHz, peaks[1].bin.frequencyHz);  // refined towards bin 6, outside the range
}

TEST(AxisTicks, LogFrequencyTicksStandAtDecadesWithMinorTicksBetween) {
    struct Case {
        const char* name;
        double minHz, maxHz;
        std::vector<std::pair<double, std::string>> labelled;  // every labelled tick, in order
        std::vector<double> minor;                             // some of the unlabelled ones
    };
    // Labels depend on how many powers of ten the range holds. 20 to 24000 Hz has three, and they
    // alone are labelled. 700 to 6000 Hz has only 1000, so 2k and 5k are labelled as well; 150 to
    // 900 Hz has none and relies on 200 and 500.
    const std::vector<Case> cases = {
        {"audio range", 20.0, 24000.0, {{100.0, "100"}, {1000.0, "1k"}, {10000.0, "10k"}}, {20.0, 90.0, 20000.0}},
        {"from 1 Hz", 1.0, 150.0, {{1.0, "1"}, {10.0, "10"}, {100.0, "100"}}, {2.0, 9.0, 50.0}},
        {"no decade inside: 2 and 5 labelled", 150.0, 900.0, {{200.0, "200"}, {500.0, "500"}}, {300.0, 900.0}},
        {"one decade inside", 700.0, 6000.0, {{1000.0, "1k"}, {2000.0, "2k"}, {5000.0, "5k"}}, {700.0, 6000.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Spectrum::AxisTick> ticks =
            Spectrum::FrequencyTicks(FrequencyRange{c.minHz, c.maxHz, true, 0, 0}, 10.0);
        std::vector<std::pair<double, std::string>> labelled;
        std::vector<double> minor;
        for (const Spectrum::AxisTick& tick : ticks) {
            // The slack of one part in 10^12 admits a tick that stands on a bound but was computed
            // with a rounding error.
            EXPECT_GE(tick.value, c.minHz * (1 - 1e-12));
            EXPECT_LE(tick.value, c.maxHz * (1 + 1e-12));
            // An empty label is what marks a minor tick.
            if (tick.label.empty()) {
                minor.push_back(tick.value);
            } else {
                labelled.emplace_back(tick.value, tick.label);
            }
        }
        // Fatal, because the loop below indexes both lists with the same i.
        ASSERT_EQ(labelled.size(), c.labelled.size());
        for (std::size_t i = 0; i < labelled.size(); ++i) {
            EXPECT_DOUBLE_EQ(labelled[i].first, c.labelled[i].first);
            EXPECT_EQ(labelled[i].second, c.labelled[i].second);
        }
        // Only the listed minor ticks are looked for, so further ones are no failure; the bounds
        // check above still applies to them.
        for (const double hz : c.minor) {
            EXPECT_TRUE(std::any_of(minor.begin(), minor.end(), [&](double m) {
                return std::fabs(m - hz) < 1e-9 * hz;
            })) << hz;
        }
        EXPECT_TRUE(
            std::is_sorted(ticks.begin(), ticks.end(), [](const auto& a, const auto& b) { return a.value < b.value; }));
    }
    EXPECT_EQ(Spectrum::FrequencyAxisLabel(FrequencyRange{20.0, 24000.0, true, 0, 0}), "frequency (Hz)");
}

TEST(AxisTicks, LinearFrequencyTicksCoverTheRangeFromItsLowerBound) {
    // The range is built by hand with both bin indices at 0, so the expected ticks follow from the
    // bounds in Hz alone.
    const std::vector<Spectrum::AxisTick> whole = Spectrum::FrequencyTicks(FrequencyRange{0, 24000, false, 0, 0}, 10);
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(whole.front().label, "0");  // not "-0"
    EXPECT_EQ(whole.back().label, "20");  // steps of 5 kHz
    // Neither bound is a round number, so the ticks must start inside the range: 1100 is the first
    // multiple of 100 above 1030, and 1900 the last below 1970. The label stays in Hz here, while
    // the whole range above reads in kHz.
    const std::vector<Spectrum::AxisTick> part = Spectrum::FrequencyTicks(FrequencyRange{1030, 1970, false, 0, 0}, 10);
    ASSERT_FALSE(part.empty());
    EXPECT_DOUBLE_EQ(part.front().value, 1100.0);
    EXPECT_EQ(part.front().label, "1100");
    EXPECT_DOUBLE_EQ(part.back().value, 1900.0);
}

TEST(AxisTicks, TimeAxesFromAMinuteOnReadMinutesAndSeconds) {
    struct Case {
        double start, end;
        const char* axis;
        std::vector<std::string> labels;
    };
    // The end of the axis picks the format: 59.9 s stays in seconds, 70 s reads m:ss and 3700 s
    // reads h:mm:ss. The span matters too, as 100 to 100.3 s has ticks closer than a second, which
    // m:ss could not tell apart. Ticks stop at the last whole step: with steps of two hours, 50000
    // s ends at 12:00:00, since 14:00:00 would be 50400 s.
    const std::vector<Case> cases = {
        {0.0, 59.9, "time (s)", {"0", "10", "20", "30", "40", "50"}},
        {0.0, 3.2, "time (s)", {"0", "0.5", "1", "1.5", "2", "2.5", "3"}},
        {0.0, 70.0, "time (m:ss)", {"0:00", "0:10", "0:20", "0:30", "0:40", "0:50", "1:00", "1:10"}},
        {125.0, 185.0, "time (m:ss)", {"2:10", "2:20", "2:30", "2:40", "2:50", "3:00"}},
        {100.0, 100.3, "time (s)", {"100", "100.05", "100.1", "100.15", "100.2", "100.25", "100.3"}},  // too short
        {0.0, 1000.0, "time (m:ss)", {"0:00", "2:00", "4:00", "6:00", "8:00", "10:00", "12:00", "14:00", "16:00"}},
        {0.0, 3700.0, "time (h:mm:ss)", {"0:00:00", "0:10:00", "0:20:00", "0:30:00", "0:40:00", "0:50:00", "1:00:00"}},
        {0.0,
         50000.0,
         "time (h:mm:ss)",
         {"0:00:00", "2:00:00", "4:00:00", "6:00:00", "8:00:00", "10:00:00", "12:00:00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " .. " + std::to_string(c.end));
        std::vector<std::string> labels;
        for (const Spectrum::AxisTick& tick : Spectrum::TimeTicks(c.start, c.end)) {
            labels.push_back(tick.label);
        }
        // Compares the full list, so a missing, extra or misplaced tick fails, and so does one
        // label in another format.
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(Spectrum::TimeAxisLabel(c.start, c.end), c.axis);
    }
}

// A spectrum of one bin at `level` (an amplitude), for blocks of n samples.
std::vector<double> OneBin(std::size_t n, std::size_t bin, double level) {
    // A real block of n samples has n / 2 + 1 bins, from DC to Nyquist, so `bin` must not exceed n
    // / 2.
    std::vector<double> spectrum(n / 2 + 1, 0.0);
    spectrum[bin] = level;
    return spectrum;
}

// First checks how the range's bins are divided among the rows, then feeds single tones to see
// that the drawn level lands in the matching row.
TEST(SpectrogramRows, CoverTheRangeInOrderAndPutEachBinInTheRowOfItsFrequency) {
    constexpr std::size_t n = 4096;
    constexpr int rows = Spectrum::SpectrogramBuilder::kRows;
    struct Case {
        const char* name;
        FrequencyRange range;
    };
    const std::vector<Case> cases = {
        {"linear, every bin", Spectrum::ResolveFrequencyRange(kUnset, kUnset, false, n, kRate)},
        {"linear, 1 to 2 kHz", Spectrum::ResolveFrequencyRange(1000.0, 2000.0, false, n, kRate)},
        {"log, 20 Hz on", Spectrum::ResolveFrequencyRange(kUnset, kUnset, true, n, kRate)},
        {"log, 100 Hz to 5 kHz", Spectrum::ResolveFrequencyRange(100.0, 5000.0, true, n, kRate)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Spectrum::SpectrogramBuilder builder(n, kRate, c.range);
        // Every row holds bins of the range, in order, and together they leave none out.
        EXPECT_EQ(builder.RowFirstBin(0), c.range.firstBin);
        // Row bounds are half open, with the end one past the last bin, hence the + 1.
        EXPECT_EQ(builder.RowEndBin(rows - 1), c.range.lastBin + 1);
        for (int r = 0; r < rows; ++r) {
            // A row without bins would have no level to show, so even a row narrower than one bin
            // has to hold one.
            ASSERT_LT(builder.RowFirstBin(r), builder.RowEndBin(r)) << r;
            ASSERT_GE(builder.RowFirstBin(r), c.range.firstBin) << r;
            ASSERT_LE(builder.RowEndBin(r), c.range.lastBin + 1) << r;
            if (r > 0) {
                ASSERT_LE(builder.RowFirstBin(r - 1), builder.RowFirstBin(r)) << r;
                // Rows may share bins, which happens where a bin is wider than a row, as at the
                // low end of a log axis. Only a jump past the previous row's end is wrong, because
                // the bins between would be drawn nowhere.
                ASSERT_LE(builder.RowFirstBin(r), builder.RowEndBin(r - 1)) << r;  // no gap
            }
        }
        // A tone shows in the row whose band holds its frequency, on the range's scale.
        for (const double hz : {150.0, 1500.0, 4000.0}) {
            // The nearest bin to the tone: 150 Hz is 12.8 spacings and becomes bin 13, 1500 Hz is
            // exactly bin 128.
            const auto bin = static_cast<std::size_t>(std::lround(hz * n / kRate));
            // Not every tone lies in every range; 1 to 2 kHz, for example, keeps only the 1500 Hz
            // one.
            if (bin < c.range.firstBin || bin > c.range.lastBin) {
                continue;
            }
            // Where the bin's frequencies, its centre +- half a bin, lie on the axis, in rows.
            const auto row = [&](double offset) {
                // Gives a fractional row. For bin 128 on the linear 1 to 2 kHz axis, offset 0
                // gives (1500 - 1000) / 1000 = 0.5, the middle of the rows. The log branch divides
                // by the lower bound, which the resolver keeps above zero.
                const double binHz = (static_cast<double>(bin) + offset) * kRate / n;
                return rows * (c.range.logarithmic
                                   ? std::log(binHz / c.range.minHz) / std::log(c.range.maxHz / c.range.minHz)
                                   : (binHz - c.range.minHz) / (c.range.maxHz - c.range.minHz));
            };
            // A new builder for each tone, so that column 0 holds this one block and no level from
            // an earlier tone.
            Spectrum::SpectrogramBuilder tone(n, kRate, c.range);
            tone.Add(OneBin(n, bin, 0.5).data());
            const std::vector<float> column = tone.Levels().at(0);
            // max_element returns the first of equal values, so where several rows show the same
            // bin this is the lowest of them. The limits below therefore cover the bin's full
            // width, with one more row on each side.
            const auto loudest = static_cast<double>(std::max_element(column.begin(), column.end()) - column.begin());
            EXPECT_GE(loudest, std::floor(row(-0.5)) - 1) << hz << " Hz";
            EXPECT_LE(loudest, std::ceil(row(0.5)) + 1) << hz << " Hz";
        }
    }
}

// Stationary noise reads, in every pixel, the level that each of its bins reads (the mean power
// of the blocks, as --spectrogram-data and --average give it), on a linear and a log axis, once
// columns pool many blocks: the strongest bin of a row would read it several dB high.
TEST(SpectrogramRows, NoiseReadsTheMeanPowerOfItsBins) {
    constexpr std::size_t n = 4096;
    // Enough blocks to fill the columns many times over. A single exponential power averages about
    // 2.5 dB below its mean when read in dB, while the mean of 128 is only about 0.02 dB low, well
    // inside the tolerance at the end.
    constexpr int kBlocks = 2 * Spectrum::SpectrogramBuilder::kColumns * 64;  // 128 blocks a column
    for (const bool logarithmic : {false, true}) {
        SCOPED_TRACE(logarithmic ? "log" : "linear");
        Spectrum::SpectrogramBuilder builder(n, kRate,
                                             Spectrum::ResolveFrequencyRange(kUnset, kUnset, logarithmic, n, kRate));
        // Complex Gaussian noise of power 1e-4 per bin (-40 dBFS): exponential powers, Rayleigh
        // amplitudes.
        std::uint64_t state = 12345;
        const auto uniform = [&state] {
            state = state * 6364136223846793005u + 1442695040888963407u;
            // Keeps the top 53 bits, as many as a double holds, and divides by 2^53. The added 0.5
            // keeps the result above zero, where the logarithm would be infinite.
            return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
        };
        std::vector<double> spectrum(n / 2 + 1);
        for (int b = 0; b < kBlocks; ++b) {
            for (double& a : spectrum) {
                // -mean * ln(u) turns a uniform number into an exponential power, and the root
                // makes it an amplitude. u = 1/e gives a power of 1e-4, an amplitude of 0.01 and
                // so -40 dB.
                a = std::sqrt(-1e-4 * std::log(uniform()));
            }
            builder.Add(spectrum.data());
        }
        double sum = 0.0;
        int pixels = 0;
        for (const std::vector<float>& column : builder.Levels()) {
            for (const float level : column) {
                sum += static_cast<double>(level);
                ++pixels;
            }
        }
        // Averages the pixels' dB values. Picking each row's strongest bin would raise this
        // average, most of all in rows that span many bins.
        EXPECT_NEAR(sum / pixels, -40.0, 0.1);
    }
}

// A block of every bin at `dbfs` drawn between floor and ceiling takes the colour of its place
// between them; levels outside take the end colours.
TEST(SpectrogramColours, RunFromTheFloorToTheCeiling) {
    constexpr std::size_t n = 64;
    struct Case {
        double floorDb, ceilingDb, dbfs;
        int colour;  // the index into kViridis
    };
    const std::vector<Case> cases = {
        {-60.0, -20.0, -40.0, 128},  // half way: 127.5 rounds up
        {-120.0, 0.0, -40.0, 170},   // 80 / 120 of 255
        {-60.0, -20.0, -10.0, 255},  // above the ceiling
        {-60.0, -20.0, -70.0, 0},    // below the floor
        {-30.0, 10.0, 0.0, 191},     // a ceiling above full scale: 30 / 40 of 255
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.floorDb) + " .. " + std::to_string(c.ceilingDb) + ": " + std::to_string(c.dbfs));
        Spectrum::SpectrogramBuilder builder(n, kRate, Spectrum::WholeRange(n, kRate));
        // Turns dB into amplitude, for example -40 into 0.01, and gives it to every bin, so the
        // colour is the same whichever row the tested pixel falls in.
        const std::vector<double> spectrum(n / 2 + 1, std::pow(10.0, c.dbfs / 20.0));
        builder.Add(spectrum.data());
        builder.Add(spectrum.data());
        // 96 samples is the time covered by two blocks of 64 when the second starts 32 samples
        // after the first, matching the two Add calls above.
        const Spectrum::SpectrogramAxes axes{0.0, 96.0 / kRate, 32.0 / kRate, 32.0 / kRate, c.floorDb, c.ceilingDb};
        const std::string path = dir.Path("s.png");
        Spectrum::PlotSpectrogram(path, builder, axes, {"t", "", ""});
        const ToolTest::PngImage image(path);
        ASSERT_TRUE(image.Ok());
        // 80 and 50 are the frame's left and top edges, as in the spectrum plot test below, so the
        // pixel lies well inside the picture. The match is exact, so a neighbouring colour index
        // fails.
        EXPECT_EQ(image.At(80 + 400, 50 + 220), PixelOf(Spectrum::kViridis[c.colour]));
    }
    // Equal floor and ceiling leave no span on which to place a level, so the plot must be
    // refused, and refused before a file appears.
    Spectrum::SpectrogramBuilder builder(n, kRate, Spectrum::WholeRange(n, kRate));
    builder.Add(std::vector<double>(n / 2 + 1, 0.1).data());
    EXPECT_THROW(
        Spectrum::PlotSpectrogram(dir.Path("bad.png"), builder, {0.0, 1.0, 0.5, 1.0, -20.0, -20.0}, {"", "", ""}),
        std::invalid_argument);
    EXPECT_FALSE(Exists(dir.Path("bad.png")));
}

// The trace of one loud bin peaks at its frequency's place on the axis.
TEST(SpectrumPlot, PutsEachFrequencyAtItsPlaceOnALinearOrLogAxis) {
    constexpr std::size_t n = 4096;
    // The frame is 850 pixels wide and runs from x = 80 to x = 930.
    constexpr double left = 80.0, width = 960 - 80 - 30;
    const std::size_t bin = 256;  // 3000 Hz
    struct Case {
        const char* name;
        FrequencyRange range;
        double x;
    };
    // On the whole linear axis 3000 Hz is 1/8 of the way, x = 186.25; from 2 to 4 kHz it is the
    // middle, x = 505. On a log axis the place is a ratio of logarithms: from 300 to 15000 Hz,
    // ln(10) / ln(50) = 0.589 gives x of about 580.
    const std::vector<Case> cases = {
        {"linear", Spectrum::WholeRange(n, kRate), left + width * 3000.0 / 24000.0},
        {"linear from 2 to 4 kHz", Spectrum::ResolveFrequencyRange(2000.0, 4000.0, false, n, kRate), left + width / 2},
        {"log", Spectrum::ResolveFrequencyRange(kUnset, kUnset, true, n, kRate),
         left + width * std::log(3000.0 / 20.0) / std::log(24000.0 / 20.0)},
        {"log from 300 Hz", Spectrum::ResolveFrequencyRange(300.0, 30000.0 / 2, true, n, kRate),
         left + width * std::log(10.0) / std::log(50.0)},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A low, flat background keeps the rest of the trace far beneath the loud bin, so the
        // topmost trace pixel can only come from the peak.
        std::vector<double> spectrum(n / 2 + 1, 1e-4);
        spectrum[bin] = 0.5;
        const std::string path = dir.Path("p.png");
        Spectrum::PlotSpectrum(path, spectrum, n, kRate, c.range, {"t", "", ""});
        const ToolTest::PngImage image(path);
        ASSERT_TRUE(image.Ok());
        // The highest pixel of the trace's blue (31, 94, 191) inside the frame.
        int peakX = -1;
        // Scans downwards from the top, so the first match is the highest point. Starting at 51
        // and 81 steps over the frame's own lines. If nothing matches, peakX stays -1 and the
        // position check fails.
        for (int y = 51; y < 50 + 360 && peakX < 0; ++y) {
            for (int x = 81; x < 80 + 850; ++x) {
                const ToolTest::Pixel p = image.At(x, y);
                // Loose limits, so that antialiased edge pixels of the line count as well, while
                // white and grey are excluded by their red.
                if (p.b > 150 && p.r < 120 && p.g < 160) {
                    peakX = x;
                    break;
                }
            }
        }
        // Two pixels allow for the line's width and antialiasing, as the scan stops at the
        // leftmost pixel of the peak.
        EXPECT_NEAR(peakX, c.x, 2.0);
    }
}

TEST(SpectrogramData, NpyIsReadByNumpyWithTheShapeAndLevelsOfTheBlocks) {
    if (!HaveNumpy()) {
        GTEST_SKIP() << "numpy is not installed for /usr/bin/python3";
    }
    TempDir dir;
    struct Case {
        const char* name;
        std::int64_t rows;
        std::size_t n, firstBin, lastBin;
    };
    // The long case passes the writer's buffer several times before the shape is written.
    const std::vector<Case> cases = {{"a few rows", 3, 8, 1, 3}, {"megabytes", 3000, 256, 0, 128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The long case has 3000 rows of 129 columns of 8 bytes, about 3 MB; the short one keeps
        // bins 1 to 3 and so also tests a range that leaves out both ends.
        const Spectrum::DataLayout layout{100, 3, static_cast<std::int32_t>(c.n), 8000.0, c.firstBin, c.lastBin};
        const std::string path = dir.Path(std::string(c.name) + ".npy");
        std::vector<double> expected;
        {
            // The inner scope destroys the writer before numpy opens the file.
            Spectrum::SpectrogramDataWriter writer(path, layout);
            for (std::int64_t i = 0; i < c.rows; ++i) {
                std::vector<double> amplitude(c.n / 2 + 1);
                for (std::size_t k = 0; k < amplitude.size(); ++k) {
                    // Zero amplitudes put -inf among the data. Their pattern moves by one bin with
                    // each row, so shifted or swapped rows and columns would not compare equal.
                    amplitude[k] = (k + static_cast<std::size_t>(i)) % 5 == 0
                                       ? 0.0
                                       : 1.0 / (1.0 + static_cast<double>(k) + 0.25 * static_cast<double>(i));
                }
                writer.Add(amplitude.data());
                // Add is given the whole spectrum, and the writer has to pick out the layout's
                // bins. The expected values are collected row by row, the same order in which
                // ravel() lists the array.
                for (std::size_t k = c.firstBin; k <= c.lastBin; ++k) {
                    expected.push_back(Spectrum::ToDbfs(amplitude[k]));
                }
            }
            writer.Commit();
        }
        const std::string out = RunNumpy(
            "import sys, numpy as np\n"
            "a = np.load(sys.argv[1])\n"
            "print(a.dtype.str, a.flags[\"C_CONTIGUOUS\"], a.shape[0], a.shape[1], len(a.shape))\n"
            "print(\" \".join(repr(float(x)) for x in a.ravel()))\n",
            path, dir);
        std::istringstream in(out);
        std::string dtype, contiguous;
        long long rows = 0, columns = 0, dimensions = 0;
        in >> dtype >> contiguous >> rows >> columns >> dimensions;
        // "<f8" is numpy's name for little-endian 64-bit floats, so no precision is lost between
        // ToDbfs and the file.
        EXPECT_EQ(dtype, "<f8");
        EXPECT_EQ(contiguous, "True");
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(columns, static_cast<long long>(c.lastBin - c.firstBin + 1));
        EXPECT_EQ(dimensions, 2);
        std::vector<double> read;
        std::string value;
        // Values are read as text first, because stream extraction into a double does not accept
        // "-inf".
        while (in >> value) {
            read.push_back(value == "-inf" ? -std::numeric_limits<double>::infinity()
                                           : std::strtod(value.c_str(), nullptr));
        }
        EXPECT_EQ(read, expected);  // repr of a float64 reads back exactly
        // The values take 8 bytes each, so this holds only if the header before them is padded to
        // a multiple of 8 too.
        EXPECT_EQ(ReadFile(path).size() % 8, 0u);
    }
}

TEST(SpectrogramData, CsvNamesEachRowsTimeAndEachColumnsFrequency) {
    TempDir dir;
    const Spectrum::DataLayout layout{100, 3, 8, 8000.0, 1, 3};  // bins 1 .. 3 of 8 at 8 kHz
    const std::string path = dir.Path("s.csv");
    {
        Spectrum::SpectrogramDataWriter writer(path, layout);
        // The 9s stand in bins 0 and 4, outside the layout's range; a writer off by one bin would
        // bring them into the CSV.
        const std::vector<double> first = {9, 1.0, 0.5, 0.0, 9}, second = {9, 0.25, 2.0, 0.1, 9};
        writer.Add(first.data());
        writer.Add(second.data());
        writer.Commit();
    }
    // Row i stands at (100 + 3 i + 4) / 8000 s; column j is (1 + j) * 1000 Hz.
    EXPECT_EQ(ReadFile(path),
              "time_s,1000,2000,3000\n"
              "0.013,0,-6.020599913279624,-inf\n"
              "0.013375,-12.041199826559248,6.020599913279624,-20\n");
    // The 4 in the row time is half of the block's 8 samples, so a row is stamped with its block's
    // centre: (100 + 3 + 4) / 8000 = 0.013375 s for row 1.
    EXPECT_DOUBLE_EQ(layout.RowSeconds(1), 107.0 / 8000.0);
    EXPECT_DOUBLE_EQ(layout.ColumnHz(2), 3000.0);
}

TEST(SpectrogramData, IsOnlyThereOnceCommittedAndNeedsAKnownExtension) {
    TempDir dir;
    const Spectrum::DataLayout layout{0, 4, 8, 8000.0, 0, 4};
    const std::vector<double> spectrum(5, 0.5);
    for (const char* name : {"s.npy", "s.csv"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.Path(name);
        // The temporary stream closes at the end of this statement, so the earlier content is on
        // disk before the writer is created.
        std::ofstream(path) << "earlier";
        {
            Spectrum::SpectrogramDataWriter writer(path, layout);
            // The block is added but Commit is not called, so leaving the scope must discard the
            // data and keep the older file as it was.
            writer.Add(spectrum.data());
        }  // an error on the way: never committed
        EXPECT_EQ(ReadFile(path), "earlier");
    }
    // Both failures must come from the constructor, before any block is computed and handed over,
    // and must leave no file behind: the directory listing below allows only s.npy and s.csv.
    EXPECT_THROW(Spectrum::SpectrogramDataWriter(dir.Path("s.txt"), layout), Spectrum::OutputError);
    EXPECT_THROW(Spectrum::SpectrogramDataWriter(dir.Path("no/such/dir/s.npy"), layout), Spectrum::OutputError);
    // Nothing beside the targets: the temporary files went with their writers.
    EXPECT_EQ(std::system(("test \"$(ls '" + dir.Path("") + "' | wc -l)\" -eq 2").c_str()), 0);
}

}  // namespace
