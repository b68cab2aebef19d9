// quorvane-spectrum against input meant to hurt it: crafted headers that claim far more data than
// there is, pipes, special files, names that look like options, outputs that would replace the
// input, and samples that are not numbers. Each case checks the exit status, the message and the
// tool's peak memory.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tool_runner.h"

namespace {

using ToolTest::RunOptions;
using ToolTest::RunTool;
using ToolTest::TempDir;

// Appends the low `bytes` bytes of value, least significant first, and drops the rest: 1024 in 2
// bytes becomes 00 04. At most 4 bytes may be asked for, as a shift by 32 or more is undefined for
// a 32-bit value.
void PutLittleEndian(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// A 16-bit PCM WAV header whose RIFF and data chunks claim these sizes, padded with zero bytes
// (silent frames) to `total` bytes.
std::string WavHeader(int channels, std::size_t total, std::uint32_t riffBytes, std::uint32_t dataBytes) {
    std::string h = "RIFF";
    PutLittleEndian(h, riffBytes, 4);
    h += "WAVEfmt ";
    PutLittleEndian(h, 16, 4);
    PutLittleEndian(h, 1, 2);  // PCM
    PutLittleEndian(h, static_cast<std::uint32_t>(channels), 2);
    PutLittleEndian(h, 48000, 4);
    PutLittleEndian(h, 48000u * 2u * static_cast<std::uint32_t>(channels), 4);
    PutLittleEndian(h, 2u * static_cast<std::uint32_t>(channels), 2);
    PutLittleEndian(h, 16, 2);
    h += "data";
    PutLittleEndian(h, dataBytes, 4);
    h.resize(total, '\0');
    return h;
}

// A header whose sizes claim nearly 4 GiB.
std::string HugeClaimWav(int channels, std::size_t total) {
    return WavHeader(channels, total, 0xFFFFFFF0u, 0xFFFFFF00u);
}

// A mono file of `frames` silent frames that takes no disk space: its data is a hole
// (truncate() past the header).
void SparseWav(const std::string& path, std::uint32_t frames) {
    ToolTest::WriteBytes(path, WavHeader(1, 44, 36u + 2u * frames, 2u * frames));
    ASSERT_EQ(truncate(path.c_str(), 44 + 2 * static_cast<off_t>(frames)), 0);
}

// Peak memory the tool may use on these small inputs: well below the 1 GiB that believing the
// smallest claim here would take (2^27 doubles), with room for the sanitizers' own overhead (a
// plain build peaks near 15 MiB, an ASan build near 180 MiB).
constexpr long kMemoryBoundKb = 400 * 1024;

// One run of the tool and what must come of it. The two stdin fields come last and have defaults,
// so a case that needs neither can leave them out; one that pipes has to pass an empty stdinFile
// first.
struct Case {
    const char* name;
    std::vector<std::string> args;  // run in the test directory
    int status;
    std::string message;         // in stderr when failing, in stdout when not
    std::string stdinFile = "";  // redirected from this file (in the test directory)
    std::string stdinPipe = "";  // else piped from this file's bytes, when set
};

class HostileInput : public ::testing::Test {
protected:
    void SetUp() override {
        ToolTest::WriteBytes(dir_.Path("huge1.wav"), HugeClaimWav(1, 108));
        ToolTest::WriteBytes(dir_.Path("huge8.wav"), HugeClaimWav(8, 108));
        ToolTest::WriteBytes(dir_.Path("huge1024.wav"), HugeClaimWav(1024, 108));
        ToolTest::WriteBytes(dir_.Path("ten.wav"), HugeClaimWav(1, 44 + 20));
        SparseWav(dir_.Path("sparse.wav"), 1u << 27);
        ToolTest::WriteBytes(dir_.Path("notes.txt"), "this is not audio\n");
        ToolTest::WriteBytes(dir_.Path("victim.txt"), "keep me\n");
        const std::vector<double> tone = ToolTest::Tone(3000.0, 0.5, 4096, 48000);
        const int pcm16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        ToolTest::WriteFrames(dir_.Path("tone.wav"), pcm16, 1, 48000, tone);
        ToolTest::WriteFrames(dir_.Path("--csv"), pcm16, 1, 48000, tone);
        ToolTest::WriteFrames(dir_.Path("--svg=victim.txt"), pcm16, 1, 48000, tone);
        ToolTest::WriteFrames(dir_.Path("song.png"), pcm16, 1, 48000, tone);
        ASSERT_EQ(link(dir_.Path("song.png").c_str(), dir_.Path("alias.png").c_str()), 0);
        ASSERT_EQ(symlink("song.png", dir_.Path("symlink.svg").c_str()), 0);
        ToolTest::WriteFrames(dir_.Path("one.wav"), pcm16, 1, 48000, {0.5});
        std::vector<double> bad(64, 0.25);
        bad[3] = std::numeric_limits<double>::quiet_NaN();
        ToolTest::WriteFrames(dir_.Path("nan.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, bad);
        std::vector<double> late(200000, 0.25);  // past the first chunks the tool reads ahead
        late[150001] = std::numeric_limits<double>::quiet_NaN();
        ToolTest::WriteFrames(dir_.Path("late-nan.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, late);
        std::vector<double> stereo(128, 0.25);
        stereo[2 * 5 + 1] = std::numeric_limits<double>::infinity();
        ToolTest::WriteFrames(dir_.Path("inf.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, stereo);
        ASSERT_EQ(mkdir(dir_.Path("folder").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(dir_.Path("plotdir.png").c_str(), 0700), 0);
        hostileName_ = std::string("line\nbreak \x1b[31mred\x1b[0m \xff\xfe bad utf-8 ");
        for (int i = 0; i < 100; ++i) {
            hostileName_ += "\xc3\xa9";  // é: a name of 240 bytes
        }
        hostileName_ += ".wav";
        ToolTest::WriteFrames(dir_.Path(hostileName_), pcm16, 1, 48000, tone);
    }

    TempDir dir_;
    std::string hostileName_;
};

TEST_F(HostileInput, EachIsRefusedClearlyOrHandledInBoundedMemory) {
    const std::string big = "134217728";  // 2^27 samples: 1 GiB of doubles if taken from the claim
    const std::vector<Case> cases = {
        {"huge claim on a pipe", {"-", "--n", big}, 1, "standard input has 32 frames", "", "huge1.wav"},
        {"huge claim, 8 channels, on a pipe", {"-", "--n", big}, 1, "standard input has 4 frames", "", "huge8.wav"},
        {"huge claim, 1024 channels, on a pipe", {"-", "--n", big}, 1, "has 0 frames", "", "huge1024.wav"},
        {"huge claim in a file", {"huge1.wav", "--n", big}, 1, "'huge1.wav' has 32 frames"},
        // The header says the block is not there: refused before the file's 2^27 frames are read.
        {"block longer than a long file",
         {"sparse.wav", "--n", "268435456"},
         1,
         "'sparse.wav' has 134217728 frames at 48000 Hz, so no block of 268435456 samples"},
        {"NaN far into an average", {"late-nan.wav", "--average", "--threads", "3"}, 1, "NaN at frame 150001"},
        {"NaN far into a spectrogram", {"late-nan.wav", "--spectrogram", "s.png"}, 1, "NaN at frame 150001"},
        {"huge claim averaged", {"huge8.wav", "--n", big, "--average"}, 1, "has 4 frames"},
        {"huge claim, 10 frames", {"ten.wav", "--n", "4096"}, 1, "has 10 frames at 48000 Hz"},
        {"one frame", {"one.wav", "--n", "4"}, 1, "has 1 frame at 48000 Hz"},
        {"NaN sample", {"nan.wav", "--n", "16"}, 1, "NaN at frame 3 of channel 0"},
        {"infinite sample", {"inf.wav", "--n", "16", "--channel", "1"}, 1, "infinite value at frame 5 of channel 1"},
        {"offset 1e20", {"tone.wav", "--offset", "1e20"}, 1, "--offset 1e+20 s is frame 4.8e+24 at 48000 Hz"},
        {"offset 1e300", {"tone.wav", "--offset", "1e300"}, 1, "past the end of any file"},
        {"offset past the end", {"tone.wav", "--n", "1024", "--offset", "1e6"}, 1, "has 4096 frames"},
        {"offset NaN", {"tone.wav", "--offset", "nan"}, 2, "--offset needs a number of seconds, got 'nan'"},
        {"offset infinite", {"tone.wav", "--offset", "inf"}, 2, "needs a number of seconds"},
        {"offset negative", {"tone.wav", "--offset", "-1"}, 2, "must not be negative"},
        {"range shorter than a block",
         {"tone.wav", "--average", "--duration", "0.001"},
         1,
         "the range from frame 0 to frame 48 of 'tone.wav' is shorter than one block of 4096 samples"},
        // A block that ends exactly where the range does is in it: one block, two (the second
        // from the analyser's threads), two on the calculator engine (read block by block).
        {"a range of exactly one block",
         {"tone.wav", "--average", "--n", "1024", "--duration", "0.021333333333333333", "--peaks", "1"},
         0,
         "average of 'tone.wav', channel 0 of 1, 1 block every 512 frames from 0 s to 0.0213333 s"},
        {"a range of exactly two blocks from an offset",
         {"tone.wav", "--average", "--n", "1024", "--offset", "0.01", "--duration", "0.032", "--peaks", "1"},
         0,
         "2 blocks every 512 frames from 0.01 s to 0.042 s"},
        {"a range of exactly two blocks on the calculator",
         {"tone.wav", "--engine", "calculator", "--average", "--n", "1024", "--offset", "0.01", "--duration", "0.032",
          "--peaks", "1"},
         0,
         "2 blocks every 512 frames from 0.01 s to 0.042 s"},
        {"duration 1e300", {"tone.wav", "--average", "--duration", "1e300"}, 1, "past the end of any file"},
        {"empty FILE", {""}, 2, "FILE is empty"},
        {"empty FILE after --", {"--", ""}, 2, "FILE is empty"},
        {"a file named --csv", {"--", "--csv", "--n", "1024"}, 2, "only one FILE"},
        {"a file named --csv, analysed", {"--n", "1024", "--", "--csv"}, 0, "'--csv', channel 0 of 1"},
        {"a file named --svg=victim.txt", {"--", "--svg=victim.txt"}, 0, "'--svg=victim.txt', channel 0"},
        {"--svg=victim.txt as an option", {"--svg=victim.txt"}, 2, "needs a file name ending in .svg"},
        {"--plot to an audio name", {"--plot", "tone.wav"}, 2, "ending in .png, .svg or .pdf"},
        {"unknown option", {"--loud=1"}, 2, "unknown option '--loud=1'"},
        {"a plot of what", {"tone.wav", "--spectrogram", "s.png", "--plot", "p.png"}, 2, "add --average"},
        {"value for a flag", {"--csv=yes"}, 2, "--csv takes no value"},
        {"plot over the input", {"song.png", "--plot", "song.png"}, 1, "it is the input file"},
        {"plot over a hard link to the input", {"song.png", "--plot", "alias.png"}, 1, "it is the input file"},
        {"plot over a symbolic link to the input", {"song.png", "--svg", "symlink.svg"}, 1, "it is the input file"},
        {"spectrogram over the input", {"song.png", "--spectrogram", "song.png"}, 1, "it is the input file"},
        {"plot over the input on stdin", {"-", "--plot", "song.png"}, 1, "it is the input file", "song.png"},
        {"plot onto a directory", {"tone.wav", "--plot", "plotdir.png"}, 1, "not a regular file"},
        {"/dev/null", {"/dev/null"}, 1, "cannot read '/dev/null' as audio"},
        {"/dev/zero", {"/dev/zero"}, 1, "cannot read '/dev/zero' as audio"},
        {"a directory", {"folder"}, 1, "it is a directory"},
        {"not audio", {"notes.txt"}, 1, "cannot read 'notes.txt' as audio"},
        {"missing file", {"absent.wav"}, 1, "cannot read 'absent.wav': No such file or directory"},
        {"empty stdin", {"-"}, 1, "cannot read standard input as audio"},
        {"built-in signal, huge N", {"--n", big}, 1, "at most 16777216 samples"},
        {"a pipe", {"-", "--n", "1024", "--peaks", "1"}, 0, "standard input, channel 0 of 1", "", "tone.wav"},
        // Audio given on standard input without FILE is not silently replaced by the built-in signal.
        {"a pipe without FILE",
         {"--csv"},
         2,
         "standard input is a pipe but no FILE was given: give '-'",
         "",
         "tone.wav"},
        {"a redirected file without FILE", {"--n", "1024"}, 2, "standard input is a file but no FILE", "tone.wav"},
        {"/dev/null without FILE", {"--n", "64", "--peaks", "1"}, 0, "built-in signal"},
        {"hostile name, plotted", {hostileName_, "--plot", "out.png"}, 0, "strongest peaks"},
        {"hostile name, spectrogram", {hostileName_, "--spectrogram", "out.pdf", "--n", "512"}, 0, "written to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.cwd = dir_.Dir();
        std::string piped;
        if (!c.stdinFile.empty()) {
            options.stdinPath = dir_.Path(c.stdinFile);
        }
        if (!c.stdinPipe.empty()) {
            piped = ToolTest::ReadFile(dir_.Path(c.stdinPipe));
            options.stdinData = &piped;
        }
        const ToolTest::Run run = RunTool(dir_, c.args, options);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 0) {
            EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        } else {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_EQ(run.err.rfind("quorvane-spectrum: ", 0), 0u) << run.err;
            EXPECT_TRUE(run.out.empty()) << run.out;
        }
        EXPECT_EQ(run.err.find("No Error"), std::string::npos) << run.err;
        EXPECT_LT(run.maxRssKb, kMemoryBoundKb);
    }

    // Nothing that was refused, or analysed as a file, was written over.
    EXPECT_EQ(ToolTest::ReadFile(dir_.Path("victim.txt")), "keep me\n");
    SF_INFO info{};
    SNDFILE* song = sf_open(dir_.Path("song.png").c_str(), SFM_READ, &info);
    ASSERT_NE(song, nullptr) << "the input was damaged";
    EXPECT_EQ(info.frames, 4096);
    sf_close(song);
    EXPECT_EQ(ToolTest::ReadFile(dir_.Path("out.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(ToolTest::ReadFile(dir_.Path("out.pdf")).substr(0, 5), "%PDF-");
}

TEST_F(HostileInput, ReadsAFifo) {
    const std::string fifo = dir_.Path("fifo.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes = ToolTest::ReadFile(dir_.Path("tone.wav"));
    // Opening a FIFO for writing blocks until a reader opens it, so the writing needs its own
    // thread: done here directly, it would wait for a tool that has not been started yet.
    std::thread writer([&] { ToolTest::WriteBytes(fifo, bytes); });
    const ToolTest::Run run = RunTool(dir_, {fifo, "--n", "1024", "--csv"});
    // The join comes before any ASSERT, since a failing one returns from the test and destroying a
    // thread that is still joinable ends the whole process. It also keeps `bytes` and `fifo`,
    // captured by reference, alive for as long as the writer uses them.
    writer.join();
    ASSERT_EQ(run.status, 0) << run.err;
    // The same numbers as from the file itself, to within rounding (FFTW's measured plan may differ
    // from one process to the next).
    const ToolTest::Run file = RunTool(dir_, {dir_.Path("tone.wav"), "--n", "1024", "--csv"});
    ASSERT_EQ(file.status, 0) << file.err;
    std::istringstream fromFifo(run.out), fromFile(file.out);
    std::string a, b;
    int lines = 0;
    while (std::getline(fromFile, b)) {
        ASSERT_TRUE(std::getline(fromFifo, a));
        double x = 0, y = 0;
        // The first line is the column header and is compared only for being there. In the others
        // the first two fields are skipped and the third is read; skipped fields do not count in
        // sscanf's result, so success is 1.
        if (lines++ > 0) {
            ASSERT_EQ(std::sscanf(a.c_str(), "%*d,%*f,%lf", &x), 1) << a;
            ASSERT_EQ(std::sscanf(b.c_str(), "%*d,%*f,%lf", &y), 1) << b;
            EXPECT_NEAR(x, y, 1e-15) << b;
        }
    }
    // One header line and 1024 / 2 + 1 = 513 bins. Without this count, two empty outputs would
    // pass the loop.
    EXPECT_EQ(lines, 514);
}

// A WAV or AIFF file cut short is analysed as far as it goes, with a warning that names the
// frames its header declares and those it holds.
TEST_F(HostileInput, TruncatedFilesAreAnalysedWithAWarning) {
    const std::vector<double> tone = ToolTest::Tone(3000.0, 0.5, 48000, 48000);
    for (const auto& [name, format, bytes] :
         {std::tuple{"cut.wav", SF_FORMAT_WAV, 50000}, std::tuple{"cut.aiff", SF_FORMAT_AIFF, 50000}}) {
        SCOPED_TRACE(name);
        ToolTest::WriteFrames(dir_.Path(name), format | SF_FORMAT_PCM_16, 1, 48000, tone);
        ASSERT_EQ(truncate(dir_.Path(name).c_str(), bytes), 0);
        const ToolTest::Run run = RunTool(dir_, {dir_.Path(name), "--average", "--quiet", "--peaks", "1"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("11 blocks"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("' ends early: its header declares 48000 frames, and the file holds 249"),
                  std::string::npos)
            << run.err;
    }
}

}  // namespace
