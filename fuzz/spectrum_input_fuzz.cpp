// quorvane-spectrum's command line and file reader under libFuzzer. The input is a command line
// (arguments separated by NUL bytes, up to the first 0xFF byte) and then the bytes of an audio
// file, which libsndfile decodes from memory. Whatever the bytes, parsing either succeeds or
// throws UsageError, and reading either succeeds or throws InputError; blocks start where the
// hop says, hold only finite samples, and reading never goes back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio_input.h"
#include "options.h"

namespace {

void Require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void ReadBlocks(const Spectrum::Options& options, const std::uint8_t* data, std::size_t size) {
    Spectrum::AudioInput input = Spectrum::AudioInput::OpenMemory(data, size, "fuzz input");
    input.CheckChannel(options.channel);
    Require(input.Channels() >= 1 && input.SampleRate() >= 1);
    const std::int64_t start = Spectrum::SecondsToFrames(options.startSeconds, input.SampleRate(), "--offset");
    std::int64_t end = -1;
    if (options.durationSeconds >= 0.0) {
        end = start + Spectrum::SecondsToFrames(options.durationSeconds, input.SampleRate(), "--duration");
    }
    // Keep each run short: small blocks, and a bounded number of them.
    const std::int32_t n = std::min<std::int32_t>(options.n, 4096);
    const std::int64_t hop = options.hop > 0 ? options.hop : std::max<std::int64_t>(1, n / 2);
    Spectrum::BlockStream blocks(input, options.channel, start, end, n, hop);
    std::int64_t position = input.Position();
    for (int i = 0; i < 64; ++i) {
        const double* block = blocks.Next();
        if (block == nullptr) {
            break;
        }
        Require(blocks.BlockStart() == start + i * hop);
        Require(end < 0 || blocks.BlockStart() + n <= end);
        for (std::int32_t j = 0; j < n; ++j) {
            Require(std::isfinite(block[j]));
        }
        Require(input.Position() >= position);
        position = input.Position();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t split = 0;
    while (split < size && data[split] != 0xFF) {
        ++split;
    }
    std::vector<std::string> words = {"quorvane-spectrum"};
    std::string word;
    for (std::size_t i = 0; i < split; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    std::vector<const char*> argv;
    for (const std::string& w : words) {
        argv.push_back(w.c_str());
    }

    Spectrum::Options options;
    try {
        options = Spectrum::ParseOptions(static_cast<int>(argv.size()), argv.data());
    } catch (const Spectrum::UsageError&) {
        return 0;
    }
    Require(options.n >= 1 && (options.channel >= 0 || options.channel == Spectrum::kAllChannels) &&
            options.peaks >= 1);
    Require(std::isfinite(options.startSeconds) && options.startSeconds >= 0.0);
    Require(!options.hasFile || !options.file.empty());

    const std::uint8_t* audio = split < size ? data + split + 1 : data + size;
    try {
        ReadBlocks(options, audio, static_cast<std::size_t>(data + size - audio));
    } catch (const Spectrum::InputError&) {
    }
    return 0;
}
