#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace Spectrum {

namespace {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string
Format(const char* format, ...) {
    char text[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string FormatDbfs(double dbfs) {
    return std::isinf(dbfs) ? "-inf" : Format("%.3f", dbfs);
}

std::string EscapeXml(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// A tick step of 1, 2 or 5 times a power of ten that gives about `target` ticks over `range`.
double NiceStep(double range, double target) {
    const double raw = range / target;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (raw <= factor * power) {
            return factor * power;
        }
    }
    return 10.0 * power;
}

}  // namespace

void PrintPeakTable(std::ostream& out, const std::vector<Bin>& peaks) {
    char line[128];
    std::snprintf(line, sizeof line, "%8s  %14s  %12s  %9s\n", "bin", "frequency_hz", "magnitude", "dbfs");
    out << line;
    for (const Bin& bin : peaks) {
        std::snprintf(line, sizeof line, "%8zu  %14.3f  %12.6f  %9s\n", bin.index, bin.frequencyHz, bin.magnitude,
                      FormatDbfs(bin.dbfs).c_str());
        out << line;
    }
}

void WriteCsv(std::ostream& out, const std::vector<double>& spectrum, std::size_t n, double sampleRate) {
    out << "bin,frequency_hz,magnitude,dbfs\n";
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
        const Bin bin = DescribeBin(spectrum, k, n, sampleRate);
        out << k << ',' << Format("%.6f", bin.frequencyHz) << ',' << Format("%.17g", bin.magnitude) << ','
            << FormatDbfs(bin.dbfs) << '\n';
    }
}

void WriteSvg(std::ostream& out, const std::vector<double>& spectrum, std::size_t n, double sampleRate,
              const std::string& title) {
    const double width = 960, height = 480;
    const double left = 80, right = 30, top = 50, bottom = 60;
    const double plotWidth = width - left - right, plotHeight = height - top - bottom;

    // The level axis runs from 0 dBFS (the largest possible magnitude) down to the quietest bin,
    // rounded down to 20 dB and no lower than -160 dBFS.
    double quietest = 0.0;
    for (const double m : spectrum) {
        if (m > 0.0) {
            quietest = std::min(quietest, ToDbfs(m));
        }
    }
    const double floorDb = std::max(-160.0, std::floor(quietest / 20.0) * 20.0 - (quietest == 0.0 ? 20.0 : 0.0));
    const double nyquist = sampleRate / 2.0;
    const auto x = [&](double hz) { return left + plotWidth * (nyquist > 0.0 ? hz / nyquist : 0.0); };
    const auto y = [&](double db) { return top + plotHeight * (std::min(0.0, std::max(db, floorDb)) / floorDb); };

    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << ' ' << height << "\" font-family=\"sans-serif\" font-size=\"13\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << width / 2 << "\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">" << EscapeXml(title)
        << "</text>\n";

    // Grid and ticks.
    out << "<g stroke=\"#dddddd\" stroke-width=\"1\">\n";
    const double dbStep = NiceStep(-floorDb, 8.0);
    for (double db = 0.0; db >= floorDb - 1e-9; db -= dbStep) {
        out << "<line x1=\"" << left << "\" y1=\"" << y(db) << "\" x2=\"" << left + plotWidth << "\" y2=\"" << y(db)
            << "\"/>\n";
    }
    const double hzStep = NiceStep(nyquist, 10.0);
    for (double hz = 0.0; hz <= nyquist + 1e-9; hz += hzStep) {
        out << "<line x1=\"" << x(hz) << "\" y1=\"" << top << "\" x2=\"" << x(hz) << "\" y2=\"" << top + plotHeight
            << "\"/>\n";
    }
    out << "</g>\n<g fill=\"#333333\">\n";
    for (double db = 0.0; db >= floorDb - 1e-9; db -= dbStep) {
        out << "<text x=\"" << left - 8 << "\" y=\"" << y(db) + 4 << "\" text-anchor=\"end\">" << Format("%.0f", db)
            << "</text>\n";
    }
    const bool kilohertz = nyquist >= 2000.0;
    for (double hz = 0.0; hz <= nyquist + 1e-9; hz += hzStep) {
        out << "<text x=\"" << x(hz) << "\" y=\"" << top + plotHeight + 20 << "\" text-anchor=\"middle\">"
            << (kilohertz ? Format("%g", hz / 1000.0) : Format("%.0f", hz)) << "</text>\n";
    }
    out << "<text x=\"" << left + plotWidth / 2 << "\" y=\"" << height - 15 << "\" text-anchor=\"middle\">"
        << (kilohertz ? "frequency (kHz)" : "frequency (Hz)") << "</text>\n"
        << "<text transform=\"translate(22 " << top + plotHeight / 2
        << ") rotate(-90)\" text-anchor=\"middle\">level (dBFS, 0 dBFS = magnitude 1.0)</text>\n</g>\n";

    // The spectrum.
    out << "<polyline fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"1.2\" stroke-linejoin=\"round\" points=\"";
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
        out << Format("%.2f", x(BinFrequency(k, n, sampleRate))) << ',' << Format("%.2f", y(ToDbfs(spectrum[k])))
            << ' ';
    }
    out << "\"/>\n<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << plotWidth << "\" height=\"" << plotHeight
        << "\" fill=\"none\" stroke=\"#333333\"/>\n</svg>\n";
}

}  // namespace Spectrum
