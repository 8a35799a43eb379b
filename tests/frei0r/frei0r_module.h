// One frei0r module of the build, opened through dlopen as a host opens
// it, with its entry points bound; shared by the frei0r tests and
// frei0rbench. Needs FREI0R_DIR, the build's frei0r folder.
#ifndef FREI0R_MODULE_H
#define FREI0R_MODULE_H

#include <frei0r.h>

#include <cctype>
#include <cstdint>
#include <dlfcn.h>
#include <string>

namespace frei0rtest {

// Opens a shared library by operator name and resolves its frei0r entry points into public
// function pointers that callers invoke directly. A failed open or lookup leaves null pointers, so
// loaded() has to be checked before any call. The pointers hold only while the Module lives, so
// instances must be destructed before it goes.
inline std::string lower(std::string text) {
    // tolower is undefined for negative values other than EOF, which a plain char may hold.
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// One operator's module, ops_<name>.so in FREI0R_DIR.
class Module {
public:
    // The name is lower-cased for the file: "Tint" opens ops_tint.so.
    explicit Module(const std::string &op) : path_(std::string(FREI0R_DIR) + "/ops_" + lower(op) + ".so") {
        // RTLD_NOW makes unresolved functions fail here, not at first call; RTLD_LOCAL keeps the
        // f0r_ names that modules share out of global lookup.
        handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) return;
        bind(init, "f0r_init");
        bind(info, "f0r_get_plugin_info");
        bind(paramInfo, "f0r_get_param_info");
        bind(construct, "f0r_construct");
        bind(destruct, "f0r_destruct");
        bind(set, "f0r_set_param_value");
        bind(get, "f0r_get_param_value");
        bind(update, "f0r_update");
        bind(update2, "f0r_update2");
    }
    ~Module() {
        if (handle_) dlclose(handle_);
    }
    // A copy would close the same handle twice.
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    bool loaded() const {
        return handle_ && init && info && paramInfo && construct && destruct && set && get && update && update2;
    }
    const std::string &path() const { return path_; }

    int (*init)() = nullptr;
    void (*info)(f0r_plugin_info_t *) = nullptr;
    void (*paramInfo)(f0r_param_info_t *, int) = nullptr;
    f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
    void (*destruct)(f0r_instance_t) = nullptr;
    void (*set)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*get)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*update)(f0r_instance_t, double, const uint32_t *, uint32_t *) = nullptr;
    void (*update2)(f0r_instance_t, double, const uint32_t *, const uint32_t *, const uint32_t *, uint32_t *) = nullptr;

    double getDouble(f0r_instance_t instance, int index) const {
        // A get that writes nothing shows as -1, outside frei0r's 0..1.
        double d = -1.0;
        get(instance, &d, index);
        return d;
    }
    void setDouble(f0r_instance_t instance, int index, double d) const { set(instance, &d, index); }

private:
    template <class Fn>
    void bind(Fn &fn, const char *name) {
        // Fn comes from the member's declared type; nothing checks it against the library's
        // function.
        fn = reinterpret_cast<Fn>(dlsym(handle_, name));
    }
    std::string path_;
    void *handle_ = nullptr;
};

} // namespace frei0rtest

#endif
