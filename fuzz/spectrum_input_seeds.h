// Seeds for spectrum_input_fuzz: a command line, a 0xFF byte, then a small WAV file, so that the
// fuzzer starts from inputs that parse and decode.
#ifndef QUORVANE_FUZZ_SPECTRUM_INPUT_SEEDS_H
#define QUORVANE_FUZZ_SPECTRUM_INPUT_SEEDS_H

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace QuorvaneFuzz {

// `name` becomes the file name write_seeds gives the seed, so it must be unique: a second seed of
// the same name would overwrite the first.
struct SpectrumInputSeed {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// Appends the low `bytes` bytes of `value`, lowest first: 8000 (0x1F40) in two bytes gives 40 1F.
// `bytes` may be at most 4, since shifting a 32-bit value by 32 or more is undefined.
inline void PutLittleEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// A PCM WAV of `frames` frames of a sine in every channel; `dataClaim` overrides the data size the
// header states (0: the true size).
inline std::vector<std::uint8_t> SeedWav(int channels, int bits, int frames, std::uint32_t dataClaim = 0) {
    const auto blockAlign = static_cast<std::uint32_t>(channels * bits / 8);
    const std::uint32_t dataSize = blockAlign * static_cast<std::uint32_t>(frames);
    std::vector<std::uint8_t> w = {'R', 'I', 'F', 'F'};
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of format chunk, 8 of data chunk
    // header, then the samples. It keeps the true size even when `dataClaim` makes the data
    // chunk's own size differ.
    PutLittleEndian(w, 36 + dataSize, 4);
    // Going through std::string leaves out the literal's terminating NUL, which a loop over the
    // array itself would write.
    for (const char c : std::string("WAVEfmt ")) {
        w.push_back(static_cast<std::uint8_t>(c));
    }
    PutLittleEndian(w, 16, 4);
    PutLittleEndian(w, 1, 2);
    PutLittleEndian(w, static_cast<std::uint32_t>(channels), 2);
    PutLittleEndian(w, 8000, 4);
    PutLittleEndian(w, 8000 * blockAlign, 4);
    PutLittleEndian(w, blockAlign, 2);
    PutLittleEndian(w, static_cast<std::uint32_t>(bits), 2);
    for (const char c : std::string("data")) {
        w.push_back(static_cast<std::uint8_t>(c));
    }
    PutLittleEndian(w, dataClaim != 0 ? dataClaim : dataSize, 4);
    for (int j = 0; j < frames; ++j) {
        const double x = 0.5 * std::sin(2.0 * 3.14159265358979 * 440.0 * j / 8000.0);
        for (int c = 0; c < channels; ++c) {
            const auto sample = static_cast<std::int32_t>(std::lround(x * (bits == 8 ? 127.0 : 32767.0)));
            // 8-bit WAV samples are unsigned around 128, so silence is 128; wider ones are signed,
            // and the low bytes of the two's complement value are written. 24-bit samples keep the
            // 16-bit scale, their top byte being sign extension.
            PutLittleEndian(w, static_cast<std::uint32_t>(bits == 8 ? sample + 128 : sample), bits / 8);
        }
    }
    return w;
}

// Mirrors the target's split: a NUL ends each argument and the first 0xFF ends the command line,
// so no argument may contain either byte. `file` may, and the program name is left out because the
// target adds it.
inline std::vector<std::uint8_t> SeedInput(const std::vector<std::string>& args,
                                           const std::vector<std::uint8_t>& file) {
    std::vector<std::uint8_t> bytes;
    for (const std::string& arg : args) {
        bytes.insert(bytes.end(), arg.begin(), arg.end());
        bytes.push_back(0);
    }
    bytes.push_back(0xFF);
    bytes.insert(bytes.end(), file.begin(), file.end());
    return bytes;
}

inline std::vector<SpectrumInputSeed> SpectrumInputSeeds() {
    return {
        {"one-block", SeedInput({"--n", "64"}, SeedWav(1, 16, 256))},
        {"average-stereo", SeedInput({"--n=32", "--hop", "8", "--average", "--channel", "1"}, SeedWav(2, 16, 200))},
        {"range-8-bit", SeedInput({"--start", "0.001", "--duration", "0.01", "--spectrogram", "s.png", "--n", "16"},
                                  SeedWav(1, 8, 300))},
        {"huge-claim", SeedInput({"--n", "134217728", "--", "-"}, SeedWav(6, 16, 4, 0xFFFFFF00u))},
        {"mix-of-three", SeedInput({"--channel", "mix", "--average", "--n=16", "--quiet"}, SeedWav(3, 16, 100))},
        {"raw-layout",
         SeedInput({"-", "--raw", "s24be", "--rate=8000", "--channels", "2", "--csv=true"}, SeedWav(2, 24, 40))},
    };
}

}  // namespace QuorvaneFuzz

#endif
