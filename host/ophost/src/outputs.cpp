#include "outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace ophost {

using opkit::Error;

PendingFile::PendingFile(std::string path) : path_(std::move(path)) {
    const size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    std::string name = folder + "." + base + ".XXXXXX";
    const int descriptor = mkstemp(name.data());
    if (descriptor < 0) throw Error("cannot write " + path_ + ": " + std::strerror(errno));
    temporary_ = name;
    // mkstemp makes the file private; give it the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);
    file_.reset(fdopen(descriptor, "wb"));
    if (!file_) {
        ::close(descriptor);
        std::remove(temporary_.c_str());
        throw Error("cannot write " + path_ + ": " + std::strerror(errno));
    }
}

PendingFile::~PendingFile() {
    file_.reset();
    if (!committed_ && !temporary_.empty()) std::remove(temporary_.c_str());
}

void PendingFile::close() {
    if (!file_) return;
    const bool failed = std::fflush(file_.get()) != 0 || std::ferror(file_.get());
    const int error = errno;
    FILE *file = file_.release();
    if (std::fclose(file) != 0 || failed) throw Error("cannot write " + path_ + ": " + std::strerror(failed ? error : errno));
}

void PendingFile::commit() {
    close();
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) throw Error("cannot write " + path_ + ": " + std::strerror(errno));
    committed_ = true;
}

namespace {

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

} // namespace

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
            if (number.size() < width) name.append(width - number.size(), !flags.empty() && flags[0] == '0' ? '0' : ' ');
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
    struct stat sa{}, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace ophost
