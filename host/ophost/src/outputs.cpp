#include "outputs.h"

#include "options.h"

#include "opkit/interrupt.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace ophost {

using opkit::Error;

namespace {

namespace fs = std::filesystem;

// The position and length of the one number field ("%d", "%4d", "%04d"),
// or npos.
size_t findField(const std::string &pattern, size_t &length) {
    size_t found = std::string::npos;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < pattern.size() && j - i <= 3 && pattern[j] >= '0' && pattern[j] <= '9') ++j;
        if (j >= pattern.size() || pattern[j] != 'd')
            throw Error("the output name " + pattern + " has a field other than %d or %0Nd");
        if (found != std::string::npos) throw Error("the output name " + pattern + " has more than one number field");
        found = i;
        length = j + 1 - i;
        i = j;
    }
    return found;
}

// findField() for an input's name, which libavformat reads: npos where it
// is not a name with one number field.
size_t findFieldQuietly(const std::string &pattern, size_t &length) {
    try {
        return findField(pattern, length);
    } catch (const Error &) {
        return std::string::npos;
    }
}

std::atomic<bool> stdoutClosed{false}, stdinClosed{false};
std::mutex streamsLock;
std::vector<std::string> streams;

void noteStream(const std::string &name) {
    const std::lock_guard<std::mutex> lock(streamsLock);
    streams.push_back(name);
}

std::string folderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string absolute(const std::string &path) {
    std::error_code error;
    const fs::path whole = fs::absolute(path, error);
    return error ? path : whole.lexically_normal().string();
}

// The last of a chain of symbolic links, or `path` itself: where the data
// of an output named `path` lands. Throws for a loop of links.
std::string followLinks(const std::string &path) {
    std::string target = path;
    for (int depth = 0; depth <= 40; ++depth) {
        struct stat info {};
        if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
        std::error_code error;
        const fs::path next = fs::read_symlink(target, error);
        if (error) throw Error("cannot write " + path + ": " + error.message());
        target = next.is_absolute() ? next.string() : folderOf(target) + next.string();
    }
    throw Error("cannot write " + path + ": " + std::strerror(ELOOP));
}

// A name beside `target` that nothing has: ".<name>.XXXXXX", the name cut
// short where the whole would be too long for the file system.
std::string hiddenPattern(const std::string &target) {
    std::string base = target.substr(folderOf(target).size());
    if (base.size() > NAME_MAX - 16) base.resize(NAME_MAX - 16);
    return folderOf(target) + "." + base + ".XXXXXX";
}

// Gives the unnamed file open as `descriptor` a hidden name beside
// `target`; the name, or empty with errno set.
std::string nameUnnamed(int descriptor, const std::string &target) {
    static std::atomic<unsigned> counter{0};
    const std::string proc = "/proc/self/fd/" + std::to_string(descriptor);
    std::string base = hiddenPattern(target);
    base.resize(base.size() - 6);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = base + std::to_string(getpid()) + "-" + std::to_string(counter++);
        // Through /proc, which needs no privilege; AT_EMPTY_PATH where
        // there is no /proc.
        if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return name;
        if (errno == ENOENT && linkat(descriptor, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return name;
        if (errno != EEXIST) return "";
    }
    return "";
}

// The replaced file's owner, group, mode and access ACL onto the new file,
// each where the process may set it (an owner only root may give, a group
// only one of its members); the usual permissions for a new name.
void keepAttributes(int descriptor, const std::string &target, const struct stat *replaced, mode_t fresh) {
    // A file system without permissions (FAT) refuses these, and the file
    // then has what the mount gives every file: the results are not checked.
    if (!replaced) {
        (void)fchmod(descriptor, fresh);
        return;
    }
    // The owner before the mode: a change of owner clears set-user-ID.
    if (fchown(descriptor, replaced->st_uid, replaced->st_gid) != 0 &&
        fchown(descriptor, static_cast<uid_t>(-1), replaced->st_gid) != 0) {
        // Neither: the process's own group, which the mode's group bits
        // then describe.
    }
    (void)fchmod(descriptor, replaced->st_mode & 07777);
    char acl[4096];
    const ssize_t size = getxattr(target.c_str(), "system.posix_acl_access", acl, sizeof acl);
    if (size > 0) (void)fsetxattr(descriptor, "system.posix_acl_access", acl, static_cast<size_t>(size), 0);
}

} // namespace

void OutputFile::close() {
    if (!file_) return;
    FILE *file = file_.release();
    const bool failed = std::fflush(file) != 0 || std::ferror(file);
    const int error = errno;
    if (file == stdout) {
        if (failed) throw opkit::writeFailure(path_, error);
        return;
    }
    if (!failed && unnamed_) {
        // The data is complete: it takes a hidden name for the commit's
        // renames (a closed file has no descriptor to link from).
        temporary_ = nameUnnamed(fileno(file), target_);
        if (temporary_.empty()) {
            const int linkError = errno;
            std::fclose(file);
            throw Error("cannot write " + path_ + ": " + std::strerror(linkError));
        }
        unnamed_ = false;
    }
    const bool closeFailed = std::fclose(file) != 0;
    if (failed || closeFailed) throw opkit::writeFailure(path_, failed ? error : errno);
}

OutputSet::OutputSet(std::vector<std::string> inputs) {
    // Every file an input reads, by identity: a numbered input
    // (img_%04d.png) is every file of the folder its name matches.
    const auto add = [this](const std::string &path, const std::string &input) {
        struct stat info {};
        if (stat(path.c_str(), &info) == 0) inputs_.emplace(std::make_pair(info.st_dev, info.st_ino), input);
    };
    for (const std::string &input : inputs) {
        size_t length = 0;
        const size_t slash = input.rfind('/');
        const std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
        const std::string folder = slash == std::string::npos ? "" : input.substr(0, slash + 1);
        const size_t at = folder.find('%') != std::string::npos ? std::string::npos : findFieldQuietly(base, length);
        if (at == std::string::npos) {
            add(input, input);
            continue;
        }
        const Series series{absolute(folder.empty() ? "." : folder),
                            numberedName(base.substr(0, at), 0),
                            numberedName(base.substr(at + length), 0),
                            base,
                            input,
                            0,
                            INT64_MAX};
        std::error_code error;
        for (const auto &entry : fs::directory_iterator(folder.empty() ? "." : folder, error)) {
            const std::string name = folder + entry.path().filename().string();
            if (series.holds(name)) add(name, input);
        }
    }
    // umask tells the usual permissions of a new file; it can only be read
    // by setting it.
    const mode_t mask = umask(0);
    umask(mask);
    mode_ = 0666 & ~mask;
}

OutputSet::~OutputSet() {
    for (auto &file : files_) {
        if (file->file_.get() != stdout) file->file_.reset();
        if (!file->committed_ && !file->temporary_.empty()) unlink(file->temporary_.c_str());
        // A destructor cannot report: a replaced file that cannot be moved
        // back stays under its backup name rather than being lost.
        if (file->movedAway_) (void)rename(file->backup_.c_str(), file->target_.c_str());
        else if (!file->backup_.empty()) unlink(file->backup_.c_str());
    }
}

OutputSet::Claim OutputSet::examine(const std::string &path) const {
    Claim claim;
    // Standard output by another name (/dev/stdout, /dev/fd/1): written as
    // it is, where it is, appending when it was opened to append; its link
    // leads to "pipe:[N]" or to the file the shell opened, neither of which
    // is to be replaced.
    struct stat named {
    }, out{};
    if (!standardOutputWasClosed() && stat(path.c_str(), &named) == 0 && fstat(STDOUT_FILENO, &out) == 0 &&
        named.st_dev == out.st_dev && named.st_ino == out.st_ino) {
        claim.target = path;
        claim.exists = claim.stream = claim.standardOutput = true;
        return claim;
    }
    claim.target = followLinks(path);
    struct stat info {};
    if (lstat(claim.target.c_str(), &info) == 0) {
        claim.exists = true;
        if (S_ISDIR(info.st_mode)) throw Error("cannot write " + path + ": it is a folder");
        claim.stream = S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode);
        if (!claim.stream && !S_ISREG(info.st_mode))
            throw Error("cannot write " + path + ": it is neither a regular file, a named pipe nor a character device");
    } else if (errno != ENOENT) {
        throw Error("cannot write " + path + ": " + std::strerror(errno));
    }
    if (!claim.stream) {
        // The temporary file goes beside the target: its folder must take it.
        const std::string folder = folderOf(claim.target);
        if (access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) != 0)
            throw Error("cannot write " + path + ": " + std::strerror(errno));
    }
    struct stat target {};
    if (stat(claim.target.c_str(), &target) == 0 && inputs_.count({target.st_dev, target.st_ino}))
        throw Error("refusing to write " + path + ": it is an input" +
                    (inputs_.at({target.st_dev, target.st_ino}) == path
                         ? ""
                         : " (" + inputs_.at({target.st_dev, target.st_ino}) + ")"));
    return claim;
}

namespace {

[[noreturn]] void refuseTwice(const std::string &first, const std::string &second) {
    throw UsageError(first == second ? first + " is given twice"
                                     : first + " and " + second + " would write one file; give each its own name");
}

} // namespace

bool OutputSet::Series::holds(const std::string &target) const {
    const size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (absolute(folderOf(target).empty() ? "." : folderOf(target)) != folder) return false;
    if (base.size() < prefix.size() + suffix.size() + 1 || base.compare(0, prefix.size(), prefix) != 0 ||
        base.compare(base.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string middle = base.substr(prefix.size(), base.size() - prefix.size() - suffix.size());
    const size_t digits = middle.find_first_not_of(' ');
    if (digits == std::string::npos || middle.size() - digits > 18) return false;
    int64_t index = 0;
    for (size_t i = digits; i < middle.size(); ++i) {
        if (middle[i] < '0' || middle[i] > '9') return false;
        index = index * 10 + (middle[i] - '0');
    }
    return index >= first && index < last && numberedName(pattern, index) == base;
}

void OutputSet::claimNumbered(const std::string &pattern, int64_t first, int64_t last, const std::string &role) {
    const size_t slash = pattern.rfind('/');
    const std::string base = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
    size_t length = 0;
    const size_t at = findField(base, length);
    if (at == std::string::npos || hasField(folder) || last - first <= 64) {
        // A field in the folder's name, or a short run: name by name.
        for (int64_t index = first; index < last; ++index) claim(numberedName(pattern, index), role);
        return;
    }
    // A long run into one folder: the folder once, then only the names
    // that exist there already, found by reading the folder, not by trying
    // each of the run's names.
    const std::string where = folder.empty() ? "." : numberedName(folder, 0);
    if (access(where.c_str(), W_OK | X_OK) != 0)
        throw Error("cannot write " + numberedName(pattern, first) + ": " + std::strerror(errno));
    Series series{absolute(where),
                  numberedName(base.substr(0, at), 0),
                  numberedName(base.substr(at + length), 0),
                  base,
                  role + " " + pattern,
                  first,
                  last};
    for (const auto &[path, claimed] : claims_)
        if (claimed.role != role && series.holds(claimed.target)) refuseTwice(claimed.role + " " + path, series.who);
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(where, error)) {
        const std::string name = folder.empty() ? entry.path().filename().string()
                                                : numberedName(folder, 0) + entry.path().filename().string();
        if (series.holds(name)) claim(name, role);
    }
    if (error) throw Error("cannot write " + numberedName(pattern, first) + ": " + error.message());
    series_.push_back(std::move(series));
}

void OutputSet::claim(const std::string &path, const std::string &role) {
    const std::string who = role + " " + path;
    const auto known = claims_.find(path);
    if (known != claims_.end()) {
        if (known->second.role == role) return;
        refuseTwice(known->second.role + " " + path, who);
    }
    Claim claim = examine(path);
    claim.role = role;
    for (const Series &series : series_)
        if (series.who.compare(0, role.size() + 1, role + " ") != 0 && series.holds(claim.target))
            refuseTwice(series.who, who);
    const std::string key = absolute(claim.target);
    struct stat info {};
    const bool exists = stat(claim.target.c_str(), &info) == 0;
    if (targets_.count(key)) refuseTwice(targets_.at(key), who);
    if (exists && identities_.count({info.st_dev, info.st_ino}))
        refuseTwice(identities_.at({info.st_dev, info.st_ino}), who);
    targets_.emplace(key, who);
    if (exists) identities_.emplace(std::make_pair(info.st_dev, info.st_ino), who);
    claims_.emplace(path, std::move(claim));
}

OutputFile &OutputSet::open(const std::string &path, const std::string &role) {
    claim(path, role);
    const Claim &claim = claims_.at(path);
    if (claim.standardOutput) return adoptStandardOutput(path);
    auto file = std::make_unique<OutputFile>();
    file->path_ = path;
    file->target_ = claim.target;
    if (claim.stream) {
        // Written directly. Opening a named pipe waits for its reader: when
        // none has come after a second, the wait is said.
        const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
        int descriptor = ::open(path.c_str(), flags | O_NONBLOCK);
        for (int tries = 0; descriptor < 0 && errno == ENXIO && tries < 20; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            opkit::checkInterruption();
            descriptor = ::open(path.c_str(), flags | O_NONBLOCK);
        }
        if (descriptor < 0 && errno == ENXIO) {
            std::fprintf(stderr, "ophost: waiting for a program to read the named pipe %s\n", path.c_str());
            descriptor = ::open(path.c_str(), flags);
        }
        if (descriptor < 0) throw Error("cannot write " + path + ": " + std::strerror(errno));
        fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
        opkit::widenPipe(descriptor);
        file->file_.reset(fdopen(descriptor, "wb"));
        if (!file->file_) {
            ::close(descriptor);
            throw Error("cannot write " + path + ": " + std::strerror(errno));
        }
        file->streamed_ = true;
        noteStream(path);
    } else {
        struct stat replaced {};
        const bool replacing = stat(claim.target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
        if (replacing) file->links_ = replaced.st_nlink;
        // An unnamed file where the file system makes them, so that not
        // even SIGKILL leaves anything behind; else a hidden name.
        const std::string folder = folderOf(claim.target);
        int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            file->unnamed_ = true;
        } else {
            std::string name = hiddenPattern(claim.target);
            descriptor = mkostemp(name.data(), O_CLOEXEC);
            if (descriptor < 0) throw Error("cannot write " + path + ": " + std::strerror(errno));
            file->temporary_ = name;
        }
        // Both start private; the file replaced tells what they become.
        keepAttributes(descriptor, claim.target, replacing ? &replaced : nullptr, mode_);
        file->file_.reset(fdopen(descriptor, "wb"));
        if (!file->file_) {
            const int error = errno;
            ::close(descriptor);
            if (!file->temporary_.empty()) unlink(file->temporary_.c_str());
            file->temporary_.clear();
            throw Error("cannot write " + path + ": " + std::strerror(error));
        }
    }
    files_.push_back(std::move(file));
    return *files_.back();
}

OutputFile &OutputSet::openStandardOutput() {
    if (standardOutputWasClosed())
        throw Error("standard output is closed; give -o FILE, or open it (>FILE or | PROGRAM)");
    struct stat info {};
    if (fstat(STDOUT_FILENO, &info) == 0) {
        if (identities_.count({info.st_dev, info.st_ino}))
            refuseTwice(identities_.at({info.st_dev, info.st_ino}), "-o -");
        identities_.emplace(std::make_pair(info.st_dev, info.st_ino), "-o -");
    }
    return adoptStandardOutput("standard output");
}

OutputFile &OutputSet::adoptStandardOutput(const std::string &path) {
    const std::string name = "standard output";
    auto file = std::make_unique<OutputFile>();
    file->path_ = name;
    file->target_ = path;
    opkit::widenPipe(STDOUT_FILENO);
    file->file_.reset(stdout);
    file->streamed_ = true;
    noteStream(name);
    files_.push_back(std::move(file));
    return *files_.back();
}

std::string OutputSet::restore(size_t renamed) {
    std::string kept;
    for (size_t i = 0; i < renamed; ++i) {
        OutputFile &file = *files_[i];
        if (!file.committed_) continue;
        if (file.backup_.empty()) {
            unlink(file.target_.c_str());
        } else if (rename(file.backup_.c_str(), file.target_.c_str()) != 0) {
            // The old file stays under the backup's name, which the message
            // gives, rather than being removed with the backups.
            kept += "; " + file.path_ + "'s old content is kept in " + file.backup_;
        }
        file.backup_.clear();
        file.committed_ = false;
        file.movedAway_ = false;
    }
    return kept;
}

void OutputSet::commit() {
    opkit::checkInterruption();
    for (auto &file : files_) file->close();
    // Every target is checked again before the first rename: what was a
    // file when the run began may be a folder now.
    for (auto &file : files_) {
        if (file->streamed_) continue;
        struct stat info {};
        if (lstat(file->target_.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            throw Error("cannot write " + file->path_ + ": it is a folder");
    }
    // The files about to be replaced stay under other names until the last
    // rename has succeeded: a hard link where the file system has them,
    // else the file itself moved aside just before its replacement.
    for (auto &file : files_) {
        if (file->streamed_) continue;
        struct stat info {};
        if (lstat(file->target_.c_str(), &info) != 0) continue;
        for (int attempt = 0;; ++attempt) {
            const std::string backup = file->temporary_ + "~" + std::to_string(attempt);
            if (link(file->target_.c_str(), backup.c_str()) == 0) {
                file->backup_ = backup;
                break;
            }
            if (errno == EEXIST && attempt < 100) continue;
            if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == ENOSYS) {
                file->backup_ = backup;
                file->movedAway_ = true;
                break;
            }
            throw Error("cannot write " + file->path_ + ": " + std::strerror(errno));
        }
    }
    for (size_t i = 0; i < files_.size(); ++i) {
        OutputFile &file = *files_[i];
        if (file.streamed_) continue;
        bool failed = file.movedAway_ && rename(file.target_.c_str(), file.backup_.c_str()) != 0;
        if (!failed) failed = rename(file.temporary_.c_str(), file.target_.c_str()) != 0;
        if (failed) {
            const int error = errno;
            std::string kept;
            // This file: moved back under its name (when it was moved
            // aside at all), or its backup link removed.
            if (file.movedAway_ && rename(file.backup_.c_str(), file.target_.c_str()) != 0 && errno != ENOENT)
                kept = "; " + file.path_ + "'s old content is kept in " + file.backup_;
            else if (!file.movedAway_ && !file.backup_.empty()) unlink(file.backup_.c_str());
            file.movedAway_ = false;
            file.backup_.clear();
            // The files after it were not moved yet; their backup links go
            // with the set.
            for (size_t j = i + 1; j < files_.size(); ++j)
                if (files_[j]->movedAway_) {
                    files_[j]->movedAway_ = false;
                    files_[j]->backup_.clear();
                }
            kept += restore(i);
            throw Error("cannot write " + file.path_ + ": " + std::strerror(error) + kept);
        }
        file.committed_ = true;
        file.movedAway_ = false;
    }
    for (auto &file : files_)
        if (!file->backup_.empty()) {
            unlink(file->backup_.c_str());
            file->backup_.clear();
        }
    committed_ = true;
    // A hard link elsewhere names the old file still: said, not hidden.
    for (auto &file : files_)
        if (!file->streamed_ && file->links_ > 1)
            std::fprintf(stderr, "ophost: %s had %ju other hard link%s, which keep%s the old data\n",
                         file->path_.c_str(), static_cast<uintmax_t>(file->links_ - 1), file->links_ > 2 ? "s" : "",
                         file->links_ > 2 ? "" : "s");
}

bool isStream(const std::string &path) {
    struct stat info {
    }, out{};
    if (stat(path.c_str(), &info) != 0) return false;
    if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) return true;
    return !standardOutputWasClosed() && fstat(STDOUT_FILENO, &out) == 0 && info.st_dev == out.st_dev &&
           info.st_ino == out.st_ino;
}

void openStandardDescriptors() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        if (descriptor == STDOUT_FILENO) stdoutClosed = true;
        if (descriptor == STDIN_FILENO) stdinClosed = true;
        // The lowest free number: the one just found closed.
        const int opened = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (opened != descriptor && opened >= 0) ::close(opened);
    }
}

bool standardOutputWasClosed() { return stdoutClosed; }
bool standardInputWasClosed() { return stdinClosed; }

std::vector<std::string> streamsWritten() {
    const std::lock_guard<std::mutex> lock(streamsLock);
    return streams;
}

bool hasField(const std::string &pattern) {
    size_t length = 0;
    return findField(pattern, length) != std::string::npos;
}

std::string numberedName(const std::string &pattern, int64_t index) {
    size_t length = 0;
    const size_t at = findField(pattern, length);
    std::string name;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (i == at) {
            const std::string flags = pattern.substr(at + 1, length - 2);
            const size_t width = flags.empty() ? 0 : std::stoul(flags);
            const std::string number = std::to_string(index);
            if (number.size() < width)
                name.append(width - number.size(), !flags.empty() && flags[0] == '0' ? '0' : ' ');
            name += number;
            i += length - 1;
        } else if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
            name += '%';
            ++i;
        } else {
            name += pattern[i];
        }
    }
    return name;
}

bool sameFile(const std::string &a, const std::string &b) {
    struct stat sa {
    }, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace ophost
