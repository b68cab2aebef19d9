// Writes fuzzer inputs that FuzzedDataProvider decodes to chosen values, so that a seed can be
// described by the values it stands for instead of by its bytes. Each Put call is the inverse of
// the Consume call of the same name; make them in the order the target consumes.
//
// FuzzedDataProvider takes integers from the end of the input, most significant byte first, and
// only as many bytes as the range needs. The writer collects the bytes in the order they are
// consumed and reverses them at the end.
#ifndef QUORVANE_FUZZ_SEED_WRITER_H
#define QUORVANE_FUZZ_SEED_WRITER_H

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace QuorvaneFuzz {

class SeedWriter {
public:
    // The inverse of ConsumeIntegralInRange<T>(min, max) returning `value`.
    template <typename T>
    void PutIntegralInRange(T min, T max, T value) {
        static_assert(std::is_integral<T>::value && sizeof(T) <= sizeof(std::uint64_t), "an integer type");
        if (min > max || value < min || value > max) {
            throw std::invalid_argument("seed value " + std::to_string(value) + " is outside [" + std::to_string(min) +
                                        ", " + std::to_string(max) + "]");
        }
        // The same unsigned arithmetic as the decoder: it returns min + (bytes read as an integer).
        const std::uint64_t range = static_cast<std::uint64_t>(max) - static_cast<std::uint64_t>(min);
        const std::uint64_t offset = static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(min);
        std::size_t bytes = 0;
        while (bytes < sizeof(T) && (range >> (bytes * CHAR_BIT)) > 0) {
            ++bytes;
        }
        for (std::size_t i = bytes; i-- > 0;) {  // most significant first
            consumed_.push_back(static_cast<std::uint8_t>(offset >> (i * CHAR_BIT)));
        }
    }

    // The inverse of ConsumeIntegral<T>() returning `value`.
    template <typename T>
    void PutIntegral(T value) {
        PutIntegralInRange(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), value);
    }

    // The input, laid out so that the first value put is the first one consumed.
    std::vector<std::uint8_t> Bytes() const { return std::vector<std::uint8_t>(consumed_.rbegin(), consumed_.rend()); }

private:
    std::vector<std::uint8_t> consumed_;
};

}  // namespace QuorvaneFuzz

#endif
