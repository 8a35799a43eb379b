#include "opkit/instances.h"

#include "opkit/frame.h"
#include "opkit/interrupt.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace opkit {
namespace {

namespace fs = std::filesystem;

std::string temporaryFolder() {
    const char *tmpdir = std::getenv("TMPDIR");
    return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

// The plug-in's bytes, read once for all its copies.
std::vector<char> contents(const std::string &path) {
    const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw Error("cannot copy " + path + ": " + std::strerror(errno));
    std::vector<char> bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            close(in);
            throw Error("cannot copy " + path + ": " + std::strerror(error));
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    close(in);
    return bytes;
}

bool writeAll(int descriptor, const std::vector<char> &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(descriptor, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Descriptors of the copies loaded from /proc/self/fd/N. They stay open
// until the process ends: the loader knows a library by the path it came
// from, and a number N closed and handed out again would name a second copy
// by the first one's path, giving back the first instance.
std::mutex heldLock;
std::vector<int> held;

// A copy without a name in any folder, so that nothing is left however the
// process ends: a memory file, else an unnamed file in the temporary
// folder. -1 when the system offers neither here; throws when the
// temporary folder itself is unusable.
int unnamedCopy(const std::vector<char> &bytes, CopyPlace place, const std::string &name) {
    int descriptor = place == CopyPlace::Anywhere ? memfd_create(name.c_str(), MFD_CLOEXEC) : -1;
    if (descriptor < 0) {
        const std::string folder = temporaryFolder();
        descriptor = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0700);
        if (descriptor < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throw Error("cannot make private copies of " + name + " in " + folder + ": " + std::strerror(errno));
    }
    if (descriptor >= 0 && !writeAll(descriptor, bytes)) {
        close(descriptor);
        descriptor = -1;
    }
    return descriptor;
}

std::unique_ptr<Operator> loadUnnamed(int descriptor, const std::string &name) {
    const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
    try {
        auto instance = Operator::load(path, name);
        const std::lock_guard<std::mutex> lock(heldLock);
        held.push_back(descriptor);
        return instance;
    } catch (...) {
        close(descriptor);
        throw;
    }
}

// The fallback where unnamed files are not to be had: named copies in a
// private folder, each removed as soon as it is loaded (what the loader
// mapped stays in place), the folder with whatever is still in it however
// loadInstances returns.
struct CopyFolder {
    fs::path path;
    CopyFolder() = default;
    CopyFolder(const CopyFolder &) = delete;
    CopyFolder &operator=(const CopyFolder &) = delete;
    ~CopyFolder() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

std::atomic<unsigned> foldersMade{0};

fs::path makeFolder(const std::string &name) {
    const fs::path base = temporaryFolder();
    std::string pattern =
        (base / ("ophost-" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(foldersMade++) + "-XXXXXX"))
            .string();
    if (!mkdtemp(pattern.data()))
        throw Error("cannot make private copies of " + name + " in " + base.string() + ": " + std::strerror(errno));
    return pattern;
}

std::unique_ptr<Operator> loadNamed(const Operator &op, CopyFolder &folder, int k) {
    if (folder.path.empty()) folder.path = makeFolder(op.name());
    // One folder per copy, so that each keeps the library's file name.
    const fs::path copy = folder.path / std::to_string(k) / (op.name() + ".so");
    std::error_code error;
    fs::create_directory(copy.parent_path(), error);
    if (!error) fs::copy_file(op.path(), copy, error);
    if (error) throw Error("cannot copy " + op.path() + " to " + copy.string() + ": " + error.message());
    std::unique_ptr<Operator> instance = Operator::load(copy.string(), op.name());
    fs::remove(copy, error);
    fs::remove(copy.parent_path(), error);
    return instance;
}

// Whether two loaded operators share their entry or a value slot, which
// separate instances never do.
bool shareStorage(const Operator &a, const Operator &b) {
    if (a.action() == b.action()) return true;
    for (size_t i = 0; i < a.params().size() && i < b.params().size(); ++i)
        if (a.params()[i].slot == b.params()[i].slot) return true;
    return false;
}

} // namespace

std::vector<std::unique_ptr<Operator>> loadInstances(const Operator &op, int count, CopyPlace place) {
    std::vector<std::unique_ptr<Operator>> instances;
    if (count <= 0) return instances;
    const std::vector<char> bytes = contents(op.path());
    CopyFolder folder;
    bool unnamed = true; // until the system refuses an unnamed copy once
    for (int k = 1; k <= count; ++k) {
        checkInterruption();
        std::unique_ptr<Operator> instance;
        try {
            const int descriptor = unnamed ? unnamedCopy(bytes, place, op.name()) : -1;
            if (descriptor >= 0) {
                try {
                    instance = loadUnnamed(descriptor, op.name());
                } catch (const Error &) {
                    // A memory file the system will not map for execution;
                    // the other ways may do.
                    if (place == CopyPlace::TemporaryFolder) throw;
                    place = CopyPlace::TemporaryFolder;
                    --k;
                    continue;
                }
            } else {
                unnamed = false;
                instance = loadNamed(op, folder, k);
            }
        } catch (const Error &failure) {
            throw Error(std::string(failure.what()) +
                        " (a private copy for a thread of its own; a temporary folder that allows programs, "
                        "set by TMPDIR, or -j 1 avoids it)");
        }
        if (instance->isFilter() != op.isFilter() || instance->layout() != op.layout() ||
            instance->params().size() != op.params().size())
            throw Error("the copy of " + op.path() + " describes another operator");
        bool separate = !shareStorage(*instance, op);
        for (const auto &other : instances) separate = separate && !shareStorage(*instance, *other);
        if (!separate) throw Error("the copy of " + op.path() + " did not load as a separate instance");
        for (size_t i = 0; i < op.params().size(); ++i) instance->set(instance->params()[i], *op.params()[i].slot);
        instances.push_back(std::move(instance));
    }
    return instances;
}

InstancePool::InstancePool(std::unique_ptr<Operator> op, CopyPlace place) : op_(std::move(op)), place_(place) {}

InstancePool::Lease InstancePool::take() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!idle_.empty()) {
        std::unique_ptr<Instance> instance = std::move(idle_.back());
        idle_.pop_back();
        return Lease(*this, std::move(instance));
    }
    // Copied under the lock: the copies start from the described plug-in's
    // slots, which no render writes.
    auto instance = std::make_unique<Instance>();
    instance->op = std::move(loadInstances(*op_, 1, place_).front());
    // Room for every instance made, so that giving one back never allocates.
    idle_.reserve(made_ + 1);
    ++made_;
    return Lease(*this, std::move(instance));
}

size_t InstancePool::made() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return made_;
}

InstancePool::Lease::~Lease() {
    if (!instance_) return;
    const std::lock_guard<std::mutex> hold(pool_->lock_);
    pool_->idle_.push_back(std::move(instance_)); // within the capacity take() reserved
}

} // namespace opkit
