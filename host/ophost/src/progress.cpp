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
    const auto filled = static_cast<int>(done_ * width / total_);
    std::fprintf(stderr, "\r%s [%.*s%*s] %lld/%lld", label_.c_str(), filled, "##############################",
                 width - filled, "", static_cast<long long>(done_), static_cast<long long>(total_));
    std::fflush(stderr);
}

} // namespace ophost
