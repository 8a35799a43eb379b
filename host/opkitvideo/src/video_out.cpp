// Encoding: packed frames into a container file, with audio copied from a
// file unchanged or encoded from samples.
#include "av.h"

#include "opkit/video.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace opkit {

using av::errorText;

namespace {

// The containers and the encoder each gets without --codec.
struct Container {
    const char *extension;
    const char *defaultCodec;
};
constexpr Container containers[] = {
    {".mp4", "libx264"},     {".mkv", "libx264"}, {".mov", "libx264"},
    {".webm", "libvpx-vp9"}, {".avi", "libx264"}, {".nut", "libx264"},
};

const Container *containerOf(const std::string &path) {
    for (const Container &c : containers)
        if (path.ends_with(c.extension)) return &c;
    return nullptr;
}

AVPixelFormat formatOf(Chroma chroma) {
    switch (chroma) {
    case Chroma::C444:
    case Chroma::C444alpha: return AV_PIX_FMT_YUV444P;
    case Chroma::C422: return AV_PIX_FMT_YUV422P;
    case Chroma::Mono: return AV_PIX_FMT_GRAY8;
    default: return AV_PIX_FMT_YUV420P;
    }
}

int writePacket(void *opaque, const uint8_t *data, int size) {
    FILE *file = static_cast<FILE *>(opaque);
    return std::fwrite(data, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size)
               ? size
               : AVERROR(errno ? errno : EIO);
}
#if LIBAVFORMAT_VERSION_MAJOR < 61
int writePacketMutable(void *opaque, uint8_t *data, int size) { return writePacket(opaque, data, size); }
#endif

int64_t seekFile(void *opaque, int64_t offset, int whence) {
    FILE *file = static_cast<FILE *>(opaque);
    if (whence & AVSEEK_SIZE) return AVERROR(ENOSYS);
    if (fseeko(file, offset, whence & ~AVSEEK_FORCE) != 0) return AVERROR(errno);
    return ftello(file);
}

} // namespace

bool isVideoOutput(const std::string &path) { return containerOf(path) != nullptr; }

bool parseBitrate(const std::string &text, int64_t &bitsPerSecond) {
    if (text.empty()) return false;
    int64_t value = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > (int64_t{1} << 40)) return false;
    }
    if (i == 0) return false;
    if (i + 1 == text.size() && (text[i] == 'k' || text[i] == 'K')) value *= 1000;
    else if (i + 1 == text.size() && text[i] == 'M') value *= 1000000;
    else if (i != text.size()) return false;
    bitsPerSecond = value;
    return value > 0;
}

struct VideoWriter::State {
    std::string name;
    const AVOutputFormat *format = nullptr;
    av::Owned<AVIOContext> io; // before the output, which writes through it to the end
    av::Owned<AVFormatContext> output;
    av::Owned<AVCodecContext> encoder;
    AVStream *video = nullptr;
    av::Owned<AVPacket> packet{av::newPacket()}, audioPacket{av::newPacket()};
    av::Owned<AVFrame> picture{av::newFrame()};
    av::Owned<SwsContext> scaler;
    Y4mHeader planes; // the layout encode() makes: the encoder's when it takes 8-bit YUV, else 4:4:4
    bool direct = true;
    int64_t frames = 0;
    std::string codecName;

    // Audio copied from a file.
    av::Owned<AVFormatContext> audioInput;
    int audioIndex = -1;
    AVStream *audio = nullptr;
    int64_t audioStart = 0, audioEnd = std::numeric_limits<int64_t>::max(); // in the input stream's time base
    bool audioDone = false;
    // Audio encoded from samples.
    std::shared_ptr<AudioStream> track;
    std::vector<float> chunk; // the samples of one audio frame
    av::Owned<AVCodecContext> audioEncoder;
    av::Owned<AVFrame> audioFrame;
    av::Owned<SwrContext> resampler;
    int64_t nextSample = 0;
    bool headerWritten = false;

    ~State() {
        // What the muxer has buffered goes to the file however the writer
        // ends; a failure here has no one left to tell.
        if (output && headerWritten && output->pb) avio_flush(output->pb);
    }

    void chooseFormat(const std::string &byName);
    const AVCodec *findEncoder(const VideoSettings &settings, const std::string &byName);
    void openEncoder(const AVCodec *codec, int32_t width, int32_t height, const VideoSettings &settings);
    void addAudioCopy(const VideoSettings &settings);
    void addAudioEncoder(const VideoSettings &settings, const std::string &byName);
    void openFile(FILE *file);

    [[noreturn]] void fail(const std::string &what, int status) const {
        throw Error("cannot write " + name + ": " + what + (status ? ": " + errorText(status) : ""));
    }

    void writePacket(AVPacket *p) {
        const int status = av_interleaved_write_frame(output, p);
        if (status < 0) fail("writing a packet", status);
    }

    // Video packets the encoder has ready; each after the audio up to its time.
    void drainVideo() {
        for (;;) {
            const int status = avcodec_receive_packet(encoder, packet);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            if (status < 0) fail(codecName + " failed", status);
            av_packet_rescale_ts(packet, encoder->time_base, video->time_base);
            packet->stream_index = video->index;
            const int64_t when = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            pumpAudio(when == AV_NOPTS_VALUE ? 0 : static_cast<double>(when) * av_q2d(video->time_base));
            writePacket(packet);
        }
    }

    // Audio up to `seconds` of the output (infinity: all that is left).
    void pumpAudio(double seconds) {
        if (audioInput) copyAudio(seconds);
        if (audioEncoder) encodeAudio(seconds);
    }

    void copyAudio(double seconds) {
        const AVStream *in = audioInput->streams[audioIndex];
        while (!audioDone) {
            const int status = av_read_frame(audioInput, audioPacket);
            if (status == AVERROR_EOF) {
                audioDone = true;
                break;
            }
            if (status < 0) fail("reading the audio to copy", status);
            // A audioPacket that ends inside the window is kept (the priming
            // audioPacket before the first sample of AAC among them).
            if (audioPacket->stream_index != audioIndex || audioPacket->pts == AV_NOPTS_VALUE ||
                audioPacket->pts + audioPacket->duration <= audioStart || audioPacket->pts >= audioEnd) {
                if (audioPacket->stream_index == audioIndex && audioPacket->pts != AV_NOPTS_VALUE &&
                    audioPacket->pts >= audioEnd)
                    audioDone = true;
                av_packet_unref(audioPacket);
                continue;
            }
            audioPacket->pts -= audioStart;
            if (audioPacket->dts != AV_NOPTS_VALUE) audioPacket->dts -= audioStart;
            const double at = static_cast<double>(audioPacket->pts) * av_q2d(in->time_base);
            av_packet_rescale_ts(audioPacket, in->time_base, audio->time_base);
            audioPacket->stream_index = audio->index;
            audioPacket->pos = -1;
            writePacket(audioPacket);
            if (at >= seconds) break;
        }
    }

    void encodeAudio(double seconds) {
        const int32_t channels = track->channels();
        const int64_t total = track->length();
        const int size = audioEncoder->frame_size > 0 ? audioEncoder->frame_size : 1024;
        while (nextSample < total && static_cast<double>(nextSample) < seconds * track->rate()) {
            const int count = static_cast<int>(std::min<int64_t>(size, total - nextSample));
            av_frame_unref(audioFrame);
            audioFrame->nb_samples = count; // only the last frame is shorter
            audioFrame->format = audioEncoder->sample_fmt;
            audioFrame->sample_rate = audioEncoder->sample_rate;
            if (av_channel_layout_copy(&audioFrame->ch_layout, &audioEncoder->ch_layout) < 0 ||
                av_frame_get_buffer(audioFrame, 0) < 0)
                throw std::bad_alloc();
            chunk.resize(static_cast<size_t>(count) * static_cast<size_t>(channels));
            track->read(chunk.data(), count);
            const uint8_t *in = reinterpret_cast<const uint8_t *>(chunk.data());
            if (swr_convert(resampler, audioFrame->extended_data, count, &in, count) < 0) fail("converting audio", 0);
            audioFrame->pts = nextSample;
            nextSample += count;
            sendAudio(audioFrame);
        }
        if (nextSample >= total && seconds == std::numeric_limits<double>::infinity()) sendAudio(nullptr);
    }

    void sendAudio(AVFrame *frame) {
        int status = avcodec_send_frame(audioEncoder, frame);
        if (status < 0 && status != AVERROR_EOF) fail("encoding audio", status);
        for (;;) {
            status = avcodec_receive_packet(audioEncoder, audioPacket);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            if (status < 0) fail("encoding audio", status);
            av_packet_rescale_ts(audioPacket, audioEncoder->time_base, audio->time_base);
            audioPacket->stream_index = audio->index;
            writePacket(audioPacket);
        }
    }
};

// The container by the name's extension (or --format's).
void VideoWriter::State::chooseFormat(const std::string &byName) {
    const Container *container = containerOf(byName);
    format = container ? av_guess_format(nullptr, byName.c_str(), nullptr) : nullptr;
    if (!format) throw Error("cannot write " + name + ": name it .mp4, .mkv, .mov, .webm, .avi or .nut");
    if (avformat_alloc_output_context2(&output.p, format, nullptr, name.c_str()) < 0) throw std::bad_alloc();
}

// The video encoder asked for, or the container's own, if the container
// carries what it makes.
const AVCodec *VideoWriter::State::findEncoder(const VideoSettings &settings, const std::string &byName) {
    codecName = settings.codec.empty() ? containerOf(byName)->defaultCodec : settings.codec;
    const AVCodec *codec = avcodec_find_encoder_by_name(codecName.c_str());
    if (!codec || codec->type != AVMEDIA_TYPE_VIDEO)
        throw Error("cannot write " + name + ": this libavcodec has no video encoder named " + codecName +
                    " (ffmpeg -encoders lists them)");
    if (avformat_query_codec(format, codec->id, FF_COMPLIANCE_NORMAL) == 0)
        throw Error("cannot write " + name + ": the " + format->name + " format cannot carry " + codecName + " video");
    return codec;
}

// The encoder opened on its pixel format (the one asked for when the
// encoder takes it, else the encoder's nearest to 4:4:4, reached through
// libswscale), its quality, and the stream it writes.
void VideoWriter::State::openEncoder(const AVCodec *codec, int32_t width, int32_t height,
                                     const VideoSettings &settings) {
    const AVPixelFormat wanted = formatOf(settings.chroma.value_or(Chroma::C420jpeg));
    AVPixelFormat chosen = wanted;
    if (codec->pix_fmts) {
        bool takes = false;
        for (const AVPixelFormat *f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) takes = takes || *f == wanted;
        if (!takes) chosen = avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, AV_PIX_FMT_YUV444P, 0, nullptr);
    }
    planes.width = width;
    planes.height = height;
    direct = chosen == AV_PIX_FMT_YUV420P || chosen == AV_PIX_FMT_YUV422P || chosen == AV_PIX_FMT_YUV444P ||
             chosen == AV_PIX_FMT_GRAY8;
    planes.chroma = !direct                        ? Chroma::C444
                    : chosen == AV_PIX_FMT_YUV444P ? Chroma::C444
                    : chosen == AV_PIX_FMT_YUV422P ? Chroma::C422
                    : chosen == AV_PIX_FMT_GRAY8   ? Chroma::Mono
                                                   : Chroma::C420jpeg;

    encoder.reset(avcodec_alloc_context3(codec));
    if (!encoder) throw std::bad_alloc();
    AVCodecContext *e = encoder;
    e->width = width;
    e->height = height;
    e->pix_fmt = chosen;
    e->time_base = AVRational{settings.rate.den, settings.rate.num};
    e->framerate = AVRational{settings.rate.num, settings.rate.den};
    e->sample_aspect_ratio = AVRational{1, 1};
    e->colorspace = settings.matrix == Matrix::Bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    e->color_range = AVCOL_RANGE_MPEG;
    e->thread_count = 0;
    if (format->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const bool hasCrf = av_opt_find(e->priv_data, "crf", nullptr, 0, 0) != nullptr;
    if (settings.crf && !hasCrf)
        throw Error("cannot write " + name + ": " + codecName + " takes no --crf (give --bitrate, or nothing)");
    // The options below are the encoders' own, named as each names them, so
    // setting them cannot fail.
    if (settings.bitrate) {
        e->bit_rate = settings.bitrate;
    } else {
        // Constant quality: CRF 18 for H.264 and H.265 (close to transparent),
        // 31 for VP9 (its scale runs to 63), the encoder's own otherwise.
        std::optional<int32_t> crf = settings.crf;
        if (!crf && (codecName == "libx264" || codecName == "libx265")) crf = 18;
        if (!crf && codecName == "libvpx-vp9") crf = 31;
        if (crf) av_opt_set_int(e->priv_data, "crf", *crf, 0);
        if (codecName == "libvpx-vp9") e->bit_rate = 0;
    }
    if (codecName == "libvpx-vp9") av_opt_set_int(e->priv_data, "row-mt", 1, 0);
    if (codecName == "libx265") av_opt_set(e->priv_data, "x265-params", "log-level=error", 0);
    int status = avcodec_open2(e, codec, nullptr);
    if (status < 0)
        fail("cannot open the " + codecName + " encoder for " + std::to_string(width) + "x" + std::to_string(height) +
                 " " + av_get_pix_fmt_name(chosen),
             status);
    video = avformat_new_stream(output, nullptr);
    if (!video) throw std::bad_alloc();
    status = avcodec_parameters_from_context(video->codecpar, e);
    if (status < 0) fail("describing the video stream", status);
    video->time_base = e->time_base;
    video->avg_frame_rate = e->framerate;
    if (!direct) {
        scaler.reset(sws_getContext(width, height, AV_PIX_FMT_YUV444P, width, height, chosen,
                                    SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
        if (!scaler) fail(std::string("cannot convert to ") + av_get_pix_fmt_name(chosen), 0);
    }
}

// The first audio stream of settings.audioCopy, its packets to be copied
// unchanged over the window asked for; nothing when it has none.
void VideoWriter::State::addAudioCopy(const VideoSettings &settings) {
    audioInput.reset(av::openInput(settings.audioCopy));
    audioIndex = av_find_best_stream(audioInput, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audioIndex < 0) {
        audioInput.reset();
        return;
    }
    const AVStream *in = audioInput->streams[audioIndex];
    if (avformat_query_codec(format, in->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 0)
        throw Error("cannot write " + name + ": the " + format->name + " format cannot carry " + settings.audioCopy +
                    "'s " + avcodec_get_name(in->codecpar->codec_id) + " audio unchanged (give --no-audio)");
    for (unsigned i = 0; i < audioInput->nb_streams; ++i)
        if (static_cast<int>(i) != audioIndex) audioInput->streams[i]->discard = AVDISCARD_ALL;
    const double unit = av_q2d(in->time_base);
    audioStart = std::llround(settings.audioFrom / unit);
    if (settings.audioTo >= 0) audioEnd = std::llround(settings.audioTo / unit);
    audio = avformat_new_stream(output, nullptr);
    if (!audio) throw std::bad_alloc();
    const int status = avcodec_parameters_copy(audio->codecpar, in->codecpar);
    if (status < 0) fail("describing the audio stream", status);
    audio->codecpar->codec_tag = 0;
    audio->time_base = in->time_base;
}

// An audio encoder for settings.audioSamples: AAC, or Opus for WebM.
void VideoWriter::State::addAudioEncoder(const VideoSettings &settings, const std::string &byName) {
    track = settings.audioSamples;
    const char *names[] = {byName.ends_with(".webm") ? "libopus" : "aac", "opus"};
    const AVCodec *audioCodec = nullptr;
    for (const char *n : names)
        if (!audioCodec) audioCodec = avcodec_find_encoder_by_name(n);
    if (!audioCodec) throw Error("cannot write " + name + ": this libavcodec has no audio encoder for it");
    audioEncoder.reset(avcodec_alloc_context3(audioCodec));
    if (!audioEncoder) throw std::bad_alloc();
    AVCodecContext *a = audioEncoder;
    a->sample_rate = track->rate();
    av_channel_layout_default(&a->ch_layout, track->channels());
    a->sample_fmt = audioCodec->sample_fmts ? audioCodec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    a->bit_rate = 192000;
    a->time_base = AVRational{1, track->rate()};
    if (format->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int status = avcodec_open2(a, audioCodec, nullptr);
    if (status < 0) fail(std::string("cannot open the ") + audioCodec->name + " encoder", status);
    audio = avformat_new_stream(output, nullptr);
    if (!audio) throw std::bad_alloc();
    status = avcodec_parameters_from_context(audio->codecpar, a);
    if (status < 0) fail("describing the audio stream", status);
    audio->time_base = a->time_base;
    status = swr_alloc_set_opts2(&resampler.p, &a->ch_layout, a->sample_fmt, a->sample_rate, &a->ch_layout,
                                 AV_SAMPLE_FMT_FLT, a->sample_rate, 0, nullptr);
    if (status >= 0) status = swr_init(resampler);
    if (status < 0) fail("cannot convert audio", status);
    audioFrame.reset(av::newFrame());
}

// The muxer writing to `file` through our own I/O context, and the header.
void VideoWriter::State::openFile(FILE *file) {
    constexpr int bufferSize = 1 << 16;
    auto *buffer = static_cast<unsigned char *>(av_malloc(bufferSize));
    if (!buffer) throw std::bad_alloc();
#if LIBAVFORMAT_VERSION_MAJOR < 61
    io.reset(avio_alloc_context(buffer, bufferSize, 1, file, nullptr, writePacketMutable, seekFile));
#else
    io.reset(avio_alloc_context(buffer, bufferSize, 1, file, nullptr, writePacket, seekFile));
#endif
    if (!io) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    // A pipe or a device is written straight through: formats that must go
    // back (MP4's index) refuse it, the others (Matroska, NUT) write on.
    if (ftello(file) < 0) io->seekable = 0;
    output->pb = io;
    output->flags |= AVFMT_FLAG_CUSTOM_IO;
    const int status = avformat_write_header(output, nullptr);
    if (status < 0) fail("writing the header", status);
    headerWritten = true;
}

VideoWriter::VideoWriter(FILE *file, const std::string &name, int32_t width, int32_t height,
                         const VideoSettings &settings)
        : state_(std::make_unique<State>()) {
    av::quietLog();
    av::clearLog();
    State &s = *state_;
    s.name = name;
    const std::string byName = settings.container.empty() ? name : settings.container;
    s.chooseFormat(byName);
    s.openEncoder(s.findEncoder(settings, byName), width, height, settings);
    if (!settings.audioCopy.empty()) s.addAudioCopy(settings);
    else if (settings.audioSamples && settings.audioSamples->length() > 0) s.addAudioEncoder(settings, byName);
    s.openFile(file);
}

VideoWriter::~VideoWriter() = default;

void VideoWriter::encode(const Frame &frame, std::vector<uint8_t> &planes) const {
    Y4mWriter::encode(state_->planes, frame, planes);
}

void VideoWriter::writeEncoded(const std::vector<uint8_t> &planes) {
    State &s = *state_;
    AVFrame *picture = s.picture;
    av_frame_unref(picture);
    picture->format = s.encoder->pix_fmt;
    picture->width = s.encoder->width;
    picture->height = s.encoder->height;
    if (av_frame_get_buffer(picture, 0) < 0) throw std::bad_alloc();
    const AVPixelFormat layout = s.direct ? s.encoder->pix_fmt : AV_PIX_FMT_YUV444P;
    uint8_t *data[4] = {};
    int linesize[4] = {};
    // Cannot fail: encode() made these planes for this layout and size.
    av_image_fill_arrays(data, linesize, planes.data(), layout, s.encoder->width, s.encoder->height, 1);
    if (s.direct) {
        av_image_copy(picture->data, picture->linesize, const_cast<const uint8_t **>(data), linesize, layout,
                      s.encoder->width, s.encoder->height);
    } else {
        const int rows = sws_scale(s.scaler, data, linesize, 0, s.encoder->height, picture->data, picture->linesize);
        if (rows != s.encoder->height) s.fail("converting frame " + std::to_string(s.frames), rows < 0 ? rows : 0);
    }
    picture->pts = s.frames++;
    picture->color_range = AVCOL_RANGE_MPEG;
    picture->colorspace = s.encoder->colorspace;
    const int status = avcodec_send_frame(s.encoder, picture);
    if (status < 0) s.fail(s.codecName + " failed on frame " + std::to_string(s.frames - 1), status);
    s.drainVideo();
}

void VideoWriter::finish() {
    State &s = *state_;
    int status = avcodec_send_frame(s.encoder, nullptr);
    if (status < 0 && status != AVERROR_EOF) s.fail(s.codecName + " failed", status);
    s.drainVideo();
    if (s.audioInput) s.copyAudio(std::numeric_limits<double>::infinity());
    if (s.audioEncoder) s.encodeAudio(std::numeric_limits<double>::infinity());
    status = av_write_trailer(s.output);
    if (status < 0) s.fail("writing the trailer", status);
    avio_flush(s.output->pb);
    if (s.output->pb->error < 0) s.fail("writing", s.output->pb->error);
}

} // namespace opkit
