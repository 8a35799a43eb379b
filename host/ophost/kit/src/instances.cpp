#include "opkit/instances.h"

#include "opkit/frame.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace opkit {
namespace {

namespace fs = std::filesystem;

// The folder of the copies, removed with whatever is still in it however
// loadInstances returns.
struct CopyFolder {
    fs::path path;
    explicit CopyFolder(fs::path folder) : path(std::move(folder)) {}
    CopyFolder(const CopyFolder &) = delete;
    CopyFolder &operator=(const CopyFolder &) = delete;
    ~CopyFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// The loader also knows a loaded library by the path it came from and hands
// back the instance already loaded for a path it has seen, even when the
// file there is another one now: so no path is used twice in a process.
std::atomic<unsigned> foldersMade{0};

fs::path makeFolder(const std::string &name) {
    const char *tmpdir = std::getenv("TMPDIR");
    const fs::path base = tmpdir && *tmpdir ? tmpdir : "/tmp";
    std::string pattern =
        (base / ("ophost-" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(foldersMade++) + "-XXXXXX"))
            .string();
    if (!mkdtemp(pattern.data()))
        throw Error("cannot make private copies of " + name + " in " + base.string() + ": " + std::strerror(errno));
    return pattern;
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

std::vector<std::unique_ptr<Operator>> loadInstances(const Operator &op, int count) {
    std::vector<std::unique_ptr<Operator>> instances;
    if (count <= 0) return instances;
    const CopyFolder folder(makeFolder(op.name()));
    for (int k = 1; k <= count; ++k) {
        // One folder per copy, so that each keeps the library's file name
        // and loads under the operator's own name.
        const fs::path copy = folder.path / std::to_string(k) / (op.name() + ".so");
        std::error_code error;
        fs::create_directory(copy.parent_path(), error);
        if (!error) fs::copy_file(op.path(), copy, error);
        if (error) throw Error("cannot copy " + op.path() + " to " + copy.string() + ": " + error.message());
        std::unique_ptr<Operator> instance;
        try {
            instance = Operator::load(copy.string());
        } catch (const Error &failure) {
            throw Error(std::string(failure.what()) +
                        " (a private copy for a thread of its own; a temporary folder that allows programs, "
                        "set by TMPDIR, or -j 1 avoids it)");
        }
        fs::remove(copy, error);
        fs::remove(copy.parent_path(), error);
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

} // namespace opkit
