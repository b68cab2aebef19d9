// quorvane-spectrum's modes end to end: files of many formats, rates and channel counts made with
// sox, refined peaks for each window, the two engines against each other, averages over ranges of
// blocks, spectrograms and plots in each format.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "png_image.h"
#include "tool_runner.h"

namespace {

using ToolTest::Pixel;
using ToolTest::PngImage;
using ToolTest::RunTool;
using ToolTest::TempDir;

struct PeakRow {
    long bin;
    double binHz, magnitude, dbfs, peakHz, peakDbfs;
};

// The rows of the peak table (after the description, the note and the header).
std::vector<PeakRow> ParsePeaks(const std::string& out) {
    std::istringstream lines(out);
    std::string line;
    std::vector<PeakRow> rows;
    for (int i = 0; std::getline(lines, line); ++i) {
        PeakRow row{};
        if (i >= 3 && std::sscanf(line.c_str(), "%ld %lf %lf %lf %lf %lf", &row.bin, &row.binHz, &row.magnitude,
                                  &row.dbfs, &row.peakHz, &row.peakDbfs) == 6) {
            rows.push_back(row);
        }
    }
    return rows;
}

std::vector<double> ParseCsvMagnitudes(const std::string& out) {
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "bin,frequency_hz,magnitude,dbfs");
    std::vector<double> magnitudes;
    while (std::getline(lines, line)) {
        long bin = 0;
        double hz = 0, magnitude = 0;
        EXPECT_EQ(std::sscanf(line.c_str(), "%ld,%lf,%lf", &bin, &hz, &magnitude), 3) << line;
        magnitudes.push_back(magnitude);
    }
    return magnitudes;
}

bool HaveSox() {
    return std::system("sox --version >/dev/null 2>&1") == 0;
}

int RunCommand(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SpectrumModes, FindsTonesBetweenBinsInEveryFormatRateAndChannelCount) {
    if (!HaveSox()) {
        GTEST_SKIP() << "sox is not installed";
    }
    TempDir dir;
    struct Format {
        const char* file;
        std::vector<std::string> encoding;  // sox output options
        int rate;
        int channels;
        double levelToleranceDb;
    };
    const std::vector<Format> formats = {
        {"u8.wav", {"-b", "8"}, 1000, 1, 0.3},
        {"s16.wav", {"-b", "16"}, 8000, 2, 0.01},
        {"s24.wav", {"-b", "24"}, 96000, 6, 0.01},
        {"s32.wav", {"-b", "32"}, 44100, 3, 0.01},
        {"f32.wav", {"-e", "floating-point", "-b", "32"}, 48000, 4, 0.01},
        {"f64.wav", {"-e", "floating-point", "-b", "64"}, 22050, 1, 0.01},
        {"s16.flac", {"-b", "16"}, 44100, 2, 0.01},
        {"s24.flac", {"-b", "24"}, 96000, 5, 0.01},
        {"s16.aiff", {"-b", "16"}, 11025, 2, 0.01},
        {"vorbis.ogg", {}, 44100, 2, 0.5},
        {"layer3.mp3", {}, 44100, 2, 0.5},
        {"layer3-mono.mp3", {}, 16000, 1, 0.5},
    };
    constexpr int kN = 1024;
    for (const Format& f : formats) {
        SCOPED_TRACE(f.file);
        // Channel c holds a tone 0.3 bin above bin 40 + 30 c, at -6.02 dBFS (amplitude 0.5).
        std::vector<double> bins;
        std::vector<std::string> sox = {"sox", "-n", "-r", std::to_string(f.rate), "-c", std::to_string(f.channels)};
        sox.insert(sox.end(), f.encoding.begin(), f.encoding.end());
        sox.insert(sox.end(), {dir.Path(f.file), "synth", "1.5"});
        for (int c = 0; c < f.channels; ++c) {
            bins.push_back(40.0 + 30.0 * c + 0.3);
            char hz[32];
            std::snprintf(hz, sizeof hz, "%.6f", bins.back() * f.rate / kN);
            sox.insert(sox.end(), {"sine", hz});
        }
        sox.insert(sox.end(), {"gain", "-6.0206"});
        ASSERT_EQ(RunCommand(sox), 0);
        for (int c = 0; c < f.channels; ++c) {
            SCOPED_TRACE("channel " + std::to_string(c));
            const ToolTest::Run run = RunTool(dir, {dir.Path(f.file), "--n", std::to_string(kN), "--window", "hann",
                                                    "--channel", std::to_string(c), "--offset", "0.1", "--peaks", "1"});
            ASSERT_EQ(run.status, 0) << run.err;
            const std::vector<PeakRow> peaks = ParsePeaks(run.out);
            ASSERT_EQ(peaks.size(), 1u) << run.out;
            EXPECT_NEAR(peaks[0].peakHz * kN / f.rate, bins[static_cast<std::size_t>(c)], 0.05);
            EXPECT_NEAR(peaks[0].peakDbfs, -6.0206, f.levelToleranceDb);
        }

        // The last channel again: from standard input (redirected, and piped), averaged over the
        // whole file, and as a spectrogram.
        const std::string last = std::to_string(f.channels - 1);
        const std::string bytes = ToolTest::ReadFile(dir.Path(f.file));
        std::vector<ToolTest::RunOptions> inputs(2);
        inputs[0].stdinPath = dir.Path(f.file);
        inputs[1].stdinData = &bytes;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            SCOPED_TRACE(i == 0 ? "redirected" : "piped");
            for (const std::vector<std::string>& mode :
                 {std::vector<std::string>{"--window", "hann", "--offset", "0.1"},
                  std::vector<std::string>{"--average"}}) {
                std::vector<std::string> args = {"-", "--n", std::to_string(kN), "--channel", last, "--peaks", "1"};
                args.insert(args.end(), mode.begin(), mode.end());
                const ToolTest::Run run = RunTool(dir, args, inputs[i]);
                ASSERT_EQ(run.status, 0) << run.err;
                const std::vector<PeakRow> peaks = ParsePeaks(run.out);
                ASSERT_EQ(peaks.size(), 1u) << run.out;
                EXPECT_NEAR(peaks[0].peakHz * kN / f.rate, bins.back(), 0.05) << mode.back();
                EXPECT_NEAR(peaks[0].peakDbfs, -6.0206, 2 * f.levelToleranceDb) << mode.back();
            }
        }
        const ToolTest::Run spectrogram = RunTool(
            dir, {dir.Path(f.file), "--n", std::to_string(kN), "--channel", last, "--spectrogram", dir.Path("s.png")});
        ASSERT_EQ(spectrogram.status, 0) << spectrogram.err;
        EXPECT_EQ(ToolTest::ReadFile(dir.Path("s.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
    }
}

TEST(SpectrumModes, RefinedPeaksLieWithinAFractionOfABin) {
    TempDir dir;
    constexpr int kN = 4096, kRate = 48000;
    struct Window {
        const char* name;
        double binTolerance;
        double dbTolerance;
    };
    const std::vector<Window> windows = {{"rect", 0.002, 0.005},
                                         {"hann", 0.002, 0.005},
                                         {"hamming", 0.002, 0.005},
                                         {"blackman-harris", 0.002, 0.005},
                                         {"flattop", 0.01, 0.005}};
    for (const double bin : {700.0, 700.25, 700.5, 1234.71}) {
        const std::string file = dir.Path("tone.wav");
        ToolTest::WriteFrames(file, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, kRate,
                              ToolTest::Tone(bin * kRate / kN, 0.5, kN, kRate));
        for (const Window& w : windows) {
            SCOPED_TRACE(std::string(w.name) + " at bin " + std::to_string(bin));
            const ToolTest::Run run = RunTool(dir, {file, "--window", w.name, "--peaks", "1"});
            ASSERT_EQ(run.status, 0) << run.err;
            const std::vector<PeakRow> peaks = ParsePeaks(run.out);
            ASSERT_EQ(peaks.size(), 1u) << run.out;
            EXPECT_NEAR(peaks[0].peakHz * kN / kRate, bin, w.binTolerance);
            EXPECT_NEAR(peaks[0].peakDbfs, 20.0 * std::log10(0.5), w.dbTolerance);  // amplitude 0.5
        }
    }
}

TEST(SpectrumModes, EnginesAgreeOnSixteenBitFilesAndTheRealOneKeepsMorePrecision) {
    TempDir dir;
    std::mt19937 random(12);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (const int n : {1000, 4096}) {
        SCOPED_TRACE(n);
        std::vector<double> data(static_cast<std::size_t>(n));
        double sumOfSquares = 0.0;
        for (double& x : data) {
            x = sample(random) / 32768.0;
            sumOfSquares += x * x;
        }
        const std::string file = dir.Path("noise.wav");
        ToolTest::WriteFrames(file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000, data);
        const ToolTest::Run calculator =
            RunTool(dir, {file, "--n", std::to_string(n), "--engine", "calculator", "--csv"});
        const ToolTest::Run real = RunTool(dir, {file, "--n", std::to_string(n), "--engine", "real", "--csv"});
        ASSERT_EQ(calculator.status, 0) << calculator.err;
        ASSERT_EQ(real.status, 0) << real.err;
        const std::vector<double> a = ParseCsvMagnitudes(calculator.out), b = ParseCsvMagnitudes(real.out);
        ASSERT_EQ(a.size(), static_cast<std::size_t>(n / 2 + 1));
        ASSERT_EQ(a.size(), b.size());
        // Each engine stays within 4 eps log2(N) rms (+ 4 eps of the value) of the exact spectrum.
        const double eps = std::ldexp(1.0, -52), rms = std::sqrt(sumOfSquares / n);
        for (std::size_t k = 0; k < a.size(); ++k) {
            EXPECT_NEAR(a[k], b[k], 8.0 * eps * std::log2(n) * rms + 8.0 * eps * a[k]) << "bin " << k;
        }
    }

    // A tone at 2^-20 of full scale, below the 16-bit step: the calculator's samples are all zero.
    const std::string quiet = dir.Path("quiet.wav");
    ToolTest::WriteFrames(quiet, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 48000,
                          ToolTest::Tone(64 * 48000.0 / 1024, std::ldexp(1.0, -20), 1024, 48000));
    const ToolTest::Run real = RunTool(dir, {quiet, "--n", "1024", "--csv"});
    const ToolTest::Run calculator = RunTool(dir, {quiet, "--n", "1024", "--engine", "calculator", "--csv"});
    ASSERT_EQ(real.status, 0) << real.err;
    ASSERT_EQ(calculator.status, 0) << calculator.err;
    EXPECT_NEAR(ParseCsvMagnitudes(real.out)[64], std::ldexp(1.0, -21), 0.02 * std::ldexp(1.0, -21));  // 24-bit steps
    EXPECT_EQ(ParseCsvMagnitudes(calculator.out)[64], 0.0);
}

// One second of 512 Hz then one of 4096 Hz at 32768 Hz: each is on a bin of N = 1024, and blocks
// with hop 1024 never straddle the change.
std::string WriteTwoTones(const TempDir& dir) {
    std::vector<double> data = ToolTest::Tone(512.0, 0.5, 32768, 32768);
    const std::vector<double> second = ToolTest::Tone(4096.0, 0.5, 32768, 32768);
    data.insert(data.end(), second.begin(), second.end());
    const std::string file = dir.Path("two.wav");
    ToolTest::WriteFrames(file, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 32768, data);
    return file;
}

TEST(SpectrumModes, AverageIsTheRmsOfTheBlocksMagnitudesOverTheChosenRange) {
    TempDir dir;
    const std::string file = WriteTwoTones(dir);
    struct Case {
        std::vector<std::string> range;
        const char* blocks;
        double at512, at4096;
    };
    const double half = 0.25 / std::sqrt(2.0);  // present in half of the blocks: sqrt(0.25^2 / 2)
    const std::vector<Case> cases = {
        {{}, "64 blocks", half, half},
        {{"--duration", "1"}, "32 blocks", 0.25, 0.0},
        {{"--start", "1"}, "32 blocks", 0.0, 0.25},
        {{"--offset", "0.5", "--duration", "1"}, "32 blocks", half, half},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {file, "--n", "1024", "--hop", "1024", "--window", "rect", "--average"};
        args.insert(args.end(), c.range.begin(), c.range.end());
        SCOPED_TRACE(c.blocks);
        const ToolTest::Run table = RunTool(dir, args);
        ASSERT_EQ(table.status, 0) << table.err;
        EXPECT_NE(table.out.find(c.blocks), std::string::npos) << table.out;
        args.push_back("--csv");
        const ToolTest::Run csv = RunTool(dir, args);
        ASSERT_EQ(csv.status, 0) << csv.err;
        const std::vector<double> m = ParseCsvMagnitudes(csv.out);
        ASSERT_EQ(m.size(), 513u);
        EXPECT_NEAR(m[16], c.at512, 1e-9);
        EXPECT_NEAR(m[128], c.at4096, 1e-9);
    }
}

// A file of several of the chunks the tool reads ahead: five tones, each in 40 blocks of its own,
// average to 0.25 * sqrt(share of the blocks) each, so a chunk lost, repeated or cut short shows.
TEST(SpectrumModes, AverageOfAFileReadInManyChunksTakesEveryBlockOnce) {
    TempDir dir;
    std::vector<double> data;
    for (int s = 0; s < 5; ++s) {  // 512 (s + 1) Hz: bin 16 (s + 1) of 1024 at 32768 Hz
        const std::vector<double> tone = ToolTest::Tone(512.0 * (s + 1), 0.5, 40 * 1024, 32768);
        data.insert(data.end(), tone.begin(), tone.end());
    }
    const std::string file = dir.Path("five.wav");
    ToolTest::WriteFrames(file, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 32768, data);
    struct Case {
        std::vector<std::string> range;
        const char* blocks;
        std::vector<int> perTone;  // blocks of each tone
    };
    const std::vector<Case> cases = {
        {{}, "200 blocks", {40, 40, 40, 40, 40}},
        {{"--offset", "0.5", "--duration", "4", "--threads", "3"}, "128 blocks", {24, 40, 40, 24, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocks);
        std::vector<std::string> args = {file, "--n", "1024", "--hop", "1024", "--window", "rect", "--average"};
        args.insert(args.end(), c.range.begin(), c.range.end());
        const ToolTest::Run table = RunTool(dir, args);
        ASSERT_EQ(table.status, 0) << table.err;
        EXPECT_NE(table.out.find(c.blocks), std::string::npos) << table.out;
        args.push_back("--csv");
        const ToolTest::Run csv = RunTool(dir, args);
        ASSERT_EQ(csv.status, 0) << csv.err;
        const std::vector<double> m = ParseCsvMagnitudes(csv.out);
        ASSERT_EQ(m.size(), 513u);
        const int total = std::accumulate(c.perTone.begin(), c.perTone.end(), 0);
        for (std::size_t s = 0; s < 5; ++s) {
            EXPECT_NEAR(m[16 * (s + 1)], 0.25 * std::sqrt(c.perTone[s] / static_cast<double>(total)), 1e-9)
                << "tone " << s;
        }
    }
}

// Blocks computed on several threads are summed in block order: the average and the spectrogram are
// the same bytes for any thread count. About 2000 blocks of noise, so that every engine takes part
// in several batches, the last batch is partial and the spectrogram merges its columns.
TEST(SpectrumModes, WholeFileOutputIsTheSameBytesForAnyThreadCount) {
    TempDir dir;
    std::mt19937 random(12);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<double> data(2 * 32768);
    for (double& x : data) {
        x = sample(random) / 32768.0;
    }
    const std::string file = dir.Path("noise.wav");
    ToolTest::WriteFrames(file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 32768, data);
    struct Mode {
        std::vector<std::string> arguments;
        std::string output;  // a file it writes; empty: standard output
    };
    const std::vector<Mode> modes = {
        {{"--average", "--csv"}, ""},
        {{"--average", "--window", "blackman-harris"}, ""},
        {{"--spectrogram", dir.Path("s.png")}, dir.Path("s.png")},
    };
    // Each planning mode, from an empty cache (the estimate modes' first runs compute on FFTW's
    // estimate) and then from the cache the last of those runs left (measured where the mode saves).
    for (const char* planning : {"measure", "estimate", "estimate-then-measure"}) {
        for (const Mode& mode : modes) {
            // Measure's runs share the cache: two measurements of N may choose different plans.
            std::remove(dir.Path(".cache/quorvane/wisdom").c_str());
            for (const bool emptyCache : {true, false}) {
                std::vector<std::string> outputs;
                for (const char* threads : {"1", "4", "3"}) {
                    if (emptyCache && std::string(planning) != "measure") {
                        std::remove(dir.Path(".cache/quorvane/wisdom").c_str());
                    }
                    std::vector<std::string> args = {file,        "--n",   "512",        "--hop", "32",
                                                     "--threads", threads, "--planning", planning};
                    args.insert(args.end(), mode.arguments.begin(), mode.arguments.end());
                    const ToolTest::MeasurementWatch detached(dir.Dir());
                    const ToolTest::Run run = RunTool(dir, args);
                    ASSERT_EQ(run.status, 0) << run.err;
                    // Until the run's detached measurement (estimate-then-measure) has saved, the
                    // cache is neither empty nor the one the mode leaves.
                    ASSERT_TRUE(detached.WaitUntilAllEnded()) << "a detached measurement did not end";
                    outputs.push_back(mode.output.empty() ? run.out : ToolTest::ReadFile(mode.output));
                    ASSERT_FALSE(outputs.back().empty());
                    SCOPED_TRACE(mode.arguments[0] + " " + mode.arguments[1] + " with --threads " + threads +
                                 " --planning " + planning + (emptyCache ? ", empty cache" : ", cache kept"));
                    EXPECT_TRUE(outputs.back() == outputs.front());
                }
            }
        }
    }
}

TEST(SpectrumModes, SpectrogramPutsTimeAcrossAndFrequencyUpInEveryFormat) {
    TempDir dir;
    const std::string file = WriteTwoTones(dir);
    for (const char* name : {"s.png", "s.svg", "s.pdf"}) {
        const ToolTest::Run run = RunTool(dir, {file, "--n", "1024", "--hop", "256", "--spectrogram", dir.Path(name)});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("written to"), std::string::npos) << run.out;
    }
    EXPECT_NE(ToolTest::ReadFile(dir.Path("s.svg")).find("</svg>"), std::string::npos);
    EXPECT_EQ(ToolTest::ReadFile(dir.Path("s.pdf")).substr(0, 5), "%PDF-");

    const PngImage image(dir.Path("s.png"));
    ASSERT_TRUE(image.Ok());
    EXPECT_EQ(image.Width(), 1000);
    EXPECT_EQ(image.Height(), 570);
    // The image spans 0 .. 2 s across 800 pixels from x = 80, and 0 .. 16384 Hz up 440 pixels
    // from y = 490.
    const auto at = [&](double seconds, double hz) {
        return image.At(80 + static_cast<int>(800 * seconds / 2.0), 490 - 1 - static_cast<int>(440 * hz / 16384.0));
    };
    // Loud is yellow-green (much green), the floor is dark violet (almost none).
    EXPECT_GT(at(0.5, 512).g, 150);
    EXPECT_LT(at(1.5, 512).g, 40);
    EXPECT_GT(at(1.5, 4096).g, 150);
    EXPECT_LT(at(0.5, 4096).g, 40);
    EXPECT_LT(at(0.5, 10000).g, 40);
}

TEST(SpectrumModes, PlotsOfLargeBlocksStaySmallInEveryFormat) {
    TempDir dir;
    constexpr int kN = 1 << 18;  // 131073 bins, about 150 per pixel column
    std::vector<double> data = ToolTest::Tone(1000.0, 0.5, kN, 48000);
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 1e-3);
    for (double& x : data) {
        x += noise(random);
    }
    const std::string file = dir.Path("long.wav");
    ToolTest::WriteFrames(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, data);
    for (const char* name : {"p.svg", "p.pdf", "p.png"}) {
        SCOPED_TRACE(name);
        const ToolTest::Run run = RunTool(dir, {file, "--n", std::to_string(kN), "--plot", dir.Path(name)});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string plot = ToolTest::ReadFile(dir.Path(name));
        EXPECT_GT(plot.size(), 1000u);
        EXPECT_LT(plot.size(), 400u * 1024u);  // every bin drawn would be several MB of SVG
    }
    EXPECT_NE(ToolTest::ReadFile(dir.Path("p.svg")).find("</svg>"), std::string::npos);
    EXPECT_EQ(ToolTest::ReadFile(dir.Path("p.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// The spectrogram's frame: 800 x 440 pixels from (80, 50); its colour bar's top row, 0 dBFS.
constexpr int kFrameLeft = 80, kFrameTop = 50, kFrameWidth = 800, kFrameHeight = 440;
constexpr int kBarTopX = kFrameLeft + kFrameWidth + 25 + 9, kBarTopY = kFrameTop + 1;

std::vector<double> ParseCsvColumn(const std::string& out, int column) {
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);
    std::vector<double> values;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i <= column; ++i) {
            std::getline(fields, field, ',');
        }
        values.push_back(field == "-inf" ? -std::numeric_limits<double>::infinity()
                                         : std::strtod(field.c_str(), nullptr));
    }
    return values;
}

// dBFS is of the amplitude: 2 |X_w[k]| / sum(w) for bins 1 .. ceil(N/2) - 1, |X_w[k]| / sum(w) at
// DC and, for even N, at N/2; the magnitude column stays |X_w[k]| / sum(w).
TEST(SpectrumModes, DbfsIsOfTheAmplitudeSoAFullScaleSineReadsZero) {
    TempDir dir;
    struct Component {
        double bin;  // 0: DC; N/2: Nyquist
        double amplitude;
    };
    struct Case {
        const char* name;
        int n;
        std::vector<Component> components;
        std::vector<std::vector<double>> binMagnitudeDbfs;  // {bin, magnitude, dbfs}
    };
    const double minus6 = 20.0 * std::log10(0.5), minus12 = 20.0 * std::log10(0.25);
    const std::vector<Case> cases = {
        {"full-scale sine on bin 2 of 8", 8, {{2, 1.0}}, {{2, 0.5, 0.0}}},
        {"DC, bin 1 and Nyquist of 8",
         8,
         {{0, 0.5}, {1, 0.5}, {4, 0.25}},
         {{0, 0.5, minus6}, {1, 0.25, minus6}, {4, 0.25, minus12}}},
        {"odd N = 9: DC, and its last bin (4) has an image",
         9,
         {{0, 0.25}, {4, 0.5}},
         {{0, 0.25, minus12}, {4, 0.25, minus6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> samples(static_cast<std::size_t>(c.n), 0.0);
        for (const Component& component : c.components) {
            for (std::size_t j = 0; j < samples.size(); ++j) {
                samples[j] += component.amplitude * std::cos(2.0 * M_PI * component.bin * static_cast<double>(j) / c.n);
            }
        }
        const std::string file = dir.Path("tones.wav");
        ToolTest::WriteFrames(file, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 8000, samples);
        const ToolTest::Run run = RunTool(dir, {file, "--n", std::to_string(c.n), "--csv"});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<double> magnitudes = ParseCsvColumn(run.out, 2), dbfs = ParseCsvColumn(run.out, 3);
        ASSERT_EQ(magnitudes.size(), static_cast<std::size_t>(c.n / 2 + 1));
        for (const std::vector<double>& expected : c.binMagnitudeDbfs) {
            const auto k = static_cast<std::size_t>(expected[0]);
            EXPECT_NEAR(magnitudes[k], expected[1], 1e-12) << "bin " << k;
            EXPECT_NEAR(dbfs[k], expected[2], 1e-3) << "bin " << k;
        }
    }

    // The peak table's dbfs and refined peak_dbfs, for a full-scale sine between bins.
    const std::string file = dir.Path("full.wav");
    ToolTest::WriteFrames(file, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 48000,
                          ToolTest::Tone(700.25 * 48000 / 4096, 1.0, 4096, 48000));
    const ToolTest::Run run = RunTool(dir, {file, "--window", "flattop", "--peaks", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<PeakRow> peaks = ParsePeaks(run.out);
    ASSERT_EQ(peaks.size(), 1u) << run.out;
    EXPECT_NEAR(peaks[0].magnitude, 0.5, 1e-3);  // the magnitude column keeps its meaning
    EXPECT_NEAR(peaks[0].dbfs, 0.0, 0.02);
    EXPECT_NEAR(peaks[0].peakDbfs, 0.0, 0.005);
}

// A full-scale sine is drawn at the top of the spectrum plot's 0 dBFS axis and in the colour at
// the top of the spectrogram's colour bar (at N = 512 each of its rows holds one bin: a row pools
// the mean power of its bins, which puts a tone that fills fewer of them lower).
TEST(SpectrumModes, PlotsAndSpectrogramsPutAFullScaleSineAtZeroDbfs) {
    TempDir dir;
    const std::string file = dir.Path("full.wav");
    ToolTest::WriteFrames(file, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 8192, ToolTest::Tone(1024.0, 1.0, 16384, 8192));
    const ToolTest::Run plot = RunTool(dir, {file, "--n", "1024", "--plot", dir.Path("p.png")});
    ASSERT_EQ(plot.status, 0) << plot.err;
    const PngImage spectrum(dir.Path("p.png"));
    ASSERT_TRUE(spectrum.Ok());
    // The trace is blue; the frame's top edge (0 dBFS) is at y = 50, 6 dB lower is 14 pixels down.
    int highest = spectrum.Height();
    for (int y = 0; y < spectrum.Height() && highest == spectrum.Height(); ++y) {
        for (int x = 81; x < 930; ++x) {
            const Pixel p = spectrum.At(x, y);
            if (p.b > 150 && p.r < 120 && p.b - p.r > 80) {
                highest = y;
                break;
            }
        }
    }
    EXPECT_LE(highest, 52) << "the trace's highest point";

    const ToolTest::Run run = RunTool(dir, {file, "--n", "512", "--spectrogram", dir.Path("s.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    const PngImage image(dir.Path("s.png"));
    ASSERT_TRUE(image.Ok());
    const int toneRow = kFrameTop + kFrameHeight - 1 - static_cast<int>(kFrameHeight * 1024.0 / 4096.0);
    const Pixel top = image.At(kBarTopX, kBarTopY);
    bool found = false;
    for (int y = toneRow - 2; y <= toneRow + 2; ++y) {
        found = found || image.At(kFrameLeft + kFrameWidth / 2, y) == top;
    }
    EXPECT_TRUE(found) << "no pixel near the tone's row has the colour of 0 dBFS (" << top.r << ", " << top.g << ", "
                       << top.b << ")";
}

// The colour bar's unit, "dBFS" above it, stands clear of its top tick's label, "0" to its right:
// at least 5 blank pixel rows from the unit's lowest dark pixel to the label's highest.
TEST(SpectrumModes, ColourBarUnitStandsClearOfItsTopLabel) {
    TempDir dir;
    ToolTest::WriteFrames(dir.Path("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000,
                          ToolTest::Tone(1000.0, 0.5, 8000, 8000));
    const ToolTest::Run run = RunTool(dir, {dir.Path("tone.wav"), "--n", "512", "--spectrogram", dir.Path("s.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    const PngImage image(dir.Path("s.png"));
    ASSERT_TRUE(image.Ok());
    const int barLeft = kFrameLeft + kFrameWidth + 25, barRight = barLeft + 18;
    const auto dark = [&](int x, int y) {
        const Pixel p = image.At(x, y);
        return p.r < 128 && p.g < 128 && p.b < 128;
    };
    int unitBottom = -1, labelTop = image.Height();
    for (int y = 10; y < kFrameTop; ++y) {
        for (int x = barLeft - 12; x <= barRight + 4; ++x) {
            unitBottom = dark(x, y) ? std::max(unitBottom, y) : unitBottom;
        }
    }
    for (int y = kFrameTop - 15; y < kFrameTop + 10; ++y) {
        for (int x = barRight + 6; x <= barRight + 20; ++x) {
            labelTop = dark(x, y) ? std::min(labelTop, y) : labelTop;
        }
    }
    ASSERT_GE(unitBottom, 0) << "no unit above the bar";
    ASSERT_LT(labelTop, image.Height()) << "no label at the bar's top";
    EXPECT_GE(labelTop - unitBottom - 1, 5)
        << "unit ends at row " << unitBottom << ", label starts at row " << labelTop;
}

// Clicks at 0.1 s and 1.9 s are drawn there: each block stands at its centre on the time axis,
// which runs from the first block's start (0 s) to the last block's end (here 2 s).
TEST(SpectrumModes, SpectrogramDrawsEachBlockAtItsCentre) {
    TempDir dir;
    constexpr int kRate = 8000;
    std::vector<double> data(2 * kRate, 0.0);
    data[static_cast<std::size_t>(0.1 * kRate)] = 1.0;
    data[static_cast<std::size_t>(1.9 * kRate)] = 1.0;
    const std::string file = dir.Path("clicks.wav");
    ToolTest::WriteFrames(file, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, kRate, data);
    // Blocks of 1024 every 64 frames: the last one ends at frame 16000, 2 s.
    const ToolTest::Run run =
        RunTool(dir, {file, "--n", "1024", "--hop", "64", "--floor", "-80", "--spectrogram", dir.Path("s.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_NE(run.out.find("from 0 s to 2 s"), std::string::npos) << run.out;
    const PngImage image(dir.Path("s.png"));
    ASSERT_TRUE(image.Ok());
    const int row = kFrameTop + kFrameHeight / 2;  // 2000 Hz: only the clicks are there
    for (const double click : {0.1, 1.9}) {
        SCOPED_TRACE("click at " + std::to_string(click) + " s");
        // Where that row is brightest (green grows with the level in viridis), in the click's half.
        const int first = click < 1.0 ? 0 : kFrameWidth / 2, end = first + kFrameWidth / 2;
        int brightest = -1;
        for (int x = first; x < end; ++x) {
            brightest = std::max(brightest, image.At(kFrameLeft + x, row).g);
        }
        double sum = 0.0;
        int count = 0;
        for (int x = first; x < end; ++x) {
            if (image.At(kFrameLeft + x, row).g == brightest) {
                sum += x + 0.5;
                ++count;
            }
        }
        ASSERT_GT(count, 0);
        const double seconds = 2.0 * (sum / count) / kFrameWidth;
        EXPECT_NEAR(seconds, click, 0.006) << "drawn at " << seconds << " s";
    }
}

// An SVG renderer draws the spectrogram's cells as sharply as the PNG: the image is embedded at
// one pixel per pixel, so that no renderer interpolates between blocks.
TEST(SpectrumModes, SvgSpectrogramIsAsSharpAsThePng) {
    if (std::system("rsvg-convert --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "rsvg-convert is not installed";
    }
    TempDir dir;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> noise(-0.5, 0.5);
    std::vector<double> data(16000);
    for (double& x : data) {
        x = noise(random);
    }
    const std::string file = dir.Path("noise.wav");
    ToolTest::WriteFrames(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, data);
    for (const char* name : {"s.png", "s.svg"}) {  // 15 blocks: each 53 pixels wide
        const ToolTest::Run run =
            RunTool(dir, {file, "--n", "1024", "--hop", "1024", "--window", "rect", "--spectrogram", dir.Path(name)});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    ASSERT_EQ(RunCommand({"rsvg-convert", dir.Path("s.svg"), "-o", dir.Path("svg.png")}), 0);
    const PngImage png(dir.Path("s.png")), svg(dir.Path("svg.png"));
    ASSERT_TRUE(png.Ok());
    ASSERT_TRUE(svg.Ok());
    ASSERT_EQ(svg.Width(), png.Width());
    int differing = 0;
    for (int y = kFrameTop + 1; y < kFrameTop + kFrameHeight - 1; ++y) {
        for (int x = kFrameLeft + 1; x < kFrameLeft + kFrameWidth - 1; ++x) {
            const Pixel a = png.At(x, y), b = svg.At(x, y);
            differing += std::abs(a.r - b.r) > 2 || std::abs(a.g - b.g) > 2 || std::abs(a.b - b.b) > 2;
        }
    }
    EXPECT_EQ(differing, 0) << "pixels of the SVG's image that differ from the PNG's";
}

// The --average plot's title names the input once and keeps the block count whole: a long name
// is what gets shortened.
TEST(SpectrumModes, AveragePlotTitleShortensTheNameNotTheBlockCount) {
    if (std::system("pdftotext -v >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "pdftotext is not installed";
    }
    TempDir dir;
    const std::string longName = dir.Path(std::string(120, 'a') + "-recording.wav");
    // A file of a short name deep down a long path keeps its name whole in the title.
    const std::string deep = dir.Path(std::string(150, 'd'));
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    const std::string deepName = deep + "/take-7-final.wav";
    for (const std::string& file : {dir.Path("short.wav"), longName, deepName}) {
        ToolTest::WriteFrames(file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, ToolTest::Tone(1000.0, 0.5, 8000, 8000));
    }
    for (const std::string& file : {dir.Path("short.wav"), longName, deepName}) {
        SCOPED_TRACE(file);
        const ToolTest::Run run =
            RunTool(dir, {file, "--n", "1024", "--hop", "512", "--average", "--plot", dir.Path("p.pdf")});
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(RunCommand({"pdftotext", dir.Path("p.pdf"), dir.Path("p.txt")}), 0);
        const std::string text = ToolTest::ReadFile(dir.Path("p.txt"));
        EXPECT_NE(text.find("Average spectrum of '"), std::string::npos) << text;
        EXPECT_EQ(text.find("average of"), std::string::npos) << text;
        EXPECT_NE(text.find("channel 0 of 1, 14 blocks every 512 frames from 0 s to 0.96 s (N = 1024, hann)"),
                  std::string::npos)
            << text;
        if (file == deepName) {
            EXPECT_NE(text.find("\u2026/take-7-final.wav'"), std::string::npos) << text;
        }
    }
}

}  // namespace
