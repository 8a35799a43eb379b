#include "av.h"

#include "opkit/files.h"
#include "opkit/frame.h"
#include "opkit/ordered.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

namespace opkit::av {
namespace {

std::mutex logMutex;
std::string lastError;
// The size of the last picture a decoder refused (over its max_pixels).
struct {
    int32_t width = 0, height = 0;
} refused;

// FFmpeg's log would print on standard error, from decoding threads too, in
// the middle of our progress bar and our one-line messages; errors are kept
// for the next message instead and everything else is dropped.
void keepErrors(void *context, int level, const char *format, va_list args) {
    if (level > AV_LOG_ERROR) return;
    char line[512];
    int prefix = 1;
    av_log_format_line2(context, level, format, args, line, sizeof line, &prefix);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '.')) text.pop_back();
    const size_t bracket = text.rfind("] ");
    if (text.rfind('[', 0) == 0 && bracket != std::string::npos) text = text.substr(bracket + 2);
    if (text.empty()) return;
    const std::lock_guard lock(logMutex);
    lastError = text;
    unsigned width = 0, height = 0;
    if (std::sscanf(text.c_str(), "Picture size %ux%u is invalid", &width, &height) == 2) {
        refused.width = static_cast<int32_t>(std::min(width, 0x7FFFFFFFu));
        refused.height = static_cast<int32_t>(std::min(height, 0x7FFFFFFFu));
    }
}

} // namespace

void quietLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(keepErrors); });
}

void clearLog() {
    const std::lock_guard lock(logMutex);
    lastError.clear();
    refused = {};
}

bool refusedSize(int32_t &width, int32_t &height) {
    const std::lock_guard lock(logMutex);
    width = refused.width;
    height = refused.height;
    return width > 0 && height > 0;
}

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    std::string result = text;
    const std::lock_guard lock(logMutex);
    if (!lastError.empty() && lastError != result) result += " (" + lastError + ")";
    lastError.clear();
    return result;
}

AVFormatContext *openInput(const std::string &path) {
    quietLog();
    clearLog();
    AVFormatContext *input = nullptr;
    int status = avformat_open_input(&input, path.c_str(), nullptr, nullptr);
    if (status < 0) throw Error("cannot read " + path + ": " + errorText(status));
    // Finding the streams decodes a first frame where the container does
    // not tell the picture size (an image sequence): the decoders refuse a
    // picture over the pixel limit instead of allocating it.
    std::vector<AVDictionary *> options(input->nb_streams, nullptr);
    for (AVDictionary *&entry : options) av_dict_set_int(&entry, "max_pixels", pixelLimit(), 0);
    status = avformat_find_stream_info(input, options.data());
    for (AVDictionary *&entry : options) av_dict_free(&entry);
    if (status < 0) {
        avformat_close_input(&input);
        throw Error("cannot read " + path + ": " + errorText(status));
    }
    return input;
}

AVCodecContext *openDecoder(AVFormatContext *input, int index, const std::string &path) {
    const AVCodecParameters *parameters = input->streams[index]->codecpar;
    const AVCodec *decoder = avcodec_find_decoder(parameters->codec_id);
    if (!decoder)
        throw Error("cannot read " + path + ": this libavcodec has no decoder for its " +
                    avcodec_get_name(parameters->codec_id) + " stream");
    AVCodecContext *codec = avcodec_alloc_context3(decoder);
    if (!codec) throw std::bad_alloc();
    int status = avcodec_parameters_to_context(codec, parameters);
    // Video: libavcodec's own count for every core, or the process's share.
    codec->thread_count = parameters->codec_type == AVMEDIA_TYPE_AUDIO ? 1 : coreLimit();
    codec->pkt_timebase = input->streams[index]->time_base;
    codec->max_pixels = pixelLimit();
    if (status >= 0) status = avcodec_open2(codec, decoder, nullptr);
    if (status < 0) {
        avcodec_free_context(&codec);
        throw Error("cannot read " + path + ": cannot open its " + decoder->name + " decoder: " + errorText(status));
    }
    return codec;
}

AVPacket *newPacket() {
    AVPacket *packet = av_packet_alloc();
    if (!packet) throw std::bad_alloc();
    return packet;
}

AVFrame *newFrame() {
    AVFrame *frame = av_frame_alloc();
    if (!frame) throw std::bad_alloc();
    return frame;
}

int receiveFrame(AVFormatContext *input, int stream, AVCodecContext *decoder, AVPacket *packet, AVFrame *frame,
                 bool &draining) {
    for (;;) {
        int status = avcodec_receive_frame(decoder, frame);
        if (status >= 0 || status == AVERROR_EOF) return status < 0 ? status : 0;
        if (status != AVERROR(EAGAIN) || draining) return status;
        status = av_read_frame(input, packet);
        if (status == AVERROR_EOF) {
            draining = true;
            status = avcodec_send_packet(decoder, nullptr);
            if (status < 0 && status != AVERROR_EOF) return status;
            continue;
        }
        if (status < 0) return status;
        if (packet->stream_index == stream) status = avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
        // EAGAIN cannot come here: every frame is received before the next
        // packet is sent.
        if (status < 0) return status;
    }
}

} // namespace opkit::av
