#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace Spectrum {

namespace {

// Characters a progress line may take: less than the narrowest terminal commonly used, 80 columns.
constexpr std::size_t kMaxWidth = 79;

}  // namespace

bool ProgressWanted(bool quiet) {
    return !quiet && ::isatty(STDERR_FILENO) == 1;
}

Progress::Progress(std::ostream& out, bool enabled, std::string name, std::int64_t startFrame, std::int64_t endFrame,
                   int sampleRate)
    : out_(out),
      enabled_(enabled),
      name_(std::move(name)),
      start_(startFrame),
      end_(endFrame > startFrame ? endFrame : -1),
      rate_(std::max(1, sampleRate)) {}

Progress::~Progress() {
    Clear();
}

void Progress::Update(std::int64_t frame) {
    if (!enabled_) {
        return;
    }
    const std::int64_t done = std::max<std::int64_t>(0, frame - start_);
    const std::int64_t figure = end_ >= 0 ? std::min<std::int64_t>(100, done * 100 / (end_ - start_)) : done / rate_;
    if (figure == shown_) {
        return;
    }
    shown_ = figure;
    const std::string amount = std::to_string(figure) + (end_ >= 0 ? "%" : " s");
    std::string line = "quorvane-spectrum: " + amount + " of " + name_ + " analysed";
    if (line.size() > kMaxWidth) {  // a wrapped line could not be rewritten in place
        line = "quorvane-spectrum: " + amount + " analysed";
    }
    const std::size_t width = line.size();
    line.append(lineWidth_ > width ? lineWidth_ - width : 0, ' ');  // over a longer line before
    out_ << '\r' << line << std::flush;
    lineWidth_ = width;
}

void Progress::Clear() noexcept {
    if (!enabled_ || lineWidth_ == 0) {
        return;
    }
    try {
        out_ << '\r' << std::string(lineWidth_, ' ') << '\r' << std::flush;
    } catch (...) {  // a stream set to throw: the line stays, nothing is lost
    }
    lineWidth_ = 0;
    shown_ = -1;
}

}  // namespace Spectrum
