// What the video reader and writer share: FFmpeg's error texts, its log
// kept off the terminal (the last error it logged goes into our messages
// instead), and owners for its objects.
#ifndef OPKIT_VIDEO_AV_H
#define OPKIT_VIDEO_AV_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/timecode.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <string>

namespace opkit::av {

// Installs the quiet log once; call before any other FFmpeg call.
void quietLog();

// The text for an FFmpeg error code, with the last error FFmpeg logged since
// clearLog() when it adds something: "Invalid data found when processing
// input (moov atom not found)".
std::string errorText(int code);
void clearLog();
// The size of a picture a decoder refused since clearLog() because it was
// over the pixel limit; false when none was.
bool refusedSize(int32_t &width, int32_t &height);

// How each kind of libav object is freed. A format context is an input's
// (closed with its file) or an output's (whose I/O context is freed on its
// own, being ours).
struct Owners {
    static void free(AVFormatContext *context) {
        if (context->iformat) avformat_close_input(&context);
        else avformat_free_context(context);
    }
    static void free(AVIOContext *io) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    static void free(AVCodecContext *codec) { avcodec_free_context(&codec); }
    static void free(AVFrame *frame) { av_frame_free(&frame); }
    static void free(AVPacket *packet) { av_packet_free(&packet); }
    static void free(SwsContext *scaler) { sws_freeContext(scaler); }
    static void free(SwrContext *resampler) { swr_free(&resampler); }
};

// The one owner of a libav object: freed as Owners says when it goes.
template <class T>
struct Owned {
    T *p = nullptr;
    Owned() = default;
    explicit Owned(T *t) : p(t) {}
    ~Owned() { reset(); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    void reset(T *t = nullptr) {
        if (p) Owners::free(p);
        p = t;
    }
    T *operator->() const { return p; }
    operator T *() const { return p; }
};

// A new packet and frame; throw std::bad_alloc when there is no memory.
AVPacket *newPacket();
AVFrame *newFrame();

// The next frame `decoder` makes of the packets of stream `stream` of
// `input`, into `frame` (`packet` is scratch; `draining` starts false and
// says that the input has ended): 0, AVERROR_EOF after the last frame, or
// the failing call's negative status. Packets of other streams are skipped.
int receiveFrame(AVFormatContext *input, int stream, AVCodecContext *decoder, AVPacket *packet, AVFrame *frame,
                 bool &draining);

// An input opened, its streams found; throws Error "cannot read PATH: ...".
AVFormatContext *openInput(const std::string &path);

// A decoder opened for stream `index` of `input`: a video one on as many threads as it likes.
// Audio decodes on the calling thread: its frames are small, and a thread
// for each core in every open track would only take memory.
AVCodecContext *openDecoder(AVFormatContext *input, int index, const std::string &path);

} // namespace opkit::av

#endif
