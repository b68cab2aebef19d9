#include "plot.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>

#include "analysis.h"
#include "colormap.h"
#include "options.h"

namespace Spectrum {

namespace {

constexpr const char* kFont = "sans-serif";

// cairo's write callback into an OutputFile.
cairo_status_t WriteToFile(void* closure, const unsigned char* data, unsigned int length) {
    return static_cast<OutputFile*>(closure)->Write(data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const noexcept { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
    void operator()(cairo_t* cr) const noexcept { cairo_destroy(cr); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

// Draws into a surface of the format that path's extension names, and writes it to path.
void Render(const std::string& path, int width, int height, const std::function<void(cairo_t*)>& draw) {
    // The file is declared before the surface and so destroyed after it. A vector surface may
    // still write through WriteToFile while it is being destroyed, for example when draw throws,
    // and needs the file alive until then.
    OutputFile file(path);
    const PlotFormat format = PlotFormatOf(path);
    Surface surface;
    switch (format) {
        case PlotFormat::Svg:
            surface.reset(cairo_svg_surface_create_for_stream(&WriteToFile, &file, width, height));
            // Sized in pixels, as the PNG is: a renderer then draws the spectrogram's image at one
            // pixel per pixel, with nothing to interpolate (in points it would scale it by 4/3).
            cairo_svg_surface_set_document_unit(surface.get(), CAIRO_SVG_UNIT_PX);
            break;
        case PlotFormat::Pdf:
            surface.reset(cairo_pdf_surface_create_for_stream(&WriteToFile, &file, width, height));
            break;
        case PlotFormat::Png:
        case PlotFormat::Unknown:
            // An image surface has no stream of its own: its pixels stay in memory until they are
            // encoded as PNG below. An unknown extension is handled the same way and gives a PNG.
            surface.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
            break;
    }
    {
        // The context lives in its own block so that it is released before the surface is
        // finished. The white paint gives every format the same opaque background.
        Context cr(cairo_create(surface.get()));
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
        draw(cr.get());
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
            throw OutputError("cannot draw '" + path + "': " + cairo_status_to_string(cairo_status(cr.get())));
        }
    }
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
    if (format == PlotFormat::Png || format == PlotFormat::Unknown) {
        status = cairo_surface_write_to_png_stream(surface.get(), &WriteToFile, &file);
    }
    // Finishing makes the SVG and PDF surfaces write out what they still hold, so their status is
    // read only afterwards. A PNG error found earlier is kept, not overwritten.
    cairo_surface_finish(surface.get());
    if (status == CAIRO_STATUS_SUCCESS) {
        status = cairo_surface_status(surface.get());
    }
    // When a write failed, Commit prefers the errno kept in the file to cairo's more general text;
    // the text is used for failures that cairo met by itself.
    file.Commit(status == CAIRO_STATUS_SUCCESS ? nullptr : cairo_status_to_string(status));
}

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string
Format(const char* format, ...) {
    // Longer results are cut to 63 characters and still terminated, so this suits numbers and
    // short labels, not free text such as titles.
    char text[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A tick step of 1, 2 or 5 times a power of ten that gives about `target` ticks over `range`.
double NiceStep(double range, double target) {
    // The step is rounded up, so the range holds at most about `target` steps. For 22050 and a
    // target of 10, raw is 2205 and power 1000; 1000 and 2000 are too small, so the step is 5000.
    // A raw step of 6000 passes all three factors and gives 10000.
    const double raw = range / target;
    // The negated test also catches NaN. The callers step through their axis by this value, so it
    // has to be positive and finite even for an empty range.
    if (!(raw > 0.0) || !std::isfinite(raw)) {
        return 1.0;
    }
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (raw <= factor * power) {
            return factor * power;
        }
    }
    return 10.0 * power;
}

void SetFont(cairo_t* cr, double size) {
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

double TextWidth(cairo_t* cr, const std::string& text) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    // The advance, not the width of the ink, counts spaces at the ends too, so the widths of
    // neighbouring pieces of text can be added up. It depends on the font set in cr, so SetFont
    // has to come first.
    return extents.x_advance;
}

// Draws text with its baseline at y; align 0 puts its start at x, 0.5 its middle, 1 its end.
void ShowText(cairo_t* cr, const std::string& text, double x, double y, double align) {
    cairo_move_to(cr, x - align * TextWidth(cr, text), y);
    cairo_show_text(cr, text.c_str());
}

// Splits valid UTF-8 into code points.
std::vector<std::string> CodePoints(const std::string& text) {
    std::vector<std::string> points;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte alone gives the length, as in 0xE2 for three bytes. Continuation bytes are
        // not checked, which is why the titles go through PrintableText before they get here.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        points.push_back(text.substr(i, length));
        i += length;
    }
    return points;
}

// shortened(keep) for the largest keep in low .. high - 1 that fits in maxWidth, by bisection:
// shortened(low) fits, keeping `high` would not, and a larger keep is never narrower.
template <typename Shortened>
std::string LongestThatFits(cairo_t* cr, const Shortened& shortened, std::size_t low, std::size_t high,
                            double maxWidth) {
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        (TextWidth(cr, shortened(middle)) <= maxWidth ? low : high) = middle;
    }
    return shortened(low);
}

// The title as it fits in maxWidth: whole, or its start and end around an ellipsis.
std::string FitText(cairo_t* cr, const std::string& text, double maxWidth) {
    if (TextWidth(cr, text) <= maxWidth) {
        return text;
    }
    const std::vector<std::string> points = CodePoints(text);
    const auto shortened = [&](std::size_t keep) {
        std::string result;
        const std::size_t head = (keep + 1) / 2, tail = keep / 2;
        for (std::size_t i = 0; i < head; ++i) {
            result += points[i];
        }
        result += "\u2026";
        for (std::size_t i = points.size() - tail; i < points.size(); ++i) {
            result += points[i];
        }
        return result;
    };
    return LongestThatFits(cr, shortened, 0, points.size(), maxWidth);
}

// The name (a path in quotes, or "standard input") as it fits in maxWidth, keeping the file's own
// name whole where it can: the directories are shortened first (their start kept, then "…/"),
// and only a file name that does not fit alone is shortened around an ellipsis.
std::string FitName(cairo_t* cr, const std::string& name, double maxWidth) {
    if (TextWidth(cr, name) <= maxWidth) {
        return name;
    }
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        const std::vector<std::string> directories = CodePoints(name.substr(0, slash));
        const std::string own = name.substr(slash);  // "/file.wav'"
        const auto shortened = [&](std::size_t keep) {
            std::string result;
            for (std::size_t i = 0; i < keep; ++i) {
                result += directories[i];
            }
            return result + "\u2026" + own;
        };
        if (TextWidth(cr, shortened(std::min<std::size_t>(1, directories.size()))) <= maxWidth) {
            return LongestThatFits(cr, shortened, 1, directories.size(), maxWidth);
        }
    }
    return FitText(cr, name, maxWidth);
}

// The title as it fits in maxWidth: whole, or with the name shortened (FitName; the whole title
// shortened only when even that is too wide).
std::string FitTitle(cairo_t* cr, const PlotTitle& title, double maxWidth) {
    const std::string before = PrintableText(title.before), name = PrintableText(title.name),
                      after = PrintableText(title.after);
    if (TextWidth(cr, before + name + after) <= maxWidth) {
        return before + name + after;
    }
    const double rest = TextWidth(cr, before + after);
    if (rest + TextWidth(cr, "\u2026") > maxWidth) {
        return FitText(cr, before + name + after, maxWidth);
    }
    return before + FitName(cr, name, maxWidth - rest) + after;
}

// The title in 16-point type, or, when the file's own name would not fit whole in it, in the
// largest size down to 11 points in which it does (the smallest size when none does).
void DrawTitle(cairo_t* cr, const PlotTitle& title, double width) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    const std::string name = PrintableText(title.name);
    const std::string own = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    std::string text;
    for (double size = 16.0; size >= 11.0; size -= 1.0) {
        SetFont(cr, size);
        text = FitTitle(cr, title, width - 40.0);
        if (text.find(own) != std::string::npos) {
            break;
        }
    }
    ShowText(cr, text, width / 2.0, 28.0, 0.5);
}

// A rectangle in the drawing's own units with y growing downwards, so top + height is the lower
// edge, where the lowest frequency or level stands.
struct Frame {
    double left, top, width, height;
};

void DrawFrame(cairo_t* cr, const Frame& f) {
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, f.left, f.top, f.width, f.height);
    cairo_stroke(cr);
}

// Where hz lies on the range's axis, from 0 (minHz) to 1 (maxHz), on its scale.
double FrequencyFraction(const FrequencyRange& range, double hz) {
    if (range.logarithmic) {
        // Equal ratios take equal lengths: on an axis from 20 to 20000 Hz, 200 Hz lies at log(10)
        // / log(1000), one third of the way. A logarithmic range therefore needs minHz above 0,
        // and either scale needs maxHz above minHz.
        return std::log(hz / range.minHz) / std::log(range.maxHz / range.minHz);
    }
    return (hz - range.minHz) / (range.maxHz - range.minHz);
}

// The frequency at `fraction` (0 .. 1) of the range's axis: FrequencyFraction's inverse.
double FrequencyAt(const FrequencyRange& range, double fraction) {
    if (range.logarithmic) {
        // Half way along a logarithmic axis lies the geometric mean, about 632 Hz for 20 to 20000
        // Hz, not the arithmetic one.
        return range.minHz * std::pow(range.maxHz / range.minHz, fraction);
    }
    return range.minHz + fraction * (range.maxHz - range.minHz);
}

// Frequency ticks and labels below the frame, with grid lines across it when `grid` is set
// (lighter for minor ticks).
void DrawFrequencyAxis(cairo_t* cr, const Frame& f, const FrequencyRange& range, bool grid) {
    SetFont(cr, 13);
    for (const AxisTick& tick : FrequencyTicks(range, 10.0)) {
        const double x = f.left + f.width * FrequencyFraction(range, tick.value);
        // FrequencyTicks marks a minor tick only by its empty label. Such a tick gets a shorter
        // mark and a lighter grid line, and ShowText then has nothing to draw for it.
        const bool minor = tick.label.empty();
        if (grid) {
            const double grey = minor ? 0.94 : 0.87;
            cairo_set_source_rgb(cr, grey, grey, grey);
            cairo_move_to(cr, x, f.top);
            cairo_line_to(cr, x, f.top + f.height);
            cairo_stroke(cr);
        }
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        cairo_move_to(cr, x, f.top + f.height);
        cairo_line_to(cr, x, f.top + f.height + (minor ? 3 : 5));
        cairo_stroke(cr);
        ShowText(cr, tick.label, x, f.top + f.height + 20, 0.5);
    }
    ShowText(cr, FrequencyAxisLabel(range), f.left + f.width / 2, f.top + f.height + 45, 0.5);
}

// A log axis' label for hz: "20", "500", "1k", "2.5k", "10k".
std::string LogFrequencyLabel(double hz) {
    return hz >= 1000.0 ? Format("%gk", hz / 1000.0) : Format("%g", hz);
}

void DrawVerticalLabel(cairo_t* cr, const std::string& text, double x, double y) {
    cairo_save(cr);
    cairo_move_to(cr, x, y);
    cairo_rotate(cr, -M_PI / 2);
    // After the quarter turn the text's own x axis points up the page, so moving back by half the
    // text's width centres it on y. Saving and restoring the state keeps the rotation from the
    // drawing that follows.
    cairo_rel_move_to(cr, -TextWidth(cr, text) / 2, 0);
    cairo_show_text(cr, text.c_str());
    cairo_restore(cr);
}

void AppendCodePoint(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+FFFD, for example, becomes the bytes EF BF BD: its top 4 bits go into the lead byte
        // and the other 12 into two continuation bytes of 6 bits each.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::vector<AxisTick> FrequencyTicks(const FrequencyRange& range, double target) {
    std::vector<AxisTick> ticks;
    const double span = range.maxHz - range.minHz;
    // The slack scales with the highest frequency, so rounding in a computed tick cannot push it
    // past a bound it should sit on.
    const double slack = 1e-9 * range.maxHz;  // a tick on a bound stays in
    if (!range.logarithmic) {
        const double step = NiceStep(span, target);
        const bool kilohertz = range.maxHz >= 2000.0;
        // Each tick is a whole multiple of the step, multiplied afresh so that rounding errors do
        // not add up. From 0 to 22050 Hz with a target of 10 the step is 5000, and the labels are
        // 0, 5, 10, 15 and 20 in kHz.
        for (double i = std::ceil((range.minHz - slack) / step);; ++i) {
            // With minHz at 0 the ceiling of a tiny negative number is -0.0, which would be
            // printed with its sign.
            const double hz = i == 0.0 ? 0.0 : i * step;  // never "-0"
            if (hz > range.maxHz + slack) {
                break;
            }
            ticks.push_back({hz, kilohertz ? Format("%g", hz / 1000.0) : Format("%.0f", hz)});
        }
        return ticks;
    }
    const double lowestDecade = std::pow(10.0, std::floor(std::log10(range.minHz)));
    // The decades inside the range decide how many labels are needed. 20 to 20000 Hz holds 100,
    // 1000 and 10000, so only those are labelled; 300 to 2000 Hz holds just 1000, so 500 and 2000
    // get labels as well. On a logarithmic axis `target` plays no part.
    int decadesInside = 0;
    for (double decade = lowestDecade; decade <= range.maxHz + slack; decade *= 10.0) {
        decadesInside += decade >= range.minHz - slack ? 1 : 0;
    }
    // The walk starts at the decade at or below minHz, because multiples of it may lie inside the
    // range when the decade itself does not: for 300 Hz it starts at 100 and skips 100 and 200.
    for (double decade = lowestDecade; decade <= range.maxHz + slack; decade *= 10.0) {
        for (int m = 1; m <= 9; ++m) {
            const double hz = m * decade;
            if (hz < range.minHz - slack || hz > range.maxHz + slack) {
                continue;
            }
            const bool labelled = m == 1 || (decadesInside < 2 && (m == 2 || m == 5));
            ticks.push_back({hz, labelled ? LogFrequencyLabel(hz) : std::string()});
        }
    }
    return ticks;
}

std::string FrequencyAxisLabel(const FrequencyRange& range) {
    // The 2000 Hz limit has to match the one in FrequencyTicks, or the unit would not fit the
    // numbers. Logarithmic labels carry their own "k", so that axis stays in Hz.
    return !range.logarithmic && range.maxHz >= 2000.0 ? "frequency (kHz)" : "frequency (Hz)";
}

namespace {

constexpr double kClockAxisSeconds = 60.0;  // an axis ending here or later is labelled m:ss
constexpr double kClockSpanSeconds = 2.0;   // unless it is shorter than this (whole seconds would
                                            // leave it without ticks)
constexpr double kHourSeconds = 3600.0;     // and from here on h:mm:ss

bool ClockAxis(double startSeconds, double endSeconds) {
    return endSeconds >= kClockAxisSeconds && endSeconds - startSeconds >= kClockSpanSeconds;
}

std::string ClockLabel(double seconds, bool hours) {
    const long long total = std::llround(seconds);
    // The sign is taken after rounding, so -0.4 s gives "0:00" without a minus. Division and
    // remainder then work on a positive number: 3725 s gives "1:02:05" with hours and "62:05"
    // without.
    const long long sign = total < 0 ? -1 : 1;
    const long long whole = sign * total;
    const std::string minus = sign < 0 ? "-" : "";
    if (hours) {
        return minus + Format("%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    }
    return minus + Format("%lld:%02lld", whole / 60, whole % 60);
}

}  // namespace

std::vector<AxisTick> TimeTicks(double startSeconds, double endSeconds) {
    constexpr double kTarget = 10.0;
    const double span = endSeconds - startSeconds;
    std::vector<AxisTick> ticks;
    // An empty, reversed or NaN span has no ticks; going on would divide by a span that means
    // nothing.
    if (!(span > 0.0)) {
        return ticks;
    }
    const bool clock = ClockAxis(startSeconds, endSeconds);
    double step = NiceStep(span, kTarget);
    if (clock) {
        // Whole seconds and minutes that a clock reads well; beyond an hour, 1-2-5 hours.
        step = 0.0;
        for (const double candidate :
             {1.0, 2.0, 5.0, 10.0, 15.0, 20.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1200.0, 1800.0, kHourSeconds}) {
            // The first candidate that gives at most ten steps wins. A span of 95 s rejects 5 s,
            // which would need 19 steps, and takes 10 s. No candidate is below one second, since
            // ClockLabel rounds to whole seconds and finer ticks would repeat labels.
            if (span / candidate <= kTarget) {
                step = candidate;
                break;
            }
        }
        // No candidate fits once the span exceeds ten hours. The step is then chosen in hours and
        // converted back: 100000 s is about 27.8 h, which gives 5 h.
        if (step == 0.0) {
            step = NiceStep(span / kHourSeconds, kTarget) * kHourSeconds;
        }
    }
    const bool hours = endSeconds >= kHourSeconds;
    // The small allowance, a billionth of a step here and of the span at the end, keeps a tick
    // that rounding has moved just outside the axis.
    for (double i = std::ceil(startSeconds / step - 1e-9);; ++i) {
        const double t = i * step;
        if (t > endSeconds + 1e-9 * span) {
            break;
        }
        // Zero is replaced by a plain 0.0, because the ceiling above can give -0.0 and "%g" would
        // show its sign.
        const double shown = std::fabs(t) < 1e-9 * step ? 0.0 : t;
        ticks.push_back({shown, clock ? ClockLabel(shown, hours) : Format("%g", shown)});
    }
    return ticks;
}

std::string TimeAxisLabel(double startSeconds, double endSeconds) {
    return !ClockAxis(startSeconds, endSeconds) ? "time (s)"
           : endSeconds >= kHourSeconds         ? "time (h:mm:ss)"
                                                : "time (m:ss)";
}

// cairo drops its cached fonts first, because they hold fontconfig objects that FcFini expects to
// be released. Call it only when no cairo object is in use and no further drawing is under way.
void ReleasePlotResources() noexcept {
    cairo_debug_reset_static_data();
    FcFini();
}

// Decodes UTF-8 strictly and encodes it again, so the result is valid UTF-8 whatever the input.
// FitText relies on this when it splits a title by lead bytes alone.
std::string PrintableText(const std::string& text) {
    constexpr std::uint32_t kReplacement = 0xFFFD;
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t cp = 0, lowest = 0;
        if (lead < 0x80) {
            length = 1, cp = lead;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            length = 2, cp = lead & 0x1Fu, lowest = 0x80;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3, cp = lead & 0x0Fu, lowest = 0x800;
        } else if (lead >= 0xF0 && lead < 0xF5) {
            length = 4, cp = lead & 0x07u, lowest = 0x10000;
        }
        // The length is checked against the end of the text first, so a sequence cut short there
        // is not read past the end.
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t j = 1; valid && j < length; ++j) {
            const auto next = static_cast<unsigned char>(text[i + j]);
            valid = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3Fu);
        }
        // `lowest` rejects overlong forms, such as E0 80 80, which decodes to 0 although three
        // bytes start at 0x800. Surrogates and values above U+10FFFF are not characters either.
        valid = valid && cp >= lowest && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!valid) {
            AppendCodePoint(out, kReplacement);
            // Only one byte is skipped, so a valid character right after a bad byte is still
            // found. A text ending in E2 80 therefore yields two replacement characters.
            ++i;
            continue;
        }
        // Control characters are replaced although they are valid UTF-8. This includes NUL, which
        // would otherwise end the string early where it is passed on as a C string.
        const bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
        AppendCodePoint(out, control ? kReplacement : cp);
        i += length;
    }
    return out;
}

void PlotSpectrum(const std::string& path, const std::vector<double>& spectrum, std::size_t n, double sampleRate,
                  const FrequencyRange& range, const PlotTitle& title) {
    constexpr int kWidth = 960, kHeight = 480;
    const Frame f{80, 50, kWidth - 80 - 30, kHeight - 50 - 70};

    // The level axis runs from 0 dBFS (or above, for louder input) down to the quietest bin,
    // in steps of 20 dB and no lower than 160 dB below its top.
    // Only the range's bins are drawn, and only they set the level axis.
    const std::size_t firstBin = range.firstBin, endBin = std::min(spectrum.size(), range.lastBin + 1);
    // Indexed by bin number like the spectrum itself; entries outside the range stay 0 and are not
    // read.
    std::vector<double> levels(spectrum.size());
    double loudest = -std::numeric_limits<double>::infinity(), quietest = 0.0;
    for (std::size_t k = firstBin; k < endBin; ++k) {
        levels[k] = ToDbfs(spectrum[k]);
        // Bins of zero are left out of the extremes, since they have no finite level and would
        // drag the axis down to its limit.
        if (spectrum[k] > 0.0) {
            loudest = std::max(loudest, levels[k]);
            quietest = std::min(quietest, levels[k]);
        }
    }
    // (A full-scale sine, a few ulps above 0 dBFS, keeps the top at 0.)
    const double topDb = std::isfinite(loudest) && loudest > 1e-9 ? std::ceil(loudest / 20.0 - 1e-9) * 20.0 : 0.0;
    // With levels from -75 to -12 dB the top is 0 and the floor -80. With levels from -190 to 3 dB
    // the top is 20, and the limit of 160 dB raises the floor from -200 to -140.
    double floorDb = std::max(topDb - 160.0, std::floor(quietest / 20.0) * 20.0);
    // Silence leaves both ends at 0, so the axis is given 20 dB to keep y from dividing by zero.
    if (floorDb >= topDb) {
        floorDb = topDb - 20.0;
    }
    const auto x = [&](double hz) { return f.left + f.width * FrequencyFraction(range, hz); };
    const auto y = [&](double db) {
        // NaN is replaced first, because std::max would pass it through. Levels below the floor,
        // minus infinity included, are drawn on the lower edge.
        const double clamped = std::min(topDb, std::max(std::isnan(db) ? floorDb : db, floorDb));
        return f.top + f.height * (topDb - clamped) / (topDb - floorDb);
    };

    Render(path, kWidth, kHeight, [&](cairo_t* cr) {
        DrawTitle(cr, title, kWidth);
        cairo_set_line_width(cr, 1.0);
        DrawFrequencyAxis(cr, f, range, true);
        // An axis of 80 dB gets a line every 10 dB, one of 160 dB every 20 dB.
        const double dbStep = NiceStep(topDb - floorDb, 8.0);
        for (int i = 0;; ++i) {
            const double db = topDb - i * dbStep;
            if (db < floorDb - 1e-9) {
                break;
            }
            cairo_set_source_rgb(cr, 0.87, 0.87, 0.87);
            cairo_move_to(cr, f.left, y(db));
            cairo_line_to(cr, f.left + f.width, y(db));
            cairo_stroke(cr);
            cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
            ShowText(cr, Format("%.0f", db), f.left - 8, y(db) + 4, 1.0);
        }
        DrawVerticalLabel(cr, "level (dBFS, 0 dBFS = a full-scale sine)", 24, f.top + f.height / 2);

        // The trace, clipped to the frame.
        cairo_save(cr);
        cairo_rectangle(cr, f.left, f.top, f.width, f.height);
        // Clipping also clears the current path, so the first cairo_line_to below starts the trace
        // instead of joining it to an earlier point.
        cairo_clip(cr);
        cairo_set_source_rgb(cr, 0.12, 0.37, 0.75);
        cairo_set_line_width(cr, 1.2);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        const auto columns = static_cast<std::size_t>(f.width);
        // Up to two bins per pixel column, 1700 for this frame's 850 columns, each bin gets its
        // own point. Beyond that many points would fall into the same column and only make the
        // path longer.
        if (endBin - firstBin <= 2 * columns) {
            for (std::size_t k = firstBin; k < endBin; ++k) {
                cairo_line_to(cr, x(BinFrequency(k, n, sampleRate)), y(levels[k]));
            }
        } else {
            // Per pixel column: the first bin, the lowest, the highest and the last.
            std::size_t k = firstBin;
            while (k < endBin) {
                const double column = std::floor(x(BinFrequency(k, n, sampleRate)) - f.left);
                const double first = y(levels[k]);
                double low = first, high = first, last = first;
                // The step to the next bin comes before the test, so each pass of the outer loop
                // uses up at least one bin.
                for (++k; k < endBin && std::floor(x(BinFrequency(k, n, sampleRate)) - f.left) == column; ++k) {
                    last = y(levels[k]);
                    low = std::max(low, last);  // y grows downwards
                    high = std::min(high, last);
                }
                const double px = f.left + column + 0.5;
                // Drawing through the lowest and highest levels keeps a peak visible even if it is
                // one bin wide, while the first and last join the column to its neighbours.
                cairo_line_to(cr, px, first);
                cairo_line_to(cr, px, low);
                cairo_line_to(cr, px, high);
                cairo_line_to(cr, px, last);
            }
        }
        cairo_stroke(cr);
        cairo_restore(cr);
        DrawFrame(cr, f);
    });
}

SpectrogramBuilder::SpectrogramBuilder(std::size_t n, double sampleRate, const FrequencyRange& range) : range_(range) {
    const std::size_t firstBin = range.firstBin, lastBin = std::min(range.lastBin, n / 2);
    const double binHz = sampleRate / static_cast<double>(n);
    for (std::size_t r = 0; r < static_cast<std::size_t>(kRows); ++r) {
        // The bins whose frequencies lie in the row's band [low, high), which divides the range
        // evenly on its scale; the last band includes maxHz. A band that holds none (narrower than
        // a bin) shows the bin nearest to its middle.
        const double low = FrequencyAt(range, static_cast<double>(r) / kRows);
        const double high = FrequencyAt(range, static_cast<double>(r + 1) / kRows);
        const auto binAtOrAbove = [&](double hz) {
            return static_cast<std::size_t>(std::max(0.0, std::ceil(hz / binHz - 1e-9)));
        };
        std::size_t first = std::max(firstBin, binAtOrAbove(low));
        std::size_t end =
            r + 1 == static_cast<std::size_t>(kRows) ? lastBin + 1 : std::min(lastBin + 1, binAtOrAbove(high));
        if (end <= first) {
            const double middle = (range.logarithmic ? std::sqrt(low * high) : (low + high) / 2.0) / binHz;
            first = std::min(lastBin, std::max(firstBin, static_cast<std::size_t>(std::llround(middle))));
            end = first + 1;
        }
        rowFirstBin_.push_back(first);
        rowEndBin_.push_back(end);
        rowScale_.push_back(1.0 / static_cast<double>(end - first));
        rowWidth_ = std::max(rowWidth_, end - first);
    }
    for (std::size_t r = 0; r < rowFirstBin_.size(); ++r) {
        evenRows_ = evenRows_ && rowEndBin_[r] - rowFirstBin_[r] + 1 >= rowWidth_;
    }
}

void SpectrogramBuilder::Add(const double* spectrum) {
    std::vector<double> rows(kRows);
    // RowPowers changes nothing in the builder and can be computed apart from AddRows. The order
    // of the AddRows calls is what places the blocks in time.
    RowPowers(spectrum, rows.data());
    AddRows(rows.data());
}

void SpectrogramBuilder::RowPowers(const double* spectrum, double* rows) const noexcept {
    // The mean power of the row's bins: pooled so, a row of stationary noise reads what each of its
    // bins reads in --spectrogram-data (the strongest bin of the row would read several dB higher).
    const std::size_t* first = rowFirstBin_.data();
    const std::size_t* end = rowEndBin_.data();
    if (!evenRows_) {
        // Rows of very different widths (a log axis): each over its own bins, which costs about
        // one pass over the range, where the fixed-length loop below would take every row as wide
        // as the widest.
        for (std::size_t r = 0; r < static_cast<std::size_t>(kRows); ++r) {
            double power = 0.0;
            for (std::size_t k = first[r]; k < end[r]; ++k) {
                power += spectrum[k] * spectrum[k];
            }
            rows[r] = power * rowScale_[r];
        }
        return;
    }
    // Four rows at a time, each over rowWidth_ bins (the bins past a narrower row's end count
    // nothing): four independent sums do not wait on one another, and every loop has a fixed
    // length.
    static_assert(kRows % 4 == 0, "rows are taken four at a time");
    const auto power = [&](std::size_t r, std::size_t i) {
        const std::size_t k = first[r] + i;
        const double a = spectrum[std::min(k, end[r] - 1)];
        return k < end[r] ? a * a : 0.0;
    };
    for (std::size_t r = 0; r < static_cast<std::size_t>(kRows); r += 4) {
        double p0 = 0.0, p1 = 0.0, p2 = 0.0, p3 = 0.0;
        for (std::size_t i = 0; i < rowWidth_; ++i) {
            p0 += power(r, i);
            p1 += power(r + 1, i);
            p2 += power(r + 2, i);
            p3 += power(r + 3, i);
        }
        rows[r] = p0 * rowScale_[r];
        rows[r + 1] = p1 * rowScale_[r + 1];
        rows[r + 2] = p2 * rowScale_[r + 2];
        rows[r + 3] = p3 * rowScale_[r + 3];
    }
}

void SpectrogramBuilder::AddRows(const double* rows) {
    // A new column starts only when the last one is full, so at most the last column holds fewer
    // than blocksPerColumn_ blocks.
    if (counts_.empty() || counts_.back() == blocksPerColumn_) {
        // At twice kColumns, neighbouring columns are added in pairs and each column holds twice
        // as many blocks from then on. Memory thus stays bounded however long the input is,
        // without knowing its length beforehand.
        if (columns_.size() == 2 * static_cast<std::size_t>(kColumns)) {
            for (std::size_t c = 0; c < static_cast<std::size_t>(kColumns); ++c) {
                std::vector<double>& merged = columns_[c];
                // Merging in place works because column c is built from columns 2c and 2c + 1,
                // which do not come before it: no column is overwritten before it has been read.
                merged = columns_[2 * c];
                for (std::size_t r = 0; r < merged.size(); ++r) {
                    merged[r] += columns_[2 * c + 1][r];
                }
                counts_[c] = counts_[2 * c] + counts_[2 * c + 1];
            }
            columns_.resize(kColumns);
            counts_.resize(kColumns);
            blocksPerColumn_ *= 2;
        }
        columns_.emplace_back(kRows, 0.0);
        counts_.push_back(0);
    }
    std::vector<double>& column = columns_.back();
    for (std::size_t r = 0; r < column.size(); ++r) {
        // Columns hold sums of power, not means, so that merging is plain addition; Levels divides
        // by the counts.
        column[r] += rows[r];
    }
    ++counts_.back();
    ++blocks_;
}

std::vector<std::vector<float>> SpectrogramBuilder::Levels() const {
    const std::size_t stored = columns_.size();
    const std::size_t out = std::min(stored, static_cast<std::size_t>(kColumns));
    std::vector<std::vector<float>> levels(out, std::vector<float>(kRows));
    for (std::size_t p = 0; p < out; ++p) {
        // Spreads the stored columns, up to twice kColumns, over the output columns without gaps
        // or overlap. If 3 were stored for 2 outputs, the first would take column 0 and the second
        // columns 1 and 2.
        const std::size_t first = p * stored / out, end = (p + 1) * stored / out;
        std::int64_t count = 0;
        for (std::size_t c = first; c < end; ++c) {
            count += counts_[c];
        }
        for (std::size_t r = 0; r < static_cast<std::size_t>(kRows); ++r) {
            double power = 0.0;
            for (std::size_t c = first; c < end; ++c) {
                power += columns_[c][r];
            }
            // Dividing by the number of blocks, not of columns, gives each block the same weight,
            // even in a last column that is only partly filled.
            const double mean = power / static_cast<double>(std::max<std::int64_t>(1, count));
            // The values are powers, hence the factor 10: an amplitude of 0.1 is a power of 0.01
            // and gives -20 dB. Zero has no logarithm, and -1000 keeps the level finite.
            levels[p][r] = static_cast<float>(mean > 0.0 ? 10.0 * std::log10(mean) : -1000.0);
        }
    }
    return levels;
}

std::vector<std::int64_t> SpectrogramBuilder::ColumnFirstBlocks() const {
    const std::size_t stored = columns_.size();
    const std::size_t out = std::min(stored, static_cast<std::size_t>(kColumns));
    std::vector<std::int64_t> firsts(out);
    std::int64_t block = 0;
    for (std::size_t p = 0, c = 0; p < out; ++p) {
        firsts[p] = block;
        // The split has to be the same as in Levels, so that entry p describes the same column in
        // both. Stored columns of 4, 4 and 2 blocks, one to an output, start at blocks 0, 4 and 8.
        for (const std::size_t end = (p + 1) * stored / out; c < end; ++c) {
            block += counts_[c];
        }
    }
    return firsts;
}

void PlotSpectrogram(const std::string& path, const SpectrogramBuilder& builder, const SpectrogramAxes& axes,
                     const PlotTitle& title) {
    constexpr int kWidth = 1000, kHeight = 570;
    const Frame f{80, 50, SpectrogramBuilder::kColumns, SpectrogramBuilder::kRows};
    const Frame bar{f.left + f.width + 25, f.top, 18, f.height};
    const double floorDb = axes.floorDb, ceilingDb = axes.ceilingDb;
    if (!(floorDb < ceilingDb)) {
        throw std::invalid_argument("the spectrogram's floor (" + Format("%g", floorDb) +
                                    " dBFS) must lie below its ceiling (" + Format("%g", ceilingDb) + " dBFS)");
    }
    const auto colour = [&](double db) -> const Rgb& {
        const double t = std::min(1.0, std::max(0.0, (db - floorDb) / (ceilingDb - floorDb)));
        return kViridis[static_cast<int>(std::lround(t * 255.0))];
    };

    // Each pixel column shows the block whose centre is nearest to the pixel's time, so that a
    // block stands at its centre whatever its length, hop and the columns' pooling.
    const std::vector<std::vector<float>> levels = builder.Levels();
    const std::vector<std::int64_t> firstBlocks = builder.ColumnFirstBlocks();
    if (levels.empty()) {
        throw OutputError("cannot draw '" + path + "': the spectrogram has no blocks");
    }
    const auto width = static_cast<int>(f.width);
    std::vector<std::size_t> columnAt(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        const double t = axes.startSeconds + (x + 0.5) * (axes.endSeconds - axes.startSeconds) / width;
        const double nearest = std::round((t - axes.firstCentreSeconds) / axes.hopSeconds);
        const auto block =
            static_cast<std::int64_t>(std::min(static_cast<double>(builder.Blocks() - 1), std::max(0.0, nearest)));
        columnAt[static_cast<std::size_t>(x)] = static_cast<std::size_t>(
            std::upper_bound(firstBlocks.begin(), firstBlocks.end(), block) - firstBlocks.begin() - 1);
    }
    Surface image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, SpectrogramBuilder::kRows));
    cairo_surface_flush(image.get());
    unsigned char* pixels = cairo_image_surface_get_data(image.get());
    const int stride = cairo_image_surface_get_stride(image.get());
    if (pixels == nullptr) {
        throw OutputError("cannot draw '" + path + "': out of memory");
    }
    for (int x = 0; x < width; ++x) {
        const std::vector<float>& column = levels[columnAt[static_cast<std::size_t>(x)]];
        for (int r = 0; r < SpectrogramBuilder::kRows; ++r) {
            const Rgb& rgb = colour(static_cast<double>(column[static_cast<std::size_t>(r)]));
            const int row = SpectrogramBuilder::kRows - 1 - r;  // frequency up
            auto* pixel = reinterpret_cast<std::uint32_t*>(pixels + row * stride) + x;
            *pixel = (std::uint32_t{rgb.r} << 16) | (std::uint32_t{rgb.g} << 8) | rgb.b;
        }
    }
    cairo_surface_mark_dirty(image.get());

    Render(path, kWidth, kHeight, [&](cairo_t* cr) {
        // Centred over the picture and its axes, left of the colour bar, whose unit stands above it.
        DrawTitle(cr, title, bar.left - 12);
        cairo_set_source_surface(cr, image.get(), f.left, f.top);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_rectangle(cr, f.left, f.top, f.width, f.height);
        cairo_fill(cr);
        cairo_set_line_width(cr, 1.0);
        SetFont(cr, 13);

        // Time across the bottom.
        const double span = axes.endSeconds - axes.startSeconds;
        for (const AxisTick& tick : TimeTicks(axes.startSeconds, axes.endSeconds)) {
            const double x = f.left + f.width * (tick.value - axes.startSeconds) / span;
            cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
            cairo_move_to(cr, x, f.top + f.height);
            cairo_line_to(cr, x, f.top + f.height + 5);
            cairo_stroke(cr);
            ShowText(cr, tick.label, x, f.top + f.height + 20, 0.5);
        }
        ShowText(cr, TimeAxisLabel(axes.startSeconds, axes.endSeconds), f.left + f.width / 2, f.top + f.height + 45,
                 0.5);

        // Frequency up the left side.
        const FrequencyRange& range = builder.Range();
        for (const AxisTick& tick : FrequencyTicks(range, 8.0)) {
            const double y = f.top + f.height * (1.0 - FrequencyFraction(range, tick.value));
            cairo_move_to(cr, f.left - (tick.label.empty() ? 3 : 5), y);
            cairo_line_to(cr, f.left, y);
            cairo_stroke(cr);
            ShowText(cr, tick.label, f.left - 8, y + 4, 1.0);
        }
        DrawVerticalLabel(cr, FrequencyAxisLabel(range), 30, f.top + f.height / 2);
        DrawFrame(cr, f);

        // The colour bar, floor at the bottom and ceiling at the top.
        for (int i = 0; i < 256; ++i) {
            const Rgb& rgb = kViridis[i];
            cairo_set_source_rgb(cr, rgb.r / 255.0, rgb.g / 255.0, rgb.b / 255.0);
            const double y0 = bar.top + bar.height * (1.0 - (i + 1) / 256.0);
            cairo_rectangle(cr, bar.left, y0, bar.width, bar.height / 256.0 + 0.5);
            cairo_fill(cr);
        }
        DrawFrame(cr, bar);
        const double dbStep = NiceStep(ceilingDb - floorDb, 6.0);
        const double topTick = std::floor(ceilingDb / dbStep + 1e-9) * dbStep;
        for (int i = 0;; ++i) {
            const double db = topTick - i * dbStep;
            if (db < floorDb - 1e-9) {
                break;
            }
            const double y = bar.top + bar.height * (ceilingDb - db) / (ceilingDb - floorDb);
            cairo_move_to(cr, bar.left + bar.width, y);
            cairo_line_to(cr, bar.left + bar.width + 4, y);
            cairo_stroke(cr);
            ShowText(cr, Format("%.0f", db), bar.left + bar.width + 7, y + 4, 0.0);
        }
        // Its unit above it, clear of the top tick's label, and what a pixel's level is beside it.
        ShowText(cr, "dBFS", bar.left + bar.width / 2, bar.top - 16, 0.5);
        DrawVerticalLabel(cr, "mean power of the blocks and bins of each pixel", kWidth - 12, bar.top + bar.height / 2);
    });
}

}  // namespace Spectrum
