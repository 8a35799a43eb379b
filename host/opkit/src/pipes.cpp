// Pipes at the width the system allows: Linux gives a new pipe 64 KiB, so a
// stream of 8 MB frames crosses it in 128 rounds of write, wake, read, and
// each side waits on the other at every one. A pipe of a MiB carries the
// same bytes in a third of the time.
#include "opkit/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace opkit {

namespace {

// /proc/sys/fs/pipe-max-size: what an unprivileged process may ask for
// (1 MiB unless the administrator changed it); 0 where it cannot be read.
long pipeMaxSize() {
    static const long size = [] {
        long value = 0;
        if (FILE *file = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
            if (std::fscanf(file, "%ld", &value) != 1) value = 0;
            std::fclose(file);
        }
        return value;
    }();
    return size;
}

} // namespace

void widenPipe(int descriptor) {
#ifdef F_SETPIPE_SZ
    struct stat info {};
    if (fstat(descriptor, &info) != 0 || !S_ISFIFO(info.st_mode)) return;
    const long wanted = pipeMaxSize();
    const int current = fcntl(descriptor, F_GETPIPE_SZ);
    if (wanted <= 0 || current < 0 || current >= wanted) return;
    // Refused (over the user's quota of pipe pages, say): the pipe keeps the
    // width it has, which only costs time.
    (void)fcntl(descriptor, F_SETPIPE_SZ, static_cast<int>(wanted));
#else
    (void)descriptor;
#endif
}

} // namespace opkit
