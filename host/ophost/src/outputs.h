// Output files that appear whole or not at all: each is written under a
// temporary name beside its final one and renamed only when the whole run
// has succeeded. Nothing is left behind after a failure.
#ifndef OPHOST_OUTPUTS_H
#define OPHOST_OUTPUTS_H

#include "opkit/files.h"

#include <string>
#include <vector>

namespace ophost {

class PendingFile {
public:
    // Creates the temporary file now, so an unwritable place fails at once.
    explicit PendingFile(std::string path);
    ~PendingFile(); // removes the temporary file unless committed
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;
    FILE *file() const { return file_.get(); }
    const std::string &path() const { return path_; }
    // Flushes and closes; throws if the data did not reach the file.
    void close();
    // Gives the file its final name.
    void commit();

private:
    std::string path_, temporary_;
    opkit::File file_;
    bool committed_ = false;
};

// A name with one printf-style number field ("out_%04d.png"): the name for
// `index`. Throws for a name with more than one field or a field other than
// %d / %0Nd; `hasField` tells whether it has one.
std::string numberedName(const std::string &pattern, int64_t index);
bool hasField(const std::string &pattern);

// Whether two paths name the same existing file.
bool sameFile(const std::string &a, const std::string &b);

} // namespace ophost

#endif
