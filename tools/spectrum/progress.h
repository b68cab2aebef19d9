// How far whole-file work has got, on one line of standard error that is rewritten in place: for
// people watching a terminal, never for logs or pipes.
#ifndef QUORVANE_SPECTRUM_PROGRESS_H
#define QUORVANE_SPECTRUM_PROGRESS_H

#include <cstdint>
#include <ostream>
#include <string>

namespace Spectrum {

// Whether progress is shown: only when standard error is a terminal and --quiet was not given.
bool ProgressWanted(bool quiet);

class Progress {
public:
    // Reports on `out` (nothing when `enabled` is false) the analysis of `name` from startFrame to
    // endFrame; endFrame negative: the length is unknown, and seconds analysed are shown instead.
    Progress(std::ostream& out, bool enabled, std::string name, std::int64_t startFrame, std::int64_t endFrame,
             int sampleRate);
    ~Progress();  // Clear()
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // `frame`: the frame up to which the blocks are computed. Writes only when the shown figure changes (a whole
    // percent, or a whole second when the length is unknown), so it may be called per block.
    void Update(std::int64_t frame);
    // Blanks the line written, so that later output starts on a clean line.
    void Clear() noexcept;

private:
    std::ostream& out_;
    bool enabled_;
    std::string name_;
    std::int64_t start_;
    std::int64_t end_;
    int rate_;
    std::int64_t shown_ = -1;    // the percent or second on the line
    std::size_t lineWidth_ = 0;  // characters on the line now
};

}  // namespace Spectrum

#endif
