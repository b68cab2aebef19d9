// quorvane-spectrum end to end: audio files that the test writes with libsndfile, read back
// through the tool, and every kind of input the tool must refuse.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quorvane/PlanCache.h"
#include "quorvane/Planning.h"
#include "quorvane/RealSpectrum.h"
#include "tool_runner.h"

namespace {

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

using ToolTest::ReadFile;
using ToolTest::WriteFrames;

// With --engine calculator the tool analyses 16-bit samples: other formats are read as x * 2^15,
// rounded to the nearest integer and clipped to -32768 .. 32767. With N = 1 the CSV's only magnitude is |sample| /
// 32768, exactly, so each value below is a file of its own and the expected sample is checked exactly.
struct QuantisationCase {
    const char* name;
    int format;
    double value;         // in the file, full scale 1.0
    std::int32_t sample;  // what the tool must read
};

class SpectrumTool : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quorvane-spectrum-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Every run of the tool keeps its wisdom cache in here, never in the user's home.
        setenv("XDG_CACHE_HOME", Path("cache").c_str(), 1);
    }
    void TearDown() override {
        // The detached measurements the test's runs started write into the directory until they end.
        EXPECT_TRUE(Measurements().WaitUntilAllEnded()) << "a process the tool left behind did not end";
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // `environment` goes before the command, for example "env -u XDG_CACHE_HOME HOME=/x". Standard
    // input is /dev/null, so that without FILE the tool analyses its built-in signal.
    ToolRun Tool(const std::string& arguments, const std::string& environment = "") const {
        const std::string out = Path("stdout"), err = Path("stderr");
        const std::string command = environment + " '" + QUORVANE_SPECTRUM_TOOL + "' " + arguments +
                                    " <'/dev/null' >'" + out + "' 2>'" + err + "'";
        const int status = std::system(command.c_str());
        return ToolRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
    }

    // Writes `frames` frames of cosines (one frequency per channel, amplitude 0.5) at 48 kHz.
    static void WriteTones(const std::string& path, int format, const std::vector<double>& frequencies, int frames) {
        std::vector<double> data(static_cast<std::size_t>(frames) * frequencies.size());
        for (int j = 0; j < frames; ++j) {
            for (std::size_t c = 0; c < frequencies.size(); ++c) {
                data[static_cast<std::size_t>(j) * frequencies.size() + c] =
                    0.5 * std::cos(2.0 * M_PI * frequencies[c] * j / 48000.0);
            }
        }
        WriteFrames(path, format, static_cast<int>(frequencies.size()), 48000, data);
    }

    // Writes each case's value as a one-frame file and checks the sample the tool reads from it.
    void ExpectEachReadAs(const std::vector<QuantisationCase>& cases);

    std::string dir_;
    ToolTest::MeasurementWatch Measurements() const { return ToolTest::MeasurementWatch(dir_); }
};

struct CsvRow {
    long bin;
    double frequency, magnitude;
};

std::vector<CsvRow> ParseCsv(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "bin,frequency_hz,magnitude,dbfs");
    std::vector<CsvRow> rows;
    while (std::getline(in, line)) {
        CsvRow row{};
        char dbfs[32];
        EXPECT_EQ(std::sscanf(line.c_str(), "%ld,%lf,%lf,%31s", &row.bin, &row.frequency, &row.magnitude, dbfs), 4)
            << line;
        rows.push_back(row);
    }
    return rows;
}

CsvRow Strongest(const std::vector<CsvRow>& rows) {
    CsvRow best{-1, 0.0, -1.0};
    for (const CsvRow& row : rows) {
        if (row.magnitude > best.magnitude)
            best = row;
    }
    return best;
}

// A cosine of amplitude 0.5 on bin k reads 0.25 there; 16-bit rounding moves it by ~1e-5.
void ExpectTone(const std::vector<CsvRow>& rows, long bin, double frequency, double tolerance = 1e-3) {
    ASSERT_EQ(rows.size(), 513u);  // N = 1024
    const CsvRow peak = Strongest(rows);
    EXPECT_EQ(peak.bin, bin);
    EXPECT_DOUBLE_EQ(peak.frequency, frequency);
    EXPECT_NEAR(peak.magnitude, 0.25, tolerance);
}

TEST_F(SpectrumTool, ReadsAnOnBinToneFromEachFormat) {
    struct Case {
        const char* file;
        int format;
        double tolerance;
    };
    const std::vector<Case> cases = {
        {"tone16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1e-3},
        {"tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1e-3},
        {"tone24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1e-3},
        {"tonefloat.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1e-3},
        {"tone.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1e-3},
        {"tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2e-2},  // lossy
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        WriteTones(Path(c.file), c.format, {3000.0}, 4096);  // bin 64 of 1024 at 48 kHz
        const ToolRun run = Tool("'" + Path(c.file) + "' --n 1024 --csv");
        ASSERT_EQ(run.status, 0) << run.err;
        ExpectTone(ParseCsv(run.out), 64, 3000.0, c.tolerance);
    }
}

TEST_F(SpectrumTool, SixteenBitFilesAreReadExactly) {
    WriteFrames(Path("exact.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, {0.5, 0.0, -0.5, 0.0});  // bin 1 of 4
    const ToolRun run = Tool("'" + Path("exact.wav") + "' --n 4 --csv");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "bin,frequency_hz,magnitude,dbfs\n0,0.000000,0,-inf\n1,2000.000000,0.25,-6.021\n2,4000.000000,0,-inf\n");
}

void SpectrumTool::ExpectEachReadAs(const std::vector<QuantisationCase>& cases) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const QuantisationCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string path = Path("quantise" + std::to_string(i) + ".wav");
        WriteFrames(path, c.format, 1, 8000, {c.value});
        const ToolRun run = Tool("'" + path + "' --n 1 --csv --engine calculator");
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<CsvRow> rows = ParseCsv(run.out);
        ASSERT_EQ(rows.size(), 1u) << run.out;
        EXPECT_EQ(rows[0].magnitude, std::abs(c.sample) / 32768.0)
            << "read as sample " << rows[0].magnitude * 32768.0 << " (up to its sign), not " << c.sample;
    }
}

TEST_F(SpectrumTool, FloatSamplesAtAndBeyondFullScaleClipTo16Bits) {
    const int floatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    const std::vector<QuantisationCase> cases = {
        {"+1.0 clips to +32767", floatWav, 1.0, 32767},
        {"+1.5 clips to +32767", floatWav, 1.5, 32767},
        {"+1000 clips to +32767", floatWav, 1000.0, 32767},
        {"-1.0 is -32768", floatWav, -1.0, -32768},
        {"-1.5 clips to -32768", floatWav, -1.5, -32768},
        {"-1000 clips to -32768", floatWav, -1000.0, -32768},
        {"just below +1.0 rounds to +32767", floatWav, 32767.25 / 32768.0, 32767},
    };
    ExpectEachReadAs(cases);
}

TEST_F(SpectrumTool, SamplesBetween16BitStepsRoundToTheNearestStep) {
    const int floatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT, wav24 = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    const double step = 1.0 / 32768.0;
    const std::vector<QuantisationCase> cases = {
        {"float 0.6 steps rounds to 1", floatWav, 0.6 * step, 1},
        {"float -0.6 steps rounds to -1", floatWav, -0.6 * step, -1},
        {"float 1.4 steps rounds to 1", floatWav, 1.4 * step, 1},
        {"float 0.4 steps rounds to 0", floatWav, 0.4 * step, 0},
        {"float 1000.7 steps rounds to 1001", floatWav, 1000.7 * step, 1001},
        {"24-bit 0.6 steps (154/256) rounds to 1", wav24, 154.0 / 256.0 * step, 1},
        {"24-bit -1.6 steps rounds to -2", wav24, -1.6 * step, -2},
        {"24-bit 2.3 steps rounds to 2", wav24, 2.3 * step, 2},
    };
    ExpectEachReadAs(cases);
}

TEST_F(SpectrumTool, PicksTheChannelAndTheOffset) {
    WriteTones(Path("stereo.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, {1500.0, 6000.0}, 4096);
    const ToolRun left = Tool("'" + Path("stereo.wav") + "' --n 1024 --csv");
    ASSERT_EQ(left.status, 0) << left.err;
    ExpectTone(ParseCsv(left.out), 32, 1500.0);
    const ToolRun right = Tool("'" + Path("stereo.wav") + "' --n 1024 --csv --channel 1");
    ASSERT_EQ(right.status, 0) << right.err;
    ExpectTone(ParseCsv(right.out), 128, 6000.0);

    // One second of 750 Hz, then one of 9000 Hz: the offset chooses which one is analysed.
    std::vector<double> data(96000);
    for (std::size_t j = 0; j < data.size(); ++j) {
        const double hz = j < 48000 ? 750.0 : 9000.0;
        data[j] = 0.5 * std::cos(2.0 * M_PI * hz * static_cast<double>(j) / 48000.0);
    }
    WriteFrames(Path("two.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000, data);
    const ToolRun late = Tool("'" + Path("two.wav") + "' --n 1024 --offset 1.5 --csv");
    ASSERT_EQ(late.status, 0) << late.err;
    ExpectTone(ParseCsv(late.out), 192, 9000.0);
}

TEST_F(SpectrumTool, PeakTableListsTheStrongestPeaksFirst) {
    const ToolRun run = Tool("--peaks 2");
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    std::vector<std::string> table;
    while (std::getline(lines, line))
        table.push_back(line);
    ASSERT_EQ(table.size(), 5u) << run.out;  // description, note, header, two peaks
    EXPECT_NE(table[2].find("frequency_hz"), std::string::npos);
    long bin = 0;
    double hz = 0, magnitude = 0;
    ASSERT_EQ(std::sscanf(table[3].c_str(), "%ld %lf %lf", &bin, &hz, &magnitude), 3);
    EXPECT_EQ(bin, 256);  // 3000 Hz, amplitude 0.5
    EXPECT_DOUBLE_EQ(hz, 3000.0);
    EXPECT_NEAR(magnitude, 0.25, 1e-3);
    ASSERT_EQ(std::sscanf(table[4].c_str(), "%ld", &bin), 1);
    EXPECT_EQ(bin, 85);  // 1000 Hz, between bins 85 and 86
}

// Peaks of equal magnitude are listed in the order of their bins, and --peaks keeps the first.
// Two impulses N/2 apart give |X[k]| = 2 at every even bin and 0 at every odd one, exactly.
TEST_F(SpectrumTool, EqualPeaksAreListedInBinOrder) {
    WriteFrames(Path("impulses.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000,
                {0.5, 0, 0, 0, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0, 0, 0});
    const std::vector<std::pair<int, std::vector<long>>> cases = {
        {9, {0, 2, 4, 6, 8}},  // every maximum, fewer than asked for
        {3, {0, 2, 4}},
        {1, {0}},
    };
    for (const auto& [peaks, bins] : cases) {
        SCOPED_TRACE(peaks);
        const ToolRun run = Tool("'" + Path("impulses.wav") + "' --n 16 --peaks " + std::to_string(peaks));
        ASSERT_EQ(run.status, 0) << run.err;
        std::istringstream lines(run.out);
        std::string line;
        std::vector<long> listed;
        for (int i = 0; std::getline(lines, line); ++i) {
            long bin = 0;
            double hz = 0, magnitude = 0;
            if (i >= 3 && std::sscanf(line.c_str(), "%ld %lf %lf", &bin, &hz, &magnitude) == 3) {
                EXPECT_EQ(magnitude, 0.0625) << line;
                listed.push_back(bin);
            }
        }
        EXPECT_EQ(listed, bins) << run.out;
    }
}

// A block with nothing that stands out says so in words, and is no error: silence, an impulse
// (a flat spectrum), and a constant level, whose other bins hold only rounding noise, where the
// tool used to list that noise as peaks.
TEST_F(SpectrumTool, SpectraWithoutPeaksSaySo) {
    struct Case {
        const char* name;
        std::vector<double> samples;  // 16 frames, analysed with --window rect
        std::vector<long> bins;       // the peaks listed; none means the words below
    };
    const std::vector<Case> cases = {
        {"silent", std::vector<double>(16, 0.0), {}},
        {"impulse", {0, 0, 0, 0.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
        {"constant", std::vector<double>(16, 0.3), {0}},
        {"on-bin tone", {}, {3}},  // its other bins are rounding noise, near -300 dB
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        if (c.samples.empty()) {
            for (int j = 0; j < 16; ++j) {
                c.samples.push_back(0.5 * std::sin(2.0 * 3.14159265358979323846 * 3.0 * j / 16.0));
            }
        }
        const std::string path = Path(std::string(c.name) + ".wav");
        WriteFrames(path, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 48000, c.samples);
        const ToolRun run = Tool("'" + path + "' --n 16 --window rect --peaks 5");
        ASSERT_EQ(run.status, 0) << run.err;
        const bool says = run.out.find("no peaks: the spectrum is silent or flat") != std::string::npos;
        EXPECT_EQ(says, c.bins.empty()) << run.out;
        std::istringstream lines(run.out);
        std::string line;
        std::vector<long> listed;
        for (int i = 0; std::getline(lines, line); ++i) {
            long bin = 0;
            double hz = 0, magnitude = 0;
            if (i >= 3 && std::sscanf(line.c_str(), "%ld %lf %lf", &bin, &hz, &magnitude) == 3) {
                listed.push_back(bin);
            }
        }
        EXPECT_EQ(listed, c.bins) << run.out;
    }
}

// The built-in signal repeats every 48 frames (3000 Hz and 1000 Hz at 48 kHz): a block anywhere
// holds the same samples as one at frame 0, the samples on a rounding half (+0.5 at frame 0, -0.5
// at frame 24) round away from zero at every offset, and so one period has no DC at all.
// Measured plans throughout, so that every run compares to the bit (a first run on FFTW's
// estimate differs by rounding, and gives 1e-18 for the exact zero below).
TEST_F(SpectrumTool, BuiltInSignalIsTheSameAtEveryOffset) {
    const ToolRun first = Tool("--planning measure --n 96 --csv");
    ASSERT_EQ(first.status, 0) << first.err;
    for (const char* offset : {"0.001", "300", "349.5"}) {  // frames 48, 14,400,000 and 16,776,000
        SCOPED_TRACE(offset);
        const ToolRun later = Tool("--planning measure --n 96 --csv --offset " + std::string(offset));
        ASSERT_EQ(later.status, 0) << later.err;
        EXPECT_EQ(later.out, first.out);
    }
    struct Case {
        const char* arguments;
        const char* row;
    };
    const std::vector<Case> cases = {
        {"--n 1 --offset 0", "0,0.000000,0.5,-6.021"},  // N = 1: bin 0 is |x[0]|
        {"--n 1 --offset 0.0005", "0,0.000000,0.5,-6.021"},
        {"--n 1 --offset 300.0005", "0,0.000000,0.5,-6.021"},
        {"--n 48 --offset 123.4567", "0,0.000000,0,-inf"},  // a whole period sums to 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = Tool(std::string(c.arguments) + " --csv --planning measure");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("\n" + std::string(c.row) + "\n"), std::string::npos) << run.out.substr(0, 200);
    }
}

TEST_F(SpectrumTool, WritesAnSvgPlot) {
    const ToolRun run = Tool("--svg '" + Path("plot.svg") + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    // cairo draws the labels as glyph outlines, so only the structure can be read back here.
    const std::string svg = ReadFile(Path("plot.svg"));
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    EXPECT_NE(svg.find("<path"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

TEST_F(SpectrumTool, RefusesBadInputClearly) {
    WriteTones(Path("short.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, {1000.0}, 2000);
    WriteTones(Path("audio.csv"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, {1000.0}, 8192);  // audio, whatever its name
    std::ofstream(Path("notes.txt")) << "this is not audio\n";
    struct Case {
        const char* name;
        std::string arguments;
        int status;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"missing file", "'" + Path("absent.wav") + "'", 1, "cannot read"},
        {"not audio", "'" + Path("notes.txt") + "'", 1, "cannot read"},
        {"N below 1", "'" + Path("short.wav") + "' --n 0", 2, "--n must be from 1"},
        {"N not a number", "--n 12x", 2, "--n needs a whole number"},
        {"N longer than the file", "'" + Path("short.wav") + "' --n 4096", 1, "has 2000 frames"},
        {"N too long from the offset", "'" + Path("short.wav") + "' --n 1024 --offset 0.03", 1, "frame 1440"},
        {"channel the file lacks", "'" + Path("short.wav") + "' --n 1024 --channel 1", 1, "channel 1 does not exist"},
        {"unknown option", "--loud", 2, "unknown option '--loud'"},
        {"option without its value", "--peaks", 2, "--peaks needs a value"},
        {"negative offset", "--offset -1", 2, "must not be negative"},
        {"no threads", "--threads 0", 2, "--threads must be from 1 to 256, got 0"},
        {"negative threads", "--threads -4", 2, "--threads must be from 1 to 256, got -4"},
        {"threads not a number", "--threads many", 2, "--threads needs a whole number, got 'many'"},
        {"two files", "a.wav b.wav", 2, "only one FILE"},
        {"unwritable plot", "--svg '" + Path("no/such/dir/plot.svg") + "'", 1, "cannot write"},
        {"time limit not a number", "--plan-time-limit soon", 2, "--plan-time-limit needs a number of seconds"},
        {"negative time limit", "--plan-time-limit -1", 2, "--plan-time-limit must not be negative"},
        {"two wisdom choices", "--wisdom w --no-wisdom", 2, "cannot be given together"},
        {"empty wisdom name", "--wisdom ''", 2, "--wisdom needs a file name"},
        {"corrupt wisdom file", "--wisdom '" + Path("notes.txt") + "'", 1, "not FFTW wisdom"},
        {"unwritable wisdom file", "--wisdom '" + Path("no/such/dir/wisdom") + "'", 1, "cannot write wisdom file"},
        // Options that would do nothing in the mode asked for, refused as --csv with --spectrogram is.
        {"--hop for one block", "'" + Path("short.wav") + "' --n 256 --hop 64", 2, "--hop does nothing here"},
        {"--duration for one block", "--duration 1", 2, "--duration does nothing here"},
        {"--threads for one block", "--threads 2", 2, "--threads does nothing here"},
        {"--floor for one block", "--floor -90", 2, "--floor does nothing here"},
        {"--floor with --average --plot",
         "'" + Path("short.wav") + "' --n 256 --average --plot '" + Path("p.png") + "' --floor -90", 2,
         "--floor does nothing here"},
        {"--peaks with --spectrogram",
         "'" + Path("short.wav") + "' --n 256 --spectrogram '" + Path("s.png") + "' --peaks 3", 2,
         "--peaks does nothing here"},
        {"--peaks with --csv", "--csv --peaks 3", 2, "--peaks does nothing here"},
        {"--csv with --spectrogram", "'" + Path("short.wav") + "' --n 256 --spectrogram '" + Path("s.png") + "' --csv",
         2, "add --average"},
        {"--plot with --spectrogram-data",
         "'" + Path("short.wav") + "' --n 256 --spectrogram-data '" + Path("s.npy") + "' --plot '" + Path("p.png") +
             "'",
         2, "add --average"},
        {"spectrogram data of the built-in signal", "--spectrogram-data '" + Path("s.npy") + "'", 2, "need a FILE"},
        {"spectrogram data over the input",
         "'" + Path("audio.csv") + "' --spectrogram-data '" + Path("audio.csv") + "'", 1,
         "refusing to write spectrogram data to '"},
        {"spectrogram data not .csv or .npy", "'" + Path("short.wav") + "' --spectrogram-data '" + Path("s.txt") + "'",
         2, "--spectrogram-data needs a file name ending in .csv or .npy, got '"},
        // Frequency ranges and colour ranges that cannot be drawn.
        {"--fmax above Nyquist", "'" + Path("short.wav") + "' --n 256 --fmax 30000", 2,
         "--fmax 30000 Hz is above the Nyquist frequency, 24000 Hz (half the rate of 48000 Hz)"},
        {"--fmin above Nyquist of the built-in signal", "--fmin 24000.5", 2,
         "--fmin 24000.5 Hz is above the Nyquist frequency, 24000 Hz"},
        {"--fmin not below --fmax", "--fmin 500 --fmax 200", 2, "--fmin 500 Hz is not below --fmax 200 Hz"},
        // Numbers that differ beyond six digits print as they differ.
        {"--fmax a hair above Nyquist", "--fmax 24000.001", 2,
         "--fmax 24000.001 Hz is above the Nyquist frequency, 24000 Hz"},
        {"--fmin a hair above --fmax", "--fmin 996.0937501 --fmax 996.09375", 2,
         "--fmin 996.0937501 Hz is not below --fmax 996.09375 Hz"},
        {"negative --fmin", "--fmin -1", 2, "--fmin must not be negative, got -1 Hz"},
        {"--fmax not a number", "--fmax high", 2, "--fmax needs a frequency in Hz, got 'high'"},
        {"no bin in the range", "--n 64 --fmin 100 --fmax 200", 2,
         "no bin lies from 100 Hz to 200 Hz: bins are 750 Hz"},
        {"--fmin 0 on a log axis", "--log-freq --fmin 0 --plot '" + Path("p.png") + "'", 2,
         "--fmin 0 Hz cannot start a log-frequency axis"},
        {"--floor above --ceiling",
         "'" + Path("short.wav") + "' --n 256 --spectrogram '" + Path("s.png") + "' --floor -20 --ceiling -30", 2,
         "--floor -20 dBFS must lie below the ceiling, -30 dBFS"},
        {"--floor at the default ceiling",
         "'" + Path("short.wav") + "' --n 256 --spectrogram '" + Path("s.png") + "' --floor 0", 2,
         "--floor 0 dBFS must lie below the ceiling, 0 dBFS (the default; --ceiling sets it)"},
        {"--ceiling for one block", "--ceiling -10", 2, "--ceiling does nothing here"},
        {"--ceiling with spectrogram data only",
         "'" + Path("short.wav") + "' --n 256 --spectrogram-data '" + Path("s.npy") + "' --ceiling -10", 2,
         "--ceiling does nothing here"},
        {"--log-freq without a plot", "--log-freq --csv", 2, "--log-freq does nothing here"},
        {"--plan-time-limit where nothing is measured", "--planning estimate --plan-time-limit 2", 2,
         "--plan-time-limit does nothing here"},
        {"--plan-time-limit with no wisdom to measure for", "--no-wisdom --plan-time-limit 2", 2,
         "--plan-time-limit does nothing here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Tool(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.rfind("quorvane-spectrum: ", 0), 0u) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

// Each option that only some modes use is taken where it does something.
TEST_F(SpectrumTool, ModeOptionsAreTakenWhereTheyWork) {
    WriteTones(Path("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, {1000.0}, 8000);
    const std::string file = "'" + Path("tone.wav") + "' --n 512 ";
    const std::string spectrogram = "--spectrogram '" + Path("s.png") + "' ";
    for (const std::string& arguments :
         {file + "--average --hop 128 --duration 0.1 --threads 2 --peaks 3",
          file + spectrogram + "--hop 128 --duration 0.1 --threads 2 --floor -90",
          file + spectrogram + "--average --floor -90 --peaks 2 --plot '" + Path("p.png") + "'",
          file + spectrogram + "--floor -90 --ceiling -10 --log-freq --fmin 100 --fmax 4000",
          file + "--spectrogram-data '" + Path("s.npy") + "' --hop 128 --duration 0.1 --threads 2 --fmax 4000",
          file + "--average --spectrogram-data '" + Path("s.csv") + "' --csv --fmin 500",
          std::string("--peaks 3 --fmin 100 --log-freq --plot '") + Path("p.svg") + "'", std::string("--peaks 3")}) {
        SCOPED_TRACE(arguments);
        const ToolRun run = Tool(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
    }
}

// A log axis starts above DC (at 20 Hz or bin 1 unless --fmin says otherwise), but only the plots
// draw it: the numbers printed or written beside a log plot are those of a run without one.
TEST_F(SpectrumTool, LogFrequencyAxisChangesNoNumber) {
    WriteTones(Path("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, {5.0, 1000.0}, 8000);
    const std::string file = "'" + Path("tone.wav") + "' --n 512 ";
    struct Case {
        std::string arguments;
        std::string written;  // a file the run writes, compared as well; empty: standard output only
    };
    const std::vector<Case> cases = {
        {"--csv", ""},
        {"--peaks 3", ""},
        {file + "--csv --fmax 3000", ""},
        {file + "--average --peaks 3", ""},
        {file + "--hop 256 --spectrogram-data '" + Path("s.csv") + "'", Path("s.csv")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string plain, plainFile;
        for (const bool logAxis : {false, true}) {
            const std::string plot = c.arguments.find("--spectrogram") != std::string::npos
                                         ? " --spectrogram '" + Path("s.png") + "'"
                                         : " --plot '" + Path("p.png") + "'";
            // One plan for both runs: FFTW's estimate, with no cache that a measurement could fill between them.
            const ToolRun run =
                Tool(c.arguments + plot + " --planning estimate --no-wisdom" + (logAxis ? " --log-freq" : ""));
            ASSERT_EQ(run.status, 0) << run.err;
            const std::string numbers = run.out.substr(0, run.out.find("written to"));
            const std::string written = c.written.empty() ? "" : ReadFile(c.written);
            if (!logAxis) {
                plain = numbers;
                plainFile = written;
            } else {
                EXPECT_EQ(numbers, plain);
                EXPECT_EQ(written, plainFile);
            }
        }
    }
}

// How the command line reads: options apply in the order given, so the last of a repeated option
// (or of --plot and --svg) wins; "--name=value" is the same as "--name value"; a flag takes no
// value in any spelling, so "--csv=no" cannot turn into its opposite.
TEST_F(SpectrumTool, ReadsTheCommandLineInOrder) {
    struct Case {
        const char* name;
        std::string arguments;
        int status;
        const char* expected;  // in stdout when status is 0, else in stderr
    };
    const std::vector<Case> cases = {
        {"repeated --n", "--n 64 --peaks 1 --n=32", 0, ", 32 samples at 48000 Hz"},
        {"--svg, then --plot", "--n 64 --svg '" + Path("a.svg") + "' --plot '" + Path("b.png") + "'", 0, "strongest"},
        {"-h", "-h", 0, "usage: quorvane-spectrum"},
        {"a flag given no", "--csv=no", 2, "--csv takes no value, got '--csv=no'"},
        {"a flag given false", "--no-wisdom=false", 2, "--no-wisdom takes no value"},
        {"an empty value at the end", "--n=", 2, "--n needs a value"},
        {"unknown after --n", "--n 64 --loud", 2, "unknown option '--loud'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Tool(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.expected), std::string::npos) << run.out << run.err;
    }
    // The later of --svg and --plot is the one written.
    struct stat status {};
    EXPECT_EQ(stat(Path("a.svg").c_str(), &status), -1);
    EXPECT_EQ(ReadFile(Path("b.png")).substr(0, 4), "\x89PNG");
}

// --fmin and --fmax keep the CSV rows and the peak table to the bins between them.
TEST_F(SpectrumTool, FrequencyRangeKeepsTheCsvAndThePeakTableToItsBins) {
    struct Case {
        const char* arguments;
        long firstBin, lastBin;  // the CSV's, or the strongest peak's twice
    };
    const std::vector<Case> cases = {
        {"--csv --fmin 900 --fmax 3100", 77, 264},  // 76.8 and 264.5 bins of 11.71875 Hz
        {"--csv --fmin 3000", 256, 2048},           // a bound on a bin keeps it
        {"--peaks 1 --fmin 2000", 256, 256},        // the 3000 Hz tone
        {"--peaks 1 --fmax 2000", 85, 85},          // the 1000 Hz tone, weaker
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = Tool(c.arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        if (run.out.rfind("bin,", 0) == 0) {
            const std::vector<CsvRow> rows = ParseCsv(run.out);
            ASSERT_FALSE(rows.empty());
            EXPECT_EQ(rows.front().bin, c.firstBin);
            EXPECT_EQ(rows.back().bin, c.lastBin);
            EXPECT_EQ(static_cast<long>(rows.size()), c.lastBin - c.firstBin + 1);
        } else {
            std::istringstream lines(run.out);
            std::string line;
            for (int i = 0; i < 4; ++i) {
                std::getline(lines, line);
            }
            long bin = -1;
            ASSERT_EQ(std::sscanf(line.c_str(), "%ld", &bin), 1) << run.out;
            EXPECT_EQ(bin, c.firstBin);
            EXPECT_FALSE(std::getline(lines, line)) << run.out;  // only the one asked for
        }
    }
}

// The spectrogram's numbers: numpy reads the .npy and the CSV as the same levels; each row stands
// at the centre of its block and each column at its bin's frequency, as the summary line says; and
// the loudest column of each row follows a tone that moves from 1000 Hz to 3000 Hz half way.
TEST_F(SpectrumTool, SpectrogramDataHoldsEachBlockAtItsTimeAndFrequency) {
    if (std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "numpy is not installed for /usr/bin/python3";
    }
    constexpr int kFrames = 48000;
    std::vector<double> samples(kFrames);
    for (int j = 0; j < kFrames; ++j) {
        samples[static_cast<std::size_t>(j)] =
            0.5 * std::cos(2.0 * M_PI * (j < kFrames / 2 ? 1000.0 : 3000.0) * j / 48000.0);
    }
    WriteFrames(Path("move.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, samples);
    const std::string common = "'" + Path("move.wav") +
                               "' --n 512 --hop 256 --offset 0.01 --fmin 400 --fmax 6000 "
                               "--planning measure ";  // the same plan, so the same bits, in both runs
    const ToolRun npy = Tool(common + "--spectrogram-data '" + Path("s.npy") + "'");
    ASSERT_EQ(npy.status, 0) << npy.err;
    const ToolRun csv = Tool(common + "--spectrogram-data '" + Path("s.csv") + "'");
    ASSERT_EQ(csv.status, 0) << csv.err;
    // 0.01 s is frame 480; bins 5 (468.75 Hz) to 64 (6000 Hz) of 93.75 Hz.
    EXPECT_NE(npy.out.find("written to '" + Path("s.npy") +
                           "': 184 rows, block centres from 0.0153333 s every "
                           "0.00533333 s; 60 columns, bins 5 to 64 (468.75 Hz to 6000 Hz, every 93.75 Hz)"),
              std::string::npos)
        << npy.out;
    const std::string script =
        "import sys, numpy as np\n"
        "a = np.load(sys.argv[1])\n"
        "c = np.loadtxt(sys.argv[2], delimiter=\",\", skiprows=1)\n"
        "hz = np.loadtxt(sys.argv[2], delimiter=\",\", max_rows=1, dtype=str)\n"
        "rows, columns = a.shape\n"
        "t = (480 + 256 * np.arange(rows) + 256) / 48000.0\n"
        "f = (5 + np.arange(columns)) * 48000.0 / 512\n"
        "assert (rows, columns) == (184, 60), a.shape\n"
        "assert np.array_equal(c[:, 1:], a), \"csv and npy differ\"\n"
        "assert np.array_equal(c[:, 0], t), c[:3, 0]\n"
        "assert hz[0] == \"time_s\" and np.array_equal(hz[1:].astype(float), f), hz[:3]\n"
        "loudest = f[np.argmax(a, axis=1)]\n"
        "before, after = t + 256 / 48000.0 < 0.5, t - 256 / 48000.0 > 0.5\n"
        "assert np.all(np.abs(loudest[before] - 1000) < 94) and np.all(np.abs(loudest[after] - 3000) < 94), loudest\n"
        "assert before.sum() > 80 and after.sum() > 80\n"
        "assert abs(a.max() - 20 * np.log10(0.5)) < 2, a.max()\n"
        "print(\"ok\")\n";
    const std::string command = "/usr/bin/python3 -c '" + script + "' '" + Path("s.npy") + "' '" + Path("s.csv") +
                                "' >'" + Path("py.out") + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(Path("py.out"));
    EXPECT_EQ(ReadFile(Path("py.out")), "ok\n");
}

// libsndfile 1.2.0 decodes wrong samples after a forward seek in Ogg Vorbis: every block from an
// offset, or a hop past N, must hold the samples that reading the file in order gives.
TEST_F(SpectrumTool, OggVorbisBlocksAfterASkipHoldTheSamplesReadInOrder) {
    constexpr int kRate = 48000;
    std::vector<double> data(3 * kRate);
    for (std::size_t j = 0; j < data.size(); ++j) {  // a tone stepping up every 0.25 s
        const double hz = 400.0 + 250.0 * static_cast<double>(j / (kRate / 4));
        data[j] = 0.4 * std::cos(2.0 * M_PI * hz * static_cast<double>(j) / kRate);
    }
    WriteFrames(Path("steps.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, kRate, data);
    // What the decoder gives when read in order, kept exactly.
    SF_INFO info{};
    SNDFILE* vorbis = sf_open(Path("steps.ogg").c_str(), SFM_READ, &info);
    ASSERT_NE(vorbis, nullptr) << sf_strerror(nullptr);
    std::vector<double> decoded(static_cast<std::size_t>(info.frames));
    ASSERT_EQ(sf_readf_double(vorbis, decoded.data(), info.frames), info.frames);
    sf_close(vorbis);
    WriteFrames(Path("decoded.wav"), SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, kRate, decoded);

    for (const char* mode : {"--n 1024 --offset 1.3", "--n 1024 --average --hop 3000",
                             "--n 2048 --average --hop 4096 --offset 0.6 --duration 2"}) {
        SCOPED_TRACE(mode);
        const ToolRun fromOgg = Tool("'" + Path("steps.ogg") + "' --csv " + std::string(mode));
        const ToolRun fromWav = Tool("'" + Path("decoded.wav") + "' --csv " + std::string(mode));
        ASSERT_EQ(fromOgg.status, 0) << fromOgg.err;
        ASSERT_EQ(fromWav.status, 0) << fromWav.err;
        const std::vector<CsvRow> ogg = ParseCsv(fromOgg.out), wav = ParseCsv(fromWav.out);
        ASSERT_EQ(ogg.size(), wav.size());
        for (std::size_t k = 0; k < ogg.size(); ++k) {
            ASSERT_NEAR(ogg[k].magnitude, wav[k].magnitude, 1e-9 * wav[k].magnitude + 1e-12) << "bin " << k;
        }
    }
}

bool IsFftwWisdom(const std::string& text) {
    return text.rfind("(fftw-3", 0) == 0 && text.size() > 40 && text.back() == '\n';
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777u : 0u;
}

// The default cache: created private on the first run, read on the next, same results.
// The cache file's handling, with --planning measure: those runs write the file before they exit
// (estimate-then-measure's detached measurement is tested on its own below).
TEST_F(SpectrumTool, KeepsWisdomInThePerUserCache) {
    const ToolRun first = Tool("--planning measure --n 64 --csv");
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_TRUE(IsFftwWisdom(ReadFile(Path("cache/quorvane/wisdom"))));
    EXPECT_EQ(ModeOf(Path("cache")), 0700u);
    EXPECT_EQ(ModeOf(Path("cache/quorvane")), 0700u);
    // Private through its directories; the file itself is made as any new file (0644 less the umask).
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(ModeOf(Path("cache/quorvane/wisdom")), 0644u & ~mask);
    const ToolRun second = Tool("--planning measure --n 64 --csv");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(ParseCsv(second.out).size(), 33u);
}

TEST_F(SpectrumTool, CacheFallsBackToTheHomeDirectory) {
    mkdir(Path("home").c_str(), 0700);
    for (const std::string& environment : {"env -u XDG_CACHE_HOME HOME='" + Path("home") + "'",
                                           "env XDG_CACHE_HOME=relative/dir HOME='" + Path("home") + "'"}) {
        SCOPED_TRACE(environment);
        std::remove(Path("home/.cache/quorvane/wisdom").c_str());
        const ToolRun run = Tool("--planning measure --n 32", "cd '" + dir_ + "' && " + environment);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(IsFftwWisdom(ReadFile(Path("home/.cache/quorvane/wisdom"))));
        EXPECT_FALSE(std::ifstream(Path("relative/dir/quorvane/wisdom")).good());
    }
    // A home that does not exist gets no directory made: a warning, and a run without the cache.
    const ToolRun homeless =
        Tool("--planning measure --n 32", "env -u XDG_CACHE_HOME HOME='" + Path("gone/home") + "'");
    EXPECT_EQ(homeless.status, 0) << homeless.err;
    EXPECT_NE(homeless.err.find("warning: wisdom cache unusable: cannot create directory '" + Path("gone/home") +
                                "/.cache/quorvane': '" + Path("gone/home") + "' does not exist"),
              std::string::npos)
        << homeless.err;
    struct stat info {};
    EXPECT_NE(stat(Path("gone").c_str(), &info), 0) << "a directory was made above the missing home";
}

// A cache that cannot be used costs one warning, never the result.
TEST_F(SpectrumTool, UnusableCacheWarnsOnceAndTheRunGoesOn) {
    const ToolRun reference = Tool("--planning measure --n 128 --no-wisdom");
    ASSERT_EQ(reference.status, 0);
    std::ofstream(Path("not-a-directory")) << "x";
    struct Case {
        const char* name;
        std::string cacheHome;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"corrupt cache file", Path("cache"), "not FFTW wisdom"},
        {"cache home is a file", Path("not-a-directory"), "cannot create directory"},
        {"cache file is a directory", Path("dircache"),
         "wisdom cache '" + Path("dircache") + "/quorvane/wisdom' is a directory; planning without it"},
    };
    mkdir(Path("dircache").c_str(), 0700);
    mkdir(Path("dircache/quorvane").c_str(), 0700);
    mkdir(Path("dircache/quorvane/wisdom").c_str(), 0700);
    mkdir(Path("cache").c_str(), 0700);
    mkdir(Path("cache/quorvane").c_str(), 0700);
    std::ofstream(Path("cache/quorvane/wisdom")) << "(fftw-3.3.10 fftw_wisdom #x1 garbage";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Tool("--planning measure --n 128", "XDG_CACHE_HOME='" + c.cacheHome + "'");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, reference.out);
        EXPECT_EQ(run.err.rfind("quorvane-spectrum: warning: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_TRUE(IsFftwWisdom(ReadFile(Path("cache/quorvane/wisdom")))) << "the corrupt cache was replaced";
}

TEST_F(SpectrumTool, WisdomFileOptions) {
    const ToolRun named = Tool("--planning measure --n 48 --wisdom '" + Path("mine") + "'");
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_TRUE(IsFftwWisdom(ReadFile(Path("mine"))));
    const ToolRun again = Tool("--planning measure --n 48 --wisdom '" + Path("mine") + "'");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, named.out);

    const ToolRun none = Tool("--planning measure --n 48 --no-wisdom");
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, named.out);
    EXPECT_FALSE(std::ifstream(Path("cache/quorvane/wisdom")).good()) << "neither run touched the default cache";
}

ino_t InodeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A run whose plans all come from the file's wisdom leaves the file as it is (a replacement would be
// a new file, with a new inode, renamed over it); a run that plans a new N replaces it, keeping the
// plans already there.
TEST_F(SpectrumTool, OnlyRunsThatAddPlansRewriteTheWisdomFile) {
    for (const std::string& where : {std::string(), " --wisdom '" + Path("mine") + "'"}) {
        const std::string file = where.empty() ? Path("cache/quorvane/wisdom") : Path("mine");
        SCOPED_TRACE(file);
        const ToolRun first = Tool("--planning measure --n 40" + where);
        ASSERT_EQ(first.status, 0) << first.err;
        const std::string planned = ReadFile(file);
        ASSERT_TRUE(IsFftwWisdom(planned));
        const ino_t inode = InodeOf(file);

        const ToolRun again = Tool("--planning measure --n 40" + where);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.out, first.out);
        EXPECT_EQ(InodeOf(file), inode) << "a run that planned nothing new rewrote the file";
        EXPECT_EQ(ReadFile(file), planned);

        const ToolRun other = Tool("--planning measure --n 56" + where);
        EXPECT_EQ(other.status, 0) << other.err;
        const std::string both = ReadFile(file);
        EXPECT_NE(InodeOf(file), inode);
        EXPECT_GT(both.size(), planned.size());
        const ToolRun bothAgain = Tool("--planning measure --n 40" + where);
        EXPECT_EQ(bothAgain.out, first.out);
        EXPECT_EQ(ReadFile(file), both) << "the plans for N = 56 were kept";
    }
}

// "env LD_PRELOAD=... QUORVANE_TEST_PLANNING_LOG=log", preloading the shim over FFTW. A tool built
// with g++'s AddressSanitizer loads its runtime as a shared library that must come first in the
// process: that runtime (this test's own, from the same build) is preloaded before the shim.
std::string ShimEnvironment(const std::string& log) {
    return "env LD_PRELOAD='" + ToolTest::PreloadAfterSanitizer(QUORVANE_TIMELIMIT_SHIM) +
           "' QUORVANE_TEST_PLANNING_LOG='" + log + "'";
}

// The planning time limit that each plan is made under, as the preloaded shim over FFTW records it
// (timelimit_shim.c): the limit in force at the first plan, and that no plan came before it. With
// --planning measure, whose runs leave no detached measurement behind to write to the next log.
TEST_F(SpectrumTool, PlansAreMadeUnderTheTimeLimitAsked) {
    WriteTones(Path("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, {1000.0}, 4096);
    struct Case {
        std::string arguments;
        double limit;  // FFTW_NO_TIMELIMIT is -1
    };
    const std::vector<Case> cases = {
        {"--planning measure --n 64", 1.0},
        {"--planning measure --n 64 --plan-time-limit 0.25", 0.25},
        {"--planning measure --n 64 --plan-time-limit 0 --no-wisdom", 0.0},
        {"--planning measure --n 64 --plan-time-limit none --wisdom '" + Path("mine") + "'", -1.0},
        {"'" + Path("tone.wav") + "' --planning measure --n 64 --average --threads 3 --plan-time-limit 0.5", 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const std::string log = Path("planning.log");
        std::remove(log.c_str());
        const ToolRun run = Tool(c.arguments, ShimEnvironment(log));
        ASSERT_EQ(run.status, 0) << run.err;
        std::istringstream lines(ReadFile(log));
        std::string line;
        bool limitSet = false, planned = false;
        double limit = 0.0;
        while (std::getline(lines, line)) {
            if (line.rfind("plan ", 0) == 0) {
                EXPECT_TRUE(limitSet) << "a plan was made before any time limit was set";
                planned = true;
            } else if (!planned && std::sscanf(line.c_str(), "limit %lf", &limit) == 1) {
                limitSet = true;
            }
        }
        ASSERT_TRUE(planned) << "the shim saw no plan: does the library still plan with fftw_plan_dft_r2c_1d or "
                                "fftw_plan_dft_1d?";
        EXPECT_TRUE(limitSet);
        EXPECT_EQ(limit, c.limit);
    }
}

// What the preloaded shim (timelimit_shim.c) logged: the tool's process, and each plan's rigour
// and process.
struct PlanLog {
    long tool = -1;
    std::vector<std::pair<std::string, long>> plans;  // ("estimate", pid), ...

    static PlanLog Read(const std::string& path) {
        PlanLog log;
        std::istringstream lines(ReadFile(path));
        std::string line;
        while (std::getline(lines, line)) {
            char rigour[32];
            long pid = 0;
            if (log.tool < 0 && std::sscanf(line.c_str(), "start %ld", &pid) == 1) {
                log.tool = pid;
            } else if (std::sscanf(line.c_str(), "plan %31s %ld", rigour, &pid) == 2) {
                log.plans.emplace_back(rigour, pid);
            }
        }
        return log;
    }
    // How many plans of that rigour the tool (or, with tool false, any other process) made.
    int Count(const std::string& rigour, bool byTool) const {
        return static_cast<int>(std::count_if(plans.begin(), plans.end(), [&](const auto& plan) {
            return plan.first == rigour && (plan.second == tool) == byTool;
        }));
    }
};

// The default, estimate-then-measure: a run whose N the cache lacks computes on FFTW's estimate
// and has N measured for the next run, which then plans from the cache alone. Whole-file and
// one-block runs alike leave the measurement to a detached process and wait for none (the tool's
// own process makes no measuring plan).
TEST_F(SpectrumTool, EstimateThenMeasureLeavesTheNextRunMeasured) {
    WriteTones(Path("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, {1000.0}, 24000);
    const std::vector<std::string> cases = {
        "'" + Path("tone.wav") + "' --n 256 --average --threads 3",
        "'" + Path("tone.wav") + "' --n 250 --spectrogram '" + Path("tone.png") + "'",
        "--n 200 --csv",
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string& arguments = cases[i];
        SCOPED_TRACE(arguments);
        const std::string cacheHome = Path("cache" + std::to_string(i));
        const std::string cache = cacheHome + "/quorvane/wisdom";
        const std::string logPath = Path("planning" + std::to_string(i) + ".log");
        const auto run = [&] {
            std::remove(logPath.c_str());
            const ToolRun result = Tool(arguments, ShimEnvironment(logPath) + " XDG_CACHE_HOME='" + cacheHome + "'");
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
            return PlanLog::Read(logPath);
        };
        const ToolTest::MeasurementWatch watch = Measurements();
        const PlanLog first = run();
        ASSERT_GT(first.tool, 0) << "the shim logged no start";
        EXPECT_GT(first.Count("estimate", true), 0) << "the first run did not start on the estimate";
        EXPECT_EQ(first.Count("measure", true), 0) << "the tool's own process measured";
        // The detached process measures and saves, and then ends.
        ASSERT_TRUE(watch.WaitUntilAllEnded()) << "the detached measurement did not end";
        EXPECT_TRUE(IsFftwWisdom(ReadFile(cache)));
        EXPECT_EQ(PlanLog::Read(logPath).Count("measure", false), 1);
        const PlanLog second = run();
        EXPECT_GT(second.Count("wisdom-only", true), 0);
        EXPECT_EQ(second.Count("estimate", true) + second.Count("measure", true), 0)
            << "the second run did not plan from the cache alone";
        EXPECT_EQ(second.plans.size(), static_cast<std::size_t>(second.Count("wisdom-only", true)))
            << "another measurement was started";
    }
}

// The pid of the process other than this one that has `file` open, or -1.
pid_t ProcessWithOpen(const std::string& file) {
    pid_t found = -1;
    DIR* proc = opendir("/proc");
    while (const dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        const std::string fdDir = "/proc/" + std::string(entry->d_name) + "/fd";
        DIR* fds = pid > 0 && pid != getpid() ? opendir(fdDir.c_str()) : nullptr;
        while (const dirent* fd = fds != nullptr ? readdir(fds) : nullptr) {
            char target[4096];
            const ssize_t length = readlink((fdDir + "/" + fd->d_name).c_str(), target, sizeof target - 1);
            if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == file) {
                found = pid;
            }
        }
        if (fds != nullptr) {
            closedir(fds);
        }
    }
    if (proc != nullptr) {
        closedir(proc);
    }
    return found;
}

// The detached measurement, seen while it is held at its start (its warnings file is a FIFO that
// nobody reads yet): the run has ended without waiting for it; it is in a session of its own and
// not the run's child; it holds none of the descriptors it inherited (a pipe the caller reads to
// its end, as in `( tool 3>&1 >/dev/null ) | cat`, ends with the run); and it runs at the lowest
// priority. Once let go it saves N, and writes no warning.
TEST_F(SpectrumTool, DetachedMeasurementIsOnItsOwnAtTheLowestPriority) {
    const std::string cacheDir = Path(".cache/quorvane");
    ASSERT_EQ(std::system(("mkdir -p '" + cacheDir + "'").c_str()), 0);
    const std::string warnings = cacheDir + "/wisdom.log";
    ASSERT_EQ(mkfifo(warnings.c_str(), 0600), 0);
    // Whatever fails below, the measurement is let go at the end (a reader opening the FIFO).
    struct LetGo {
        std::string fifo;
        ~LetGo() { close(open(fifo.c_str(), O_RDONLY | O_NONBLOCK)); }
    } letGo{warnings};
    ToolTest::DescendantWatch inherited;  // a pipe whose write end the run inherits
    const int in = open("/dev/null", O_RDONLY);
    const pid_t tool = ToolTest::StartTool(dir_, {"--n", "300", "--peaks", "1"}, in);
    close(in);
    const int status = ToolTest::WaitOrKill(tool, 30);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    ASSERT_TRUE(ToolTest::MeasurementClaimed(cacheDir + "/wisdom.measuring")) << "no measurement is held";
    EXPECT_TRUE(inherited.WaitUntilAllEnded(10)) << "a descriptor the run inherited is held after the run";
    const pid_t measurer = ProcessWithOpen(cacheDir + "/wisdom.measuring");
    ASSERT_GT(measurer, 0);
    EXPECT_NE(getsid(measurer), getsid(0));
    std::ifstream stat("/proc/" + std::to_string(measurer) + "/stat");
    std::string pid, name, state;
    long parent = 0;
    stat >> pid >> name >> state >> parent;
    EXPECT_NE(parent, tool);
    errno = 0;
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(measurer)), 19);
    EXPECT_EQ(sched_getscheduler(measurer), SCHED_IDLE);

    const std::string logged = ReadFile(warnings);  // lets it go, and reads until it ends
    EXPECT_TRUE(Measurements().WaitUntilAllEnded());
    EXPECT_EQ(logged, "");
    EXPECT_TRUE(IsFftwWisdom(ReadFile(cacheDir + "/wisdom")));
}

// Tool runs at once, sharing the cache: each finishes cleanly and the cache stays whole.
TEST_F(SpectrumTool, RunsAtOnceLeaveTheCacheWhole) {
    const std::string tool = std::string("'") + QUORVANE_SPECTRUM_TOOL + "'";
    for (int round = 0; round < 5; ++round) {
        std::string command;
        for (int i = 0; i < 3; ++i) {
            const std::string n = std::to_string(90 + 6 * round + 2 * i);
            const std::string name = std::to_string(i);
            command += "(" + tool + " --planning measure --n " + n + " >'" + Path("out" + name) + "' 2>&1; echo $? >'" +
                       Path("status" + name) + "') & ";
        }
        command += "wait";
        ASSERT_EQ(std::system(command.c_str()), 0);
        for (int i = 0; i < 3; ++i) {
            const std::string name = std::to_string(i);
            EXPECT_EQ(ReadFile(Path("status" + name)), "0\n") << ReadFile(Path("out" + name));
            EXPECT_EQ(ReadFile(Path("out" + name)).find("warning"), std::string::npos);
        }
        EXPECT_TRUE(IsFftwWisdom(ReadFile(Path("cache/quorvane/wisdom"))));
    }
    EXPECT_NO_THROW(Quorvane::Planning::ImportWisdom(Path("cache/quorvane/wisdom")));
}

// 32 runs at once, each measuring an N of its own into the shared cache (with no time limit: FFTW
// keeps no wisdom of a plan whose measuring ran out of time, as it may on a loaded machine):
// every N is in the cache
// at the end (no run's merge replaced the file with one that lacked another's plan), and the
// file, read again and again meanwhile, is never seen torn.
TEST_F(SpectrumTool, RunsAtOnceLoseNoMeasuredPlan) {
    constexpr int kRuns = 32, kFirstN = 301;
    const std::string cache = Path("cache/quorvane/wisdom");
    std::string command;
    for (int i = 0; i < kRuns; ++i) {
        command += "'" + std::string(QUORVANE_SPECTRUM_TOOL) + "' --planning measure --plan-time-limit none --n " +
                   std::to_string(kFirstN + i) + " --peaks 1 </dev/null >/dev/null 2>>'" + Path("errors") + "' & ";
    }
    command += "wait";
    std::atomic<bool> done{false};
    std::thread runs([&] {
        EXPECT_EQ(std::system(command.c_str()), 0);
        done = true;
    });
    int torn = 0, reads = 0;
    while (!done) {
        const std::string text = ReadFile(cache);
        if (!text.empty()) {
            ++reads;
            torn += IsFftwWisdom(text) ? 0 : 1;
        }
    }
    runs.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(ReadFile(Path("errors")), "");
    ASSERT_TRUE(Quorvane::Planning::LoadCache(cache));
    std::vector<int> missing;
    for (int i = 0; i < kRuns; ++i) {
        const Quorvane::RealSpectrum spectrum(kFirstN + i, Quorvane::Window::Rectangular,
                                              Quorvane::PlanningMode::Estimate);
        if (!spectrum.IsMeasured()) {
            missing.push_back(kFirstN + i);
        }
    }
    EXPECT_EQ(missing, std::vector<int>{}) << "N whose measured plan the cache lost";
}

}  // namespace
