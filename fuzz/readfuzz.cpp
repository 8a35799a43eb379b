// readfuzz: a libFuzzer harness for ophost's readers. The first byte picks
// the reader (PNG, YUV4MPEG2, raw packed, raw planar); the rest is the file.
// A malformed file must end in an opkit::Error, never a crash, and no
// header word alone may make a reader allocate more than the file could
// fill (the fuzzer's -malloc_limit_mb catches that).
#include "opkit/files.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// The bytes as a file the readers can open by name, in memory.
struct MemoryFile {
    int fd;
    std::string path;
    MemoryFile(const uint8_t *data, size_t size) : fd(memfd_create("readfuzz", 0)) {
        if (fd < 0 || (size && write(fd, data, size) != static_cast<ssize_t>(size))) std::abort();
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~MemoryFile() { close(fd); }
};

void readY4m(const uint8_t *data, size_t size) {
    FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!file) return; // an empty buffer
    try {
        opkit::Y4mReader reader(file, "fuzz.y4m");
        opkit::Frame frame;
        for (int i = 0; i < 4 && reader.read(frame); ++i) {}
    } catch (const opkit::Error &) {}
    std::fclose(file);
}

void readRaw(const uint8_t *data, size_t size, opkit::RawLayout layout) {
    if (size < 4) return;
    // The size a user would give with --size, from the first four bytes.
    const int32_t width = (data[0] | data[1] << 8) % 40000 - 1000;
    const int32_t height = (data[2] | data[3] << 8) % 40000 - 1000;
    MemoryFile file(data + 4, size - 4);
    try {
        opkit::RawReader reader(file.path, layout, width, height);
        opkit::Frame frame;
        for (int64_t i = 0; i < reader.frames() && i < 4; ++i) reader.read(i, frame);
    } catch (const opkit::Error &) {}
}

void readPng(const uint8_t *data, size_t size) {
    MemoryFile file(data, size);
    try {
        opkit::fromRgba(opkit::readPng(file.path), opkit::Matrix::Bt601);
    } catch (const opkit::Error &) {}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    switch (data[0] % 4) {
    case 0: readPng(data + 1, size - 1); break;
    case 1: readY4m(data + 1, size - 1); break;
    case 2: readRaw(data + 1, size - 1, opkit::RawLayout::Packed); break;
    default: readRaw(data + 1, size - 1, opkit::RawLayout::Planar); break;
    }
    return 0;
}
