// The module's entry: the one object behind opkit::VideoLibrary, handed to
// the program that loads the module.
#include "module.h"

#include "opkit/interrupt.h"

namespace opkit {
namespace {

int (*programInterruption)() = nullptr;

class Library final : public VideoLibrary {
public:
    std::unique_ptr<VideoReader> openReader(const std::string &path, std::optional<Matrix> matrix,
                                            std::optional<Rate> rate) const override {
        return std::make_unique<FileReader>(path, matrix, rate);
    }
    Matrix videoMatrix(const std::string &path) const override { return opkit::videoMatrix(path); }
    std::unique_ptr<AudioReader> openAudio(const std::string &path, int32_t rate, int32_t channels,
                                           int stream) const override {
        return FileAudio::open(path, rate, channels, stream);
    }
    Frame fitFrame(const Frame &frame, int32_t width, int32_t height, double stretch) const override {
        return opkit::fitFrame(frame, width, height, stretch);
    }
    std::unique_ptr<VideoWriter> openWriter(FILE *file, const std::string &name, int32_t width, int32_t height,
                                            const VideoSettings &settings) const override {
        return std::make_unique<FileWriter>(file, name, width, height, settings);
    }
};

} // namespace

void checkProgramInterruption() {
    if (const int signal = programInterruption ? programInterruption() : 0) throw Interrupted(signal);
}

} // namespace opkit

extern "C" __attribute__((visibility("default"))) const opkit::VideoLibrary *opkitVideoLibrary(int version,
                                                                                               int (*interruption)()) {
    static_assert(std::is_same_v<decltype(opkitVideoLibrary), opkit::VideoEntry>);
    if (version != opkit::videoLibraryVersion) return nullptr;
    opkit::programInterruption = interruption;
    static const opkit::Library library;
    return &library;
}
