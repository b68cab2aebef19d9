// Writes the seed corpus of every fuzz target that has one: <dir>/<target>/<seed name>, each file
// encoded from the seed's description in the target's input header. The build runs it, so the
// seeds always match the decoder they were written for.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "calculator_input.h"
#include "spectrum_input_seeds.h"

namespace {

void WriteSeed(const std::filesystem::path& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write the seed " + (dir / name).string());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus-dir>\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path calculator = std::filesystem::path(argv[1]) / "calculator_fuzz";
        std::filesystem::remove_all(calculator);  // no stale seeds from an older description
        std::filesystem::create_directories(calculator);
        for (const QuorvaneFuzz::CalculatorSeed& seed : QuorvaneFuzz::CalculatorSeeds()) {
            WriteSeed(calculator, seed.name, QuorvaneFuzz::EncodeCalculatorInput(seed.input));
        }
        const std::filesystem::path spectrum = std::filesystem::path(argv[1]) / "spectrum_input_fuzz";
        std::filesystem::remove_all(spectrum);
        std::filesystem::create_directories(spectrum);
        for (const QuorvaneFuzz::SpectrumInputSeed& seed : QuorvaneFuzz::SpectrumInputSeeds()) {
            WriteSeed(spectrum, seed.name, seed.bytes);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
