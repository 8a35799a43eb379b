// The MLT module: each operator of the registry that the build made is a
// service named "ops." and its name in lower case (ops.tint, ops.squeeze),
// a filter or a transition. A service loads its operator's library at its
// first construction (from the module's own folder: the installation's ops
// folder, else the build's) and renders it through opkit on the frame's
// image in the format the consumer asks for (picture.h).
//
// Filters render at their position within their in..out (or their clip's),
// transitions at theirs within the transition's in..out, both as
// positions 0 .. n - 1 of a run of n - 1 (settings.h); parameters are read
// for each frame at that place, so that keyframes animate them.
//
// Threads. MLT renders frames on several threads at once (a consumer's
// real_time=-N). Each render takes an instance of the operator of its own
// from the service's pool, a private copy of the library where every
// instance is busy (opkit::InstancePool), so renders do not wait for one
// another and give the same bytes on any number of threads.
//
// Failures. A value the operator does not take, an area outside the
// picture, a render that fails (out of memory, a refused picture): the
// frame's get_image fails, with the message in MLT's log (once for each
// service and message) and in the frame's "ops.error" property. MLT then
// shows its test picture in the frame's place.
#include "picture.h"
#include "settings.h"

#include "opkit/convert.h"
#include "opkit/instances.h"
#include "opkit/locate.h"
#include "opkit/operators.h"
#include "opkit/render.h"
#include "op_registry.h"

extern "C" {
#include <framework/mlt.h>
}

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Service {
    const opregistry::Operator *row = nullptr;
    std::string name; // ops.<name in lower case>
    std::once_flag loaded;
    std::unique_ptr<opkit::InstancePool> pool;
    std::string problem; // why the operator did not load
};

std::string serviceName(const char *op) {
    std::string name = "ops.";
    for (const char *c = op; *c; ++c) name += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return name;
}

// The services of the operators this build made, in the registry's order.
std::vector<std::unique_ptr<Service>> &services() {
    static std::vector<std::unique_ptr<Service>> all = [] {
        std::vector<std::unique_ptr<Service>> made;
        std::stringstream built(OPS_MLT_BUILT);
        std::vector<std::string> names;
        for (std::string item; std::getline(built, item, ',');) names.push_back(item);
        for (const opregistry::Operator &row : opregistry::operators) {
            bool wasBuilt = false;
            for (const std::string &name : names) wasBuilt = wasBuilt || name == row.name;
            if (!wasBuilt) continue;
            auto service = std::make_unique<Service>();
            service->row = &row;
            service->name = serviceName(row.name);
            made.push_back(std::move(service));
        }
        return made;
    }();
    return all;
}

Service *serviceNamed(const char *id) {
    for (const std::unique_ptr<Service> &service : services())
        if (id && service->name == id) return service.get();
    return nullptr;
}

// The service's pool, the operator loaded at the first call; null when it
// cannot be loaded (the problem then says why).
opkit::InstancePool *poolOf(Service &service) {
    std::call_once(service.loaded, [&service] {
        try {
            const std::string path =
                opkit::findBeside(reinterpret_cast<const void *>(&poolOf), std::string(service.row->name) + ".so",
                                  {OPS_MLT_INSTALLED_OPS, OPS_MLT_BUILD_OPS});
            service.pool = std::make_unique<opkit::InstancePool>(opkit::Operator::load(path));
        } catch (const std::exception &error) {
            service.problem = error.what();
        }
    });
    return service.pool.get();
}

// A failure of one frame: in MLT's log once for each service and message,
// and on the frame.
int fail(mlt_service owner, Service &service, mlt_frame frame, const std::string &message) {
    const std::string text = service.name + ": " + message;
    mlt_properties properties = MLT_SERVICE_PROPERTIES(owner);
    mlt_service_lock(owner);
    const char *last = mlt_properties_get(properties, "_ops.reported");
    const bool fresh = !last || text != last;
    if (fresh) mlt_properties_set(properties, "_ops.reported", text.c_str());
    mlt_service_unlock(owner);
    if (fresh) mlt_log_error(owner, "%s\n", text.c_str());
    mlt_properties_set(MLT_FRAME_PROPERTIES(frame), "ops.error", text.c_str());
    return 1;
}

opkit::Matrix matrixOf(mlt_frame frame) {
    return mlt_properties_get_int(MLT_FRAME_PROPERTIES(frame), "colorspace") == 709 ? opkit::Matrix::Bt709
                                                                                    : opkit::Matrix::Bt601;
}

opsmlt::Picture pictureOf(mlt_frame frame, uint8_t *data, mlt_image_format format, int width, int height) {
    opsmlt::Picture picture;
    picture.format = format;
    picture.data = data;
    picture.width = width;
    picture.height = height;
    picture.matrix = matrixOf(frame);
    if (format != mlt_image_rgba) {
        int size = 0;
        uint8_t *alpha = mlt_frame_get_alpha_size(frame, &size);
        if (alpha && size >= width * height) picture.alpha = alpha;
    }
    return picture;
}

void checkServed(mlt_image_format asked, mlt_image_format got, int width, int height) {
    if (got != asked)
        throw opkit::Error(std::string("MLT gave a ") + opsmlt::formatName(got) + " image where " +
                           opsmlt::formatName(asked) + " was asked for");
    if (width < 1 || height < 1 || width > opkit::maxExtent || height > opkit::maxExtent)
        throw opkit::Error("cannot render a " + std::to_string(width) + "x" + std::to_string(height) + " image");
    if (opsmlt::formatFor(got, width, height) != got)
        throw opkit::Error(std::string("cannot render a ") + opsmlt::formatName(got) + " image of " +
                           std::to_string(width) + "x" + std::to_string(height));
}

// One render of the frame's settings on `out` (source 0, the result written
// over it) and `in1` (a transition's source 1).
void render(opkit::InstancePool &pool, const opsmlt::Settings &settings, const opsmlt::Picture &out,
            const opsmlt::Picture *in1) {
    opkit::InstancePool::Lease instance = pool.take();
    const opkit::Operator &op = *instance->op;
    for (size_t i = 0; i < op.params().size(); ++i) op.set(op.params()[i], settings.values[i]);
    opkit::RenderRequest request = settings.request;
    if (op.layout() == OPLAYOUT_PACKED) {
        opkit::renderPacked(
            op, request, out.width, out.height,
            [&](int32_t source, uint32_t *words) { opsmlt::toPacked(source == 0 ? out : *in1, words); },
            [&](const uint32_t *words) { opsmlt::fromPacked(words, out); });
        return;
    }
    // A planar operator: the sources in packed frames first, which opkit
    // lends in the planar layout.
    opkit::Frame &source0 = instance->frames[0], &source1 = instance->frames[1], &result = instance->frames[2];
    const auto stage = [](const opsmlt::Picture &picture, opkit::Frame &frame) {
        frame.width = picture.width;
        frame.height = picture.height;
        frame.pixels.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height));
        opsmlt::toPacked(picture, frame.pixels.data());
    };
    stage(out, source0);
    request.source0 = &source0;
    if (in1) {
        stage(*in1, source1);
        request.source1 = &source1;
    }
    opkit::render(op, request, result);
    opsmlt::fromPacked(result.pixels.data(), out);
}

opsmlt::Settings settingsOf(mlt_service owner, const opkit::Operator &op, const opregistry::Operator &row,
                            opsmlt::Place place, int width, int height) {
    mlt_profile profile = mlt_service_profile(owner);
    const int profileWidth = profile && profile->width > 0 ? profile->width : width;
    const int profileHeight = profile && profile->height > 0 ? profile->height : height;
    mlt_service_lock(owner);
    try {
        opsmlt::Settings settings = opsmlt::readSettings(MLT_SERVICE_PROPERTIES(owner), op, row.area, place, width,
                                                         height, profileWidth, profileHeight);
        mlt_service_unlock(owner);
        return settings;
    } catch (...) {
        mlt_service_unlock(owner);
        throw;
    }
}

// ---- Filters ------------------------------------------------------------------

int filterGetImage(mlt_frame frame, uint8_t **image, mlt_image_format *format, int *width, int *height, int) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    Service &service = *static_cast<Service *>(filter->child);
    mlt_service owner = MLT_FILTER_SERVICE(filter);
    const opsmlt::Place place{mlt_filter_get_position(filter, frame), mlt_filter_get_length2(filter, frame)};
    const mlt_image_format asked = opsmlt::formatFor(*format, *width, *height);
    *format = asked;
    const int error = mlt_frame_get_image(frame, image, format, width, height, 1);
    if (error || !*image) return error ? error : 1;
    try {
        checkServed(asked, *format, *width, *height);
        opkit::InstancePool &pool = *poolOf(service);
        const opsmlt::Settings settings = settingsOf(owner, pool.op(), *service.row, place, *width, *height);
        render(pool, settings, pictureOf(frame, *image, *format, *width, *height), nullptr);
    } catch (const std::exception &failure) {
        return fail(owner, service, frame, failure.what());
    }
    return 0;
}

mlt_frame filterProcess(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, filterGetImage);
    return frame;
}

// ---- Transitions --------------------------------------------------------------

// The frame's place within the transition's in..out; a transition without
// an out point covers the frame's producer, as MLT's own progress has it.
opsmlt::Place transitionPlace(mlt_transition transition, mlt_frame frame) {
    mlt_position in = mlt_transition_get_in(transition), out = mlt_transition_get_out(transition);
    if (out == 0)
        if (mlt_producer producer = mlt_frame_get_original_producer(frame)) {
            in = mlt_producer_get_in(producer);
            out = mlt_producer_get_out(producer);
        }
    return opsmlt::Place{static_cast<int>(mlt_frame_get_position(frame) - in), static_cast<int>(out - in + 1)};
}

int transitionGetImage(mlt_frame a, uint8_t **image, mlt_image_format *format, int *width, int *height, int) {
    mlt_frame b = mlt_frame_pop_frame(a);
    auto transition = static_cast<mlt_transition>(mlt_frame_pop_service(a));
    Service &service = *static_cast<Service *>(transition->child);
    mlt_service owner = MLT_TRANSITION_SERVICE(transition);
    const opsmlt::Place place = transitionPlace(transition, a);
    const mlt_image_format asked = opsmlt::formatFor(*format, *width, *height);
    *format = asked;
    int error = mlt_frame_get_image(a, image, format, width, height, 1);
    if (error || !*image) return error ? error : 1;
    uint8_t *imageB = nullptr;
    mlt_image_format formatB = asked;
    int widthB = *width, heightB = *height;
    error = b ? mlt_frame_get_image(b, &imageB, &formatB, &widthB, &heightB, 0) : 1;
    try {
        if (error || !imageB) throw opkit::Error("the second track gave no image");
        checkServed(asked, *format, *width, *height);
        checkServed(asked, formatB, widthB, heightB);
        if (widthB != *width || heightB != *height)
            throw opkit::Error("the tracks' images differ in size: " + std::to_string(*width) + "x" +
                               std::to_string(*height) + " and " + std::to_string(widthB) + "x" +
                               std::to_string(heightB));
        opkit::InstancePool &pool = *poolOf(service);
        const opsmlt::Settings settings = settingsOf(owner, pool.op(), *service.row, place, *width, *height);
        const opsmlt::Picture in1 = pictureOf(b, imageB, formatB, widthB, heightB);
        render(pool, settings, pictureOf(a, *image, *format, *width, *height), &in1);
    } catch (const std::exception &failure) {
        return fail(owner, service, a, failure.what());
    }
    return 0;
}

mlt_frame transitionProcess(mlt_transition transition, mlt_frame a, mlt_frame b) {
    mlt_frame_push_service(a, transition);
    mlt_frame_push_frame(a, b);
    mlt_frame_push_get_image(a, transitionGetImage);
    return a;
}

// ---- Construction and registration ------------------------------------------

// A service is made only when its operator loads; otherwise MLT reports the
// service as missing, and the log says why.
Service *loadable(const char *id) {
    Service *service = serviceNamed(id);
    if (!service) return nullptr;
    if (!poolOf(*service)) {
        mlt_log_error(nullptr, "%s: %s\n", service->name.c_str(), service->problem.c_str());
        return nullptr;
    }
    return service;
}

void *filterInit(mlt_profile, mlt_service_type, const char *id, const void *) {
    Service *service = loadable(id);
    if (!service) return nullptr;
    mlt_filter filter = mlt_filter_new();
    if (!filter) return nullptr;
    filter->child = service;
    filter->process = filterProcess;
    return filter;
}

void *transitionInit(mlt_profile, mlt_service_type, const char *id, const void *) {
    Service *service = loadable(id);
    if (!service) return nullptr;
    mlt_transition transition = mlt_transition_new();
    if (!transition) return nullptr;
    transition->child = service;
    transition->process = transitionProcess;
    // A video transition (1): MLT hands it the tracks' frames for their images.
    mlt_properties_set_int(MLT_TRANSITION_PROPERTIES(transition), "_transition_type", 1);
    return transition;
}

// The service's metadata: its YAML file in MLT's data folder, under ops/.
mlt_properties metadata(mlt_service_type, const char *id, void *) {
    const char *data = mlt_environment("MLT_DATA");
    if (!data || !id) return nullptr;
    const std::string file = std::string(data) + "/ops/" + id + ".yml";
    return mlt_properties_parse_yaml(file.c_str());
}

} // namespace

extern "C" MLT_REPOSITORY {
    for (const std::unique_ptr<Service> &service : services()) {
        const mlt_service_type type = service->row->isFilter() ? mlt_service_filter_type : mlt_service_transition_type;
        MLT_REGISTER(type, service->name.c_str(), service->row->isFilter() ? filterInit : transitionInit);
        MLT_REGISTER_METADATA(type, service->name.c_str(), metadata, nullptr);
    }
}
