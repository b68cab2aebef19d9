// A C++ program using an installed Quorvane: the spectrum of a cosine of amplitude 0.5 on bin 8.
#include <quorvane/FFTCalculator.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

int main() {
    using Quorvane::FFTCalculator;
    using Quorvane::Runtime::DoubleArray;
    using Quorvane::Runtime::Int16Array;

    const int n = 64;
    Int16Array samples = Int16Array::New(n);
    DoubleArray spectrum = DoubleArray::New(n / 2 + 1);
    FFTCalculator calculator(n, samples, spectrum);

    for (int j = 0; j < n; ++j) {
        samples[j] =
            static_cast<std::int16_t>(std::lround(16384.0 * std::cos(2.0 * 3.14159265358979323846 * 8 * j / n)));
    }
    calculator.Calculate();
    calculator.Dispose();

    std::printf("bin 8 reads %.6f (an on-bin cosine of amplitude 0.5 reads 0.25)\n", spectrum[8]);
    return std::fabs(spectrum[8] - 0.25) < 1e-4 ? 0 : 1;
}
