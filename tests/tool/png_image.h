// A PNG that the tool or its plotting code wrote, read back with cairo pixel by pixel: what the
// tool tests check colours and positions against.
#ifndef QUORVANE_TESTS_TOOL_PNG_IMAGE_H
#define QUORVANE_TESTS_TOOL_PNG_IMAGE_H

#include <cairo.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace ToolTest {

struct Pixel {
    int r, g, b;
};

inline bool operator==(const Pixel& a, const Pixel& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

inline std::ostream& operator<<(std::ostream& out, const Pixel& p) {
    return out << "rgb(" << p.r << ", " << p.g << ", " << p.b << ")";
}

class PngImage {
public:
    explicit PngImage(const std::string& path) : image_(cairo_image_surface_create_from_png(path.c_str())) {}
    ~PngImage() { cairo_surface_destroy(image_); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;

    bool Ok() const { return cairo_surface_status(image_) == CAIRO_STATUS_SUCCESS; }
    int Width() const { return cairo_image_surface_get_width(image_); }
    int Height() const { return cairo_image_surface_get_height(image_); }
    // The colour at (x, y); cairo keeps PNGs as native-endian 32-bit 0xAARRGGBB words.
    Pixel At(int x, int y) const {
        const unsigned char* data = cairo_image_surface_get_data(image_);
        const auto pixel =
            *reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(image_) + 4 * x);
        return Pixel{static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
                     static_cast<int>(pixel & 0xFF)};
    }

private:
    cairo_surface_t* image_;
};

}  // namespace ToolTest

#endif
