// A perceptually uniform colour map for levels: dark blue-violet (low) through green to yellow
// (high), the "viridis" map, sampled at 256 points from a polynomial fit to it.
#ifndef QUORVANE_SPECTRUM_COLORMAP_H
#define QUORVANE_SPECTRUM_COLORMAP_H

#include <cstdint>

namespace Spectrum {

struct Rgb {
    std::uint8_t r, g, b;
};

extern const Rgb kViridis[256];

}  // namespace Spectrum

#endif
