// The module's entry: the one object behind opkit::VideoLibrary, handed to
// the program that loads the module.
#include "module.h"

#include "opkit/files.h"
#include "opkit/interrupt.h"
#include "opkit/ordered.h"

namespace opkit {
namespace {

// Null until opkitVideoLibrary() stores the caller's pointer. The module only borrows the object,
// so it must outlive every call through the library and every reader that still polls for
// interruption.
const VideoProgram *program = nullptr;

// The program's settings into this module's copy of opkit, on every call
// into the module (the program may change them between runs).
void follow() {
    // There is no null check: a Library is reachable only through the entry, which sets the
    // pointer first.
    setPixelLimit(program->pixelLimit());
    setCoreLimit(program->coreLimit());
}

class Library final : public VideoLibrary {
public:
    std::unique_ptr<VideoReader> openReader(const std::string &path, std::optional<Matrix> matrix,
                                            std::optional<Rate> rate) const override {
        follow();
        return std::make_unique<FileReader>(path, matrix, rate);
    }
    Matrix videoMatrix(const std::string &path) const override {
        follow();
        // The qualifier is needed: inside this member the bare name would find the member itself
        // and recurse without end. The same goes for fitFrame and encodableSize below.
        return opkit::videoMatrix(path);
    }
    std::unique_ptr<AudioReader> openAudio(const std::string &path, int32_t rate, int32_t channels,
                                           int stream) const override {
        follow();
        // Null when the file has no audio stream, which the caller must check for.
        return FileAudio::open(path, rate, channels, stream);
    }
    Frame fitFrame(const Frame &frame, int32_t width, int32_t height, double stretch) const override {
        follow();
        return opkit::fitFrame(frame, width, height, stretch);
    }
    std::unique_ptr<VideoWriter> openWriter(FILE *file, const std::string &name, int32_t width, int32_t height,
                                            const VideoSettings &settings) const override {
        follow();
        return std::make_unique<FileWriter>(file, name, width, height, settings);
    }
    std::array<int32_t, 2> encodableSize(const std::string &name, int32_t width, int32_t height,
                                         const VideoSettings &settings) const override {
        return opkit::encodableSize(name, width, height, settings);
    }
};

} // namespace

void checkProgramInterruption() {
    // Zero means no signal. The packet scan and the audio decoding loop poll this, and the
    // exception frees their libav objects as it unwinds.
    if (const int signal = program->interruption()) throw Interrupted(signal);
}

} // namespace opkit

extern "C" __attribute__((visibility("default"))) const opkit::VideoLibrary *
opkitVideoLibrary(int version, const opkit::VideoProgram *program) {
    static_assert(std::is_same_v<decltype(opkitVideoLibrary), opkit::VideoEntry>);
    // A mismatch returns before the pointer is stored, so a refused call changes nothing.
    if (version != opkit::videoLibraryVersion) return nullptr;
    opkit::program = program;
    // Built on the first accepted call and shared by later ones; the caller must not delete it.
    static const opkit::Library library;
    return &library;
}
