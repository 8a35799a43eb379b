// What the video reader and writer share: FFmpeg's error texts, its log
// kept off the terminal (the last error it logged goes into our messages
// instead), and owners for its objects.
#ifndef OPKIT_VIDEO_AV_H
#define OPKIT_VIDEO_AV_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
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

struct Owners {
    static void free(AVFormatContext *input) { avformat_close_input(&input); }
    static void free(AVCodecContext *codec) { avcodec_free_context(&codec); }
    static void free(AVFrame *frame) { av_frame_free(&frame); }
    static void free(AVPacket *packet) { av_packet_free(&packet); }
    static void free(SwsContext *scaler) { sws_freeContext(scaler); }
    static void free(SwrContext *resampler) { swr_free(&resampler); }
};

// An input opened, its streams found; throws Error "cannot read PATH: ...".
AVFormatContext *openInput(const std::string &path);

// A decoder opened for stream `index` of `input`, on as many threads as it likes.
AVCodecContext *openDecoder(AVFormatContext *input, int index, const std::string &path);

} // namespace opkit::av

#endif
