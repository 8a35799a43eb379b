/*
 * Finds files relative to the running code: the folder of the loaded file that contains a given
 * address, or that of the process's executable. The search beside an address tries folders in the
 * caller's order and returns the first match.
 */
#include "opkit/locate.h"

#include "opkit/frame.h"

#include <climits>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace opkit {

std::string folderOfLoadedFile(const void *anchor) {
    Dl_info self{};
    if (!dladdr(anchor, &self) || !self.dli_fname) throw Error("cannot tell which file this code was loaded from");
    const std::string path = self.dli_fname;
    const size_t slash = path.rfind('/');
    // A path without a slash is relative to the current folder.
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string programFolder() {
    char path[PATH_MAX];
    // readlink writes no terminator, so one byte is kept back for it.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    const std::string file = path;
    return file.substr(0, file.rfind('/'));
}

std::string findBeside(const void *anchor, const std::string &file, const std::vector<std::string> &relativeFolders) {
    const std::string here = folderOfLoadedFile(anchor);
    std::string tried;
    for (const std::string &folder : relativeFolders) {
        const std::string candidate = here + "/" + folder + "/" + file;
        struct stat info {};
        // stat follows links, so a link to a regular file counts, while a directory does not.
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return candidate;
        tried += (tried.empty() ? "" : " nor in ") + candidate;
    }
    throw Error("the operator library " + file + (relativeFolders.size() > 1 ? " is neither in " : " is not in ") +
                tried);
}

} // namespace opkit
