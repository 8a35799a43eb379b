// Loading the video module: the first run that opens or writes a video file
// pays for FFmpeg's libraries, no other.
#include "opkit/files.h"
#include "opkit/interrupt.h"
#include "opkit/locate.h"
#include "opkit/ordered.h"
#include "opkit/video.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace opkit {
namespace {

const VideoLibrary *load() {
    // bin/ophost and lib/opkitvideo.so, in the build and in the
    // installation's private folder alike.
    const std::string bin = programFolder();
    // Never a folder relative to wherever the program was started.
    if (bin.empty() || bin[0] != '/')
        throw Error("cannot read or write video files: the system does not say which folder the program is in");
    const std::string path = bin.substr(0, bin.rfind('/')) + "/lib/opkitvideo.so";
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        throw Error("cannot read or write video files: the video module " + path + " is missing");
    // Lazily: the libraries FFmpeg's pull in that are not linked to bind
    // at load (encoders, codecs' own dependencies) bind a function on its
    // first call, as they did when the program linked FFmpeg itself.
    void *module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) {
        const char *why = dlerror();
        throw Error("cannot load the video module " + path + ": " + (why ? why : "the loader says nothing"));
    }
    auto *entry = reinterpret_cast<VideoEntry *>(dlsym(module, videoEntryName));
    static const VideoProgram program{interruption, pixelLimit, coreLimit};
    const VideoLibrary *library = entry ? entry(videoLibraryVersion, &program) : nullptr;
    if (!library) {
        dlclose(module);
        throw Error("the video module " + path + " is not the one this program was built with");
    }
    return library;
}

} // namespace

const VideoLibrary &video() {
    // Loaded once; a failure is thrown again to every caller.
    static const VideoLibrary *library = load();
    return *library;
}

} // namespace opkit
