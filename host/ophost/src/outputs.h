// Where a run's outputs go, and what each is promised.
//
// A regular file, a new name, or a symbolic link to either is written as an
// unnamed file (O_TMPFILE) in the folder of the file it replaces (a link's
// target), else under a hidden temporary name there, and put in place only
// when the whole run has succeeded, every output of the run together: when
// a rename fails, the files already replaced are put back, so a failed or
// interrupted run leaves every output path as it was. The new file takes
// the replaced one's mode, and its owner, group and access ACL where the
// process may set them.
//
// A named pipe, a character device (/dev/null) or standard output, by any
// name (-, /dev/stdout, /dev/fd/1), cannot be replaced: it is written as
// the run goes, and what reached it stays.
#ifndef OPHOST_OUTPUTS_H
#define OPHOST_OUTPUTS_H

#include "opkit/files.h"

#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace ophost {

class OutputFile {
public:
    FILE *file() const { return file_.get(); }
    const std::string &path() const { return path_; } // as the command line named it
    bool streamed() const { return streamed_; }
    // Flushes and closes; throws with the reason when the data did not all
    // get there. A closed file still takes part in the commit.
    void close();

private:
    friend class OutputSet;
    std::string path_;
    std::string target_;    // the file replaced: the path or a symbolic link's target
    std::string temporary_; // the data's name until the commit; empty when streamed or unnamed
    std::string backup_;    // during the commit: the replaced file under another name
    opkit::File file_;
    bool streamed_ = false, committed_ = false, movedAway_ = false;
    bool unnamed_ = false; // an O_TMPFILE file, given a hidden name when closed
    nlink_t links_ = 0;    // the hard links of the file replaced, when the run began
};

class OutputSet {
public:
    // `inputs`: the files the run reads, which no output may be.
    explicit OutputSet(std::vector<std::string> inputs = {});
    // Removes every temporary file of an uncommitted set.
    ~OutputSet();
    OutputSet(const OutputSet &) = delete;
    OutputSet &operator=(const OutputSet &) = delete;

    // Checks, before anything is rendered, that `path` can take an output
    // of this run: refuses a path another output of the run names (by
    // name, symbolic link or hard link) with a UsageError, and a folder, an
    // input, an unwritable folder or something that is neither a file, a
    // pipe nor a character device with an Error. `role` tells the outputs
    // apart ("-o", "--sheet"): one role may claim a path more than once
    // (a numbered name claimed up front, then opened).
    void claim(const std::string &path, const std::string &role);
    // claim() for every name of the numbered `pattern` from `first` to
    // `last` - 1, without trying each name of a long run: the folder is
    // checked once and only the names already there are examined.
    void claimNumbered(const std::string &pattern, int64_t first, int64_t last, const std::string &role);
    // The output at `path`, claimed now unless it was: a temporary file, or
    // the pipe or device itself.
    OutputFile &open(const std::string &path, const std::string &role);
    // Standard output, written as the run goes. An Error when it was closed
    // when ophost started.
    OutputFile &openStandardOutput();

    // Gives every file its final name, or none of them. A replaced file
    // that had other hard links is said on standard error: they keep the
    // old data.
    void commit();

private:
    struct Claim {
        std::string target, role;
        bool exists = false, stream = false;
        bool standardOutput = false; // a name of descriptor 1: /dev/stdout, /dev/fd/1
    };
    // The names of a numbered output claimed as a whole.
    struct Series {
        std::string folder;         // absolute
        std::string prefix, suffix; // around the number, as written
        std::string pattern;        // the file name with its field
        std::string who;            // "-o out_%04d.png"
        int64_t first, last;
        bool holds(const std::string &target) const;
    };
    Claim examine(const std::string &path) const;
    OutputFile &adoptStandardOutput(const std::string &path);
    // Puts back the files replaced before file `renamed`; says where any
    // old content that could not be put back is kept.
    std::string restore(size_t renamed);

    // The files the run reads, by identity, and the input that reads each.
    std::map<std::pair<dev_t, ino_t>, std::string> inputs_;
    std::map<std::string, Claim> claims_; // by the path as given
    // Who claimed each target (absolute) and each existing file: "-o x.png".
    std::map<std::string, std::string> targets_;
    std::map<std::pair<dev_t, ino_t>, std::string> identities_;
    std::vector<Series> series_;
    std::vector<std::unique_ptr<OutputFile>> files_;
    mode_t mode_;
    bool committed_ = false;
};

// Whether `path` names a named pipe, a character device or standard output
// (following symbolic links): something written as a stream, never replaced.
bool isStream(const std::string &path);

// Standard descriptors: opens /dev/null on any of 0, 1 and 2 that is closed,
// so that no file the program opens becomes one of them. Call first thing.
void openStandardDescriptors();
// Whether descriptor 1 (0) was closed when ophost started.
bool standardOutputWasClosed();
bool standardInputWasClosed();
// The streams a run has written to as it went, for the message of an
// interrupted run ("standard output", "/dev/full", ...).
std::vector<std::string> streamsWritten();

// A name with one printf-style number field ("out_%04d.png"): the name for
// `index`. Throws for a name with more than one field or a field other than
// %d / %0Nd; `hasField` tells whether it has one. "%%" is a percent sign.
std::string numberedName(const std::string &pattern, int64_t index);
bool hasField(const std::string &pattern);

// Whether two paths name the same existing file.
bool sameFile(const std::string &a, const std::string &b);

} // namespace ophost

#endif
