// A progress bar on standard error, drawn only when standard error is a
// terminal and the run has more than one frame: frames done of the total,
// frames a second so far and the time left at that pace.
#ifndef OPHOST_PROGRESS_H
#define OPHOST_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace ophost {

class Progress {
public:
    Progress(std::string label, int64_t total);
    ~Progress(); // ends the bar's line
    void advance();

private:
    void draw() const;
    std::string label_;
    int64_t total_, done_ = 0;
    bool shown_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace ophost

#endif
