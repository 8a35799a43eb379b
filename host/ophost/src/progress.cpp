/*
 * Redraws one terminal line in place by returning to its start: the constructor draws it empty,
 * each advance counts a frame, and the destructor ends the line.
 */
#include "progress.h"

#include <cstdio>
#include <unistd.h>

namespace ophost {

Progress::Progress(std::string label, int64_t total)
        : label_(std::move(label)), total_(total), shown_(total > 1 && isatty(STDERR_FILENO)) {
    if (shown_) draw();
}

Progress::~Progress() {
    if (shown_) std::fputc('\n', stderr);
}

void Progress::advance() {
    ++done_;
    if (shown_) draw();
}

void Progress::draw() const {
    constexpr int width = 30;
    // Not a division by zero, since shown_ needs a total above 1; 25 of 100 frames fill 25 * 30 /
    // 100 = 7 cells.
    const auto filled = static_cast<int>(done_ * width / total_);
    std::fprintf(stderr, "\r%s [%.*s%*s] %lld/%lld", label_.c_str(), filled, "##############################",
                 width - filled, "", static_cast<long long>(done_), static_cast<long long>(total_));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // The first draw has no frames done, so no pace to divide by.
    if (done_ > 0 && seconds > 0) {
        const double rate = static_cast<double>(done_) / seconds;
        // Rounded to whole seconds: 90 frames at 40 fps, 2.25 s, show as 0:02.
        const auto left = static_cast<long long>(static_cast<double>(total_ - done_) / rate + 0.5);
        // Padded, so a shorter text overwrites a longer one.
        std::fprintf(stderr, "  %.1f fps, %lld:%02lld left   ", rate, left / 60, left % 60);
    }
    std::fflush(stderr);
}

} // namespace ophost
