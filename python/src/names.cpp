/*
 * Translates between the option strings of Python and the library's enum values, through one
 * constant table per enum. FromName searches a table by text and throws std::invalid_argument with
 * the choices when nothing matches; NameIn searches the same table by value. Order within a table
 * matters: canonical names come first, so that they are the ones listed in errors and the ones
 * given back. A new canonical name also needs a higher count in the matching FromName call.
 */
#include "names.h"

#include <cstddef>
#include <stdexcept>

namespace QuorvanePython {

namespace {

template <typename Value>
struct Name {
    const char* name;
    Value value;
};

// The first `canonical` entries are the names given back; the others are accepted as well.
template <typename Value, std::size_t Count>
Value FromName(const Name<Value> (&names)[Count], std::size_t canonical, const std::string& name,
               const std::string& what, const char* aliases) {
    // Searches the whole table, aliases included, by exact comparison: "Hann" does not match
    // "hann".
    for (const Name<Value>& entry : names) {
        if (name == entry.name) {
            return entry.value;
        }
    }
    std::string known;
    // Stops at `canonical`, leaving aliases to the `aliases` text. For the mixes it builds 'one',
    // 'mean', the separator coming before each name but the first.
    for (std::size_t i = 0; i < canonical; ++i) {
        known += std::string(i == 0 ? "'" : ", '") + names[i].name + "'";
    }
    throw std::invalid_argument(what + " '" + name + "'; the choices are " + known + aliases);
}

template <typename Value, std::size_t Count>
const char* NameIn(const Name<Value> (&names)[Count], Value value) noexcept {
    for (const Name<Value>& entry : names) {
        // The first match wins: Rectangular stands in the table as "rect", "rectangular" and
        // "boxcar", and gives "rect".
        if (entry.value == value) {
            return entry.name;
        }
    }
    // Reached for a value without an entry; the function is noexcept, so it returns a placeholder
    // instead of throwing.
    return "?";
}

// The first five entries are the canonical names, the count WindowFromName passes. An alias placed
// among them would be listed as a choice and push a canonical name out.
constexpr Name<Quorvane::Window> windows[] = {
    {"rect", Quorvane::Window::Rectangular},   {"hann", Quorvane::Window::Hann},
    {"hamming", Quorvane::Window::Hamming},    {"blackman-harris", Quorvane::Window::BlackmanHarris},
    {"flattop", Quorvane::Window::FlatTop},    {"rectangular", Quorvane::Window::Rectangular},
    {"boxcar", Quorvane::Window::Rectangular}, {"blackmanharris", Quorvane::Window::BlackmanHarris},
};
constexpr Name<Quorvane::Scaling> scalings[] = {
    {"magnitude", Quorvane::Scaling::Magnitude},
    {"amplitude", Quorvane::Scaling::Amplitude},
    {"power", Quorvane::Scaling::Power},
    {"density", Quorvane::Scaling::Density},
};
constexpr Name<Quorvane::Averaging> averagings[] = {
    {"none", Quorvane::Averaging::None},
    {"mean", Quorvane::Averaging::Mean},
    {"exponential", Quorvane::Averaging::Exponential},
    {"peak-hold", Quorvane::Averaging::PeakHold},
};
constexpr Name<Quorvane::ChannelMix> mixes[] = {
    {"one", Quorvane::ChannelMix::One},
    {"mean", Quorvane::ChannelMix::Mean},
};

constexpr Name<Quorvane::PlanningMode> plannings[] = {
    {"measure", Quorvane::PlanningMode::Measure},
    {"estimate", Quorvane::PlanningMode::Estimate},
    {"estimate-then-measure", Quorvane::PlanningMode::EstimateThenMeasure},
};

}  // namespace

Quorvane::Window WindowFromName(const std::string& name, const char* who) {
    return FromName(windows, 5, name, std::string(who) + ": unknown window",
                    " (scipy's 'boxcar' and 'blackmanharris' are accepted too)");
}

Quorvane::Scaling ScalingFromName(const std::string& name) {
    return FromName(scalings, 4, name, "SpectrumAnalyser: unknown scaling", "");
}

Quorvane::Averaging AveragingFromName(const std::string& name) {
    return FromName(averagings, 4, name, "SpectrumAnalyser: unknown averaging", "");
}

Quorvane::ChannelMix MixFromName(const std::string& name) {
    return FromName(mixes, 2, name, "SpectrumAnalyser: unknown mix", "");
}

Quorvane::PlanningMode PlanningFromName(const std::string& name, const char* who) {
    return FromName(plannings, 3, name, std::string(who) + ": unknown planning", "");
}

// Returns a pointer to a string literal of the table, valid for the life of the program and not to
// be freed.
const char* NameOf(Quorvane::PlanningMode mode) noexcept {
    return NameIn(plannings, mode);
}

const char* NameOf(Quorvane::Window window) noexcept {
    return NameIn(windows, window);
}
const char* NameOf(Quorvane::Scaling scaling) noexcept {
    return NameIn(scalings, scaling);
}
const char* NameOf(Quorvane::Averaging averaging) noexcept {
    return NameIn(averagings, averaging);
}
const char* NameOf(Quorvane::ChannelMix mix) noexcept {
    return NameIn(mixes, mix);
}

}  // namespace QuorvanePython
