// A C++ program built against an installed libquorvane (an archive of scripts/package.sh) that
// makes the library throw each documented exception type of its C++ API and catches it as that
// type. A library whose exceptions cannot unwind into its caller (two C++ runtimes that do not
// know each other's exceptions) ends this program in abort() at the first case; one that throws
// another type than documented is reported as such. Prints one line per case, then
// "N passed, N failed"; the exit status is the number failed.
#include <quorvane/RealSpectrum.h>
#include <quorvane/runtime/errors.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <typeinfo>
#include <vector>

namespace {

using Quorvane::PlanningMode;
using Quorvane::RealSpectrum;
using Quorvane::Window;
using namespace Quorvane::Runtime;

struct Case {
    const char* name;
    const char* expected;
    // Runs the call and reports whether it threw the expected type (caught as that type).
    std::function<bool(std::function<void()>)> caughtAs;
    std::function<void()> call;
};

// caught<E>(call): true when call() throws something that a handler for E catches.
template <typename Expected>
bool Caught(const std::function<void()>& call) {
    try {
        call();
    } catch (const Expected& error) {
        std::printf("    caught %s: %s\n", typeid(error).name(), error.what());
        return true;
    } catch (const std::exception& error) {
        std::printf("    caught another type, %s: %s\n", typeid(error).name(), error.what());
        return false;
    } catch (...) {
        std::printf("    caught something that is no std::exception\n");
        return false;
    }
    std::printf("    nothing was thrown\n");
    return false;
}

constexpr std::int32_t n = 64;
constexpr std::int32_t bins = n / 2 + 1;

}  // namespace

int main() {
    std::vector<std::int16_t> input(n, 1000);
    std::vector<double> spectrum(bins, 0.0);
    const std::vector<Case> cases = {
        {"bad N: RealSpectrum(0, ...)", "InvalidLengthException", Caught<InvalidLengthException>,
         [] { RealSpectrum engine(0, Window::Hann, PlanningMode::Estimate); }},
        {"bad window: a Window outside the enumeration", "std::invalid_argument", Caught<std::invalid_argument>,
         [] { RealSpectrum engine(n, static_cast<Window>(99), PlanningMode::Estimate); }},
        {"short input: Compute with N - 1 samples", "IndexOutOfRangeException", Caught<IndexOutOfRangeException>,
         [&] {
             RealSpectrum engine(n, Window::Hann, PlanningMode::Estimate);
             engine.Compute(input.data(), n - 1, spectrum.data(), bins);
         }},
        {"null array: Compute with a null input", "NullReferenceException", Caught<NullReferenceException>,
         [&] {
             RealSpectrum engine(n, Window::Hann, PlanningMode::Estimate);
             engine.Compute(static_cast<const std::int16_t*>(nullptr), n, spectrum.data(), bins);
         }},
        {"released engine: Compute after Release()", "ObjectDisposedException", Caught<ObjectDisposedException>,
         [&] {
             RealSpectrum engine(n, Window::Hann, PlanningMode::Estimate);
             engine.Release();
             engine.Compute(input.data(), n, spectrum.data(), bins);
         }},
    };
    int failed = 0;
    for (const Case& c : cases) {
        std::printf("%s, expecting %s\n", c.name, c.expected);
        std::fflush(stdout);  // a case that aborts the process still shows which it was
        if (!c.caughtAs(c.call)) {
            std::printf("    FAILED\n");
            ++failed;
        }
    }
    std::printf("%d passed, %d failed\n", static_cast<int>(cases.size()) - failed, failed);
    return failed;
}
