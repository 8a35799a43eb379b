// A progress bar on standard error, drawn only when standard error is a
// terminal and the run has more than one frame.
#ifndef OPHOST_PROGRESS_H
#define OPHOST_PROGRESS_H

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
};

} // namespace ophost

#endif
