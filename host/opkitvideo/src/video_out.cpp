// Encoding: packed frames into a container file, with audio copied from a
// file unchanged or encoded from samples.
#include "av.h"

#include "module.h"

#include "opkit/ordered.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace opkit {

using av::errorText;

namespace {

// A track decoded whole, read as a stream.
class TrackStream : public AudioStream {
public:
    explicit TrackStream(std::shared_ptr<const AudioTrack> track) : track_(std::move(track)) {}
    int32_t rate() const override { return track_->rate; }
    int32_t channels() const override { return track_->channels; }
    int64_t length() const override { return track_->length(); }
    void read(float *out, int64_t count) override {
        const auto wanted = static_cast<size_t>(count) * static_cast<size_t>(track_->channels);
        const size_t take = std::min(wanted, track_->samples.size() - std::min(at_, track_->samples.size()));
        if (take > 0) std::copy_n(track_->samples.data() + at_, take, out);
        std::fill(out + take, out + wanted, 0.0f);
        at_ += wanted;
    }

private:
    std::shared_ptr<const AudioTrack> track_;
    size_t at_ = 0;
};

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

bool takesFormat(const AVCodec *codec, AVPixelFormat format) {
    for (const AVPixelFormat *f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == format) return true;
    return false;
}

// The encoder's Y'CbCr formats subsampled as `like` is, ended by
// AV_PIX_FMT_NONE; empty when it has none.
std::vector<AVPixelFormat> formatsLike(const AVCodec *codec, AVPixelFormat like) {
    const AVPixFmtDescriptor *want = av_pix_fmt_desc_get(like);
    std::vector<AVPixelFormat> same;
    for (const AVPixelFormat *f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
        const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(*f);
        if (d && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)) &&
            d->nb_components == want->nb_components && d->log2_chroma_w == want->log2_chroma_w &&
            d->log2_chroma_h == want->log2_chroma_h)
            same.push_back(*f);
    }
    if (!same.empty()) same.push_back(AV_PIX_FMT_NONE);
    return same;
}

// The pixel format the encoder is opened on: the one asked for when the
// encoder takes it, else the nearest of the encoder's formats with the
// subsampling asked for (ProRes 422 at 4:2:2 10-bit, not 4444), or without
// --chroma the least subsampled from 4:2:0 on; else the nearest to 4:4:4.
AVPixelFormat encoderFormat(const AVCodec *codec, const VideoSettings &settings) {
    const AVPixelFormat wanted = formatOf(settings.chroma.value_or(Chroma::C420jpeg));
    if (!codec->pix_fmts || takesFormat(codec, wanted)) return wanted;
    std::vector<AVPixelFormat> same;
    for (const AVPixelFormat family :
         settings.chroma ? std::vector<AVPixelFormat>{wanted}
                         : std::vector<AVPixelFormat>{AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P})
        if (same.empty()) same = formatsLike(codec, family);
    return same.empty() ? avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, AV_PIX_FMT_YUV444P, 0, nullptr)
                        : avcodec_find_best_pix_fmt_of_list(same.data(), wanted, 0, nullptr);
}

} // namespace

std::array<int32_t, 2> encodableSize(const std::string &name, int32_t width, int32_t height,
                                     const VideoSettings &settings) {
    const std::string &byName = settings.container.empty() ? name : settings.container;
    const char *defaultCodec = defaultVideoCodec(byName);
    const AVCodec *codec = avcodec_find_encoder_by_name(!settings.codec.empty() ? settings.codec.c_str()
                                                        : defaultCodec          ? defaultCodec
                                                                                : "");
    if (!codec || codec->type != AVMEDIA_TYPE_VIDEO) return {width, height};
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(encoderFormat(codec, settings));
    if (!d) return {width, height};
    const int32_t across = 1 << d->log2_chroma_w, down = 1 << d->log2_chroma_h;
    return {std::max(across, width / across * across), std::max(down, height / down * down)};
}

struct FileWriter::State {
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

    // A text subtitle stream the container cannot carry as it is, decoded
    // and encoded again in a text format it does carry (SubRip into MP4's
    // mov_text); each packet keeps its time.
    struct Retext {
        av::Owned<AVCodecContext> decoder, encoder;
        std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 20);
    };
    // Streams copied from a file (its audio, subtitles), each packet from
    // `copyStart` to `copyEnd` seconds of the file's time, moved to start at 0.
    struct Copied {
        int from = -1;          // the stream's index in the input
        AVStream *to = nullptr; // and in the output
        bool done = false;
        std::unique_ptr<Retext> retext;
    };
    av::Owned<AVFormatContext> copyInput;
    std::vector<Copied> copied;
    double copyStart = 0, copyEnd = std::numeric_limits<double>::infinity();
    bool copyDone = true;
    std::string notice; // what was left out, for the user
    // Audio encoded from samples.
    std::shared_ptr<AudioStream> track;
    std::vector<float> chunk; // the samples of one audio frame
    AVStream *audio = nullptr;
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
    void tagVideo(const VideoSettings &settings);
    void addCopies(const VideoSettings &settings, std::shared_ptr<const AudioTrack> &transcoded);
    void copyMetadata();
    std::unique_ptr<Retext> retextFor(int index);
    void addAudioEncoder(const VideoSettings &settings, std::shared_ptr<AudioStream> samples,
                         const std::string &byName);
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
        if (!copyDone) copyPackets(seconds);
        if (audioEncoder) encodeAudio(seconds);
    }

    Copied *copiedOf(int index) {
        for (Copied &c : copied)
            if (c.from == index) return &c;
        return nullptr;
    }

    // The copied streams' packets up to `seconds` of the output. A packet
    // that ends inside the window is kept (the priming packet before AAC's
    // first sample among them).
    void copyPackets(double seconds) {
        AVPacket *p = audioPacket;
        while (!copyDone) {
            const int status = av_read_frame(copyInput, p);
            if (status == AVERROR_EOF) {
                copyDone = true;
                break;
            }
            if (status < 0) fail("reading the streams to copy", status);
            Copied *c = copiedOf(p->stream_index);
            if (!c || c->done || p->pts == AV_NOPTS_VALUE) {
                av_packet_unref(p);
                continue;
            }
            const AVRational base = copyInput->streams[c->from]->time_base;
            const double at = static_cast<double>(p->pts) * av_q2d(base);
            const double ends = static_cast<double>(p->pts + p->duration) * av_q2d(base);
            if (at >= copyEnd) {
                c->done = true;
                copyDone = std::all_of(copied.begin(), copied.end(), [](const Copied &k) { return k.done; });
                av_packet_unref(p);
                continue;
            }
            if ((ends <= copyStart && !(p->duration == 0 && at >= copyStart)) || (c->retext && !retext(*c, p))) {
                av_packet_unref(p);
                continue;
            }
            const int64_t shift = av_rescale_q(std::llround(copyStart * 1e6), AVRational{1, 1000000}, base);
            p->pts -= shift;
            if (p->dts != AV_NOPTS_VALUE) p->dts -= shift;
            av_packet_rescale_ts(p, base, c->to->time_base);
            p->stream_index = c->to->index;
            p->pos = -1;
            writePacket(p);
            if (at - copyStart >= seconds) break;
        }
    }

    // The subtitle in `p` in the copy's own format, in place, its time kept;
    // false when the decoder makes no subtitle of it.
    bool retext(const Copied &c, AVPacket *p) {
        Retext &r = *c.retext;
        AVSubtitle subtitle{};
        int got = 0;
        int status = avcodec_decode_subtitle2(r.decoder, &subtitle, &got, p);
        if (status < 0) fail("decoding subtitle stream " + std::to_string(c.from), status);
        if (!got) return false;
        // Shown for the whole packet, which keeps its times.
        subtitle.end_display_time -= subtitle.start_display_time;
        subtitle.start_display_time = 0;
        const int size =
            avcodec_encode_subtitle(r.encoder, r.buffer.data(), static_cast<int>(r.buffer.size()), &subtitle);
        avsubtitle_free(&subtitle);
        if (size < 0) fail("encoding subtitle stream " + std::to_string(c.from), size);
        const int64_t pts = p->pts, dts = p->dts, duration = p->duration;
        const int stream = p->stream_index;
        av_packet_unref(p);
        if (av_new_packet(p, size) < 0) throw std::bad_alloc();
        std::memcpy(p->data, r.buffer.data(), static_cast<size_t>(size));
        p->pts = pts;
        p->dts = dts;
        p->duration = duration;
        p->stream_index = stream;
        return true;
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
void FileWriter::State::chooseFormat(const std::string &byName) {
    format = isVideoOutput(byName) ? av_guess_format(nullptr, byName.c_str(), nullptr) : nullptr;
    if (!format) throw Error("cannot write " + name + ": name it .mp4, .mkv, .mov, .webm, .avi or .nut");
    if (avformat_alloc_output_context2(&output.p, format, nullptr, name.c_str()) < 0) throw std::bad_alloc();
}

// The video encoder asked for, or the container's own, if the container
// carries what it makes.
const AVCodec *FileWriter::State::findEncoder(const VideoSettings &settings, const std::string &byName) {
    codecName = settings.codec.empty() ? defaultVideoCodec(byName) : settings.codec;
    const AVCodec *codec = avcodec_find_encoder_by_name(codecName.c_str());
    if (!codec || codec->type != AVMEDIA_TYPE_VIDEO)
        throw Error("cannot write " + name + ": this libavcodec has no video encoder named " + codecName +
                    " (ffmpeg -encoders lists them)");
    if (avformat_query_codec(format, codec->id, FF_COMPLIANCE_NORMAL) == 0)
        throw Error("cannot write " + name + ": the " + format->name + " format cannot carry " + codecName + " video");
    return codec;
}

// The encoder opened on its pixel format (encoderFormat's, reached through
// libswscale when it is not one the frames convert to directly), its
// quality, and the stream it writes.
void FileWriter::State::openEncoder(const AVCodec *codec, int32_t width, int32_t height,
                                    const VideoSettings &settings) {
    const AVPixelFormat chosen = encoderFormat(codec, settings);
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
    e->sample_aspect_ratio = AVRational{settings.sar.num > 0 ? settings.sar.num : 1, settings.sar.den};
    e->colorspace = settings.matrix == Matrix::Bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    // A wider gamut's matrix is kept as the samples pass unchanged.
    if (settings.colour.space == AVCOL_SPC_BT2020_NCL || settings.colour.space == AVCOL_SPC_BT2020_CL)
        e->colorspace = static_cast<AVColorSpace>(settings.colour.space);
    e->color_primaries = static_cast<AVColorPrimaries>(settings.colour.primaries);
    e->color_trc = static_cast<AVColorTransferCharacteristic>(settings.colour.transfer);
    e->field_order = static_cast<AVFieldOrder>(settings.fieldOrder);
    if (settings.gop > 0) e->gop_size = settings.gop;
    e->color_range = AVCOL_RANGE_MPEG;
    // The encoder's own count for every core, or the process's share.
    e->thread_count = coreLimit();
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
    // The user's own: --preset, --tune, --profile and --encoder-option,
    // each refused by name when the encoder has no such option or value.
    std::vector<std::pair<std::string, std::string>> asked;
    if (!settings.preset.empty()) asked.emplace_back("preset", settings.preset);
    if (!settings.tune.empty()) asked.emplace_back("tune", settings.tune);
    if (!settings.profile.empty()) asked.emplace_back("profile", settings.profile);
    asked.insert(asked.end(), settings.encoderOptions.begin(), settings.encoderOptions.end());
    for (const auto &[key, value] : asked) {
        const int set = av_opt_set(e, key.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN);
        if (set < 0)
            throw Error("cannot write " + name + ": " + codecName + " takes no " + key + "=" + value + " (" +
                        errorText(set) + ")");
    }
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
    video->sample_aspect_ratio = e->sample_aspect_ratio;
    video->codecpar->field_order = e->field_order;
    if (!direct) {
        scaler.reset(sws_getContext(width, height, AV_PIX_FMT_YUV444P, width, height, chosen,
                                    SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
        if (!scaler) fail(std::string("cannot convert to ") + av_get_pix_fmt_name(chosen), 0);
    }
}

// The side data of the input's video stream that says how to show it: the
// display matrix (a rotation), kept on the output's.
void FileWriter::State::tagVideo(const VideoSettings &settings) {
    if (!settings.displayMatrix) return;
    const size_t bytes = sizeof(int32_t) * 9;
#if LIBAVFORMAT_VERSION_MAJOR >= 61
    AVPacketSideData *side = av_packet_side_data_new(
        &video->codecpar->coded_side_data, &video->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX, bytes, 0);
    if (!side) throw std::bad_alloc();
    std::memcpy(side->data, settings.displayMatrix->data(), bytes);
#else
    uint8_t *side = av_stream_new_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, bytes);
    if (!side) throw std::bad_alloc();
    std::memcpy(side, settings.displayMatrix->data(), bytes);
#endif
}

namespace {

// The codec the container takes for audio it cannot carry as it is.
const char *audioEncoderFor(const std::string &byName, const VideoSettings &settings) {
    if (!settings.audioCodec.empty()) return settings.audioCodec.c_str();
    return byName.ends_with(".webm") ? "libopus" : "aac";
}

bool carries(const AVOutputFormat *format, AVCodecID codec) {
    return avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) == 1;
}

} // namespace

// For text subtitle stream `index` of the copied file, a decoder and an
// encoder of the first text format the container carries (mov_text for
// MP4 and QuickTime, WebVTT for WebM); nullptr for pictures (DVD or
// Blu-ray subtitles) or when it carries none.
std::unique_ptr<FileWriter::State::Retext> FileWriter::State::retextFor(int index) {
    const AVCodecDescriptor *own = avcodec_descriptor_get(copyInput->streams[index]->codecpar->codec_id);
    if (!own || !(own->props & AV_CODEC_PROP_TEXT_SUB)) return nullptr;
    const AVCodec *codec = nullptr;
    for (const char *textFormat : {"mov_text", "webvtt", "subrip", "ass"}) {
        const AVCodec *c = avcodec_find_encoder_by_name(textFormat);
        if (!codec && c && carries(format, c->id)) codec = c;
    }
    if (!codec) return nullptr;
    auto r = std::make_unique<Retext>();
    r->decoder.reset(av::openDecoder(copyInput, index, copyInput->url ? copyInput->url : ""));
    r->encoder.reset(avcodec_alloc_context3(codec));
    if (!r->encoder) throw std::bad_alloc();
    r->encoder->time_base = AVRational{1, 1000};
    // The styles the decoder set out (an ASS header), which the encoder
    // takes its own from.
    if (r->decoder->subtitle_header_size > 0) {
        r->encoder->subtitle_header =
            static_cast<uint8_t *>(av_mallocz(static_cast<size_t>(r->decoder->subtitle_header_size) + 1));
        if (!r->encoder->subtitle_header) throw std::bad_alloc();
        std::memcpy(r->encoder->subtitle_header, r->decoder->subtitle_header,
                    static_cast<size_t>(r->decoder->subtitle_header_size));
        r->encoder->subtitle_header_size = r->decoder->subtitle_header_size;
    }
    const int status = avcodec_open2(r->encoder, codec, nullptr);
    if (status < 0)
        fail(std::string("opening the ") + codec->name + " encoder for subtitle stream " + std::to_string(index),
             status);
    return r;
}

// The streams of settings.copyFrom to copy: its audio (unless
// settings.copyAudio is false; the first audio stream only without
// settings.copyMetadata) and, with settings.copyMetadata, its subtitles.
// Audio the container cannot carry (PCM in MP4, AAC in WebM), or all when
// --audio-codec asks for one, is decoded into `transcoded` instead (the
// first such stream; others are left out, and the notice says so);
// subtitles it cannot carry are left out.
void FileWriter::State::addCopies(const VideoSettings &settings, std::shared_ptr<const AudioTrack> &transcoded) {
    copyInput.reset(av::openInput(settings.copyFrom));
    copyStart = settings.from;
    if (settings.to >= 0) copyEnd = settings.to;
    const int firstAudio = av_find_best_stream(copyInput, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    std::vector<std::string> left;
    for (unsigned i = 0; i < copyInput->nb_streams; ++i) {
        AVStream *in = copyInput->streams[i];
        const AVMediaType type = in->codecpar->codec_type;
        const bool audioStream = type == AVMEDIA_TYPE_AUDIO && settings.copyAudio &&
                                 (settings.copyMetadata || static_cast<int>(i) == firstAudio);
        const bool subtitle = type == AVMEDIA_TYPE_SUBTITLE && settings.copyMetadata;
        if (!audioStream && !subtitle) {
            in->discard = AVDISCARD_ALL;
            continue;
        }
        const std::string what = std::string(av_get_media_type_string(type)) + " stream " + std::to_string(i) + " (" +
                                 avcodec_get_name(in->codecpar->codec_id) + ")";
        const bool transcode =
            audioStream && (!settings.audioCodec.empty() || !carries(format, in->codecpar->codec_id));
        if (transcode) {
            in->discard = AVDISCARD_ALL;
            if (transcoded) {
                left.push_back(what);
                continue;
            }
            // Decoded whole, at its own rate and channels, over the window.
            auto decoded = std::make_shared<AudioTrack>();
            std::optional<AudioTrack> samples =
                decodeAudio(settings.copyFrom, in->codecpar->sample_rate, in->codecpar->ch_layout.nb_channels,
                            static_cast<int>(i), settings.from, settings.to);
            if (samples) *decoded = std::move(*samples);
            transcoded = decoded;
            continue;
        }
        std::unique_ptr<Retext> retext;
        if (!carries(format, in->codecpar->codec_id)) {
            retext = subtitle ? retextFor(static_cast<int>(i)) : nullptr;
            if (!retext) {
                in->discard = AVDISCARD_ALL;
                left.push_back(what);
                continue;
            }
        }
        AVStream *out = avformat_new_stream(output, nullptr);
        if (!out) throw std::bad_alloc();
        const int status = retext ? avcodec_parameters_from_context(out->codecpar, retext->encoder)
                                  : avcodec_parameters_copy(out->codecpar, in->codecpar);
        if (status < 0) fail("describing the " + what, status);
        out->codecpar->codec_tag = 0;
        out->time_base = in->time_base;
        out->disposition = in->disposition;
        if (settings.copyMetadata && av_dict_copy(&out->metadata, in->metadata, 0) < 0) throw std::bad_alloc();
        copied.push_back(Copied{static_cast<int>(i), out, false, std::move(retext)});
    }
    copyDone = copied.empty();
    if (!left.empty()) {
        notice = name + ": the " + std::string(format->name) + " format cannot carry, so leaves out:";
        for (size_t k = 0; k < left.size(); ++k) notice += (k ? ", " : " ") + left[k];
    }
}

namespace {

// A "timecode" tag (any case; HH:MM:SS:FF, or HH:MM:SS;FF dropping frames)
// moved on by `frames` at `rate`; a tag it cannot read is left as it is.
void shiftTimecode(AVDictionary *&tags, AVRational rate, int frames) {
    const AVDictionaryEntry *entry = av_dict_get(tags, "timecode", nullptr, 0);
    if (!entry) return;
    AVTimecode timecode;
    if (av_timecode_init_from_string(&timecode, rate, entry->value, nullptr) < 0) return;
    char text[AV_TIMECODE_STR_SIZE];
    av_timecode_make_string(&timecode, text, frames);
    const std::string key = entry->key;
    if (av_dict_set(&tags, key.c_str(), text, 0) < 0) throw std::bad_alloc();
}

} // namespace

// The input's tags (title, language, timecode, ...), on the file and on
// its video stream, and its chapters within the window, moved to start at 0.
void FileWriter::State::copyMetadata() {
    if (!copyInput) return;
    if (av_dict_copy(&output->metadata, copyInput->metadata, 0) < 0) throw std::bad_alloc();
    // Tags the muxers write of their own (an encoder's name, a length) are
    // theirs to write.
    for (const char *own :
         {"encoder", "DURATION", "major_brand", "minor_version", "compatible_brands", "creation_time"})
        av_dict_set(&output->metadata, own, nullptr, 0);
    const int videoIndex = av_find_best_stream(copyInput, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoIndex >= 0) {
        AVStream *in = copyInput->streams[videoIndex];
        if (av_dict_copy(&video->metadata, in->metadata, 0) < 0) throw std::bad_alloc();
        for (const char *own : {"encoder", "DURATION", "handler_name", "vendor_id", "creation_time"})
            av_dict_set(&video->metadata, own, nullptr, 0);
        // The timecode of the output's first frame: the input's moved on by
        // the frames before the copy starts (a --range from frame A starts
        // A frames later), counted at the input's own rate.
        const double first =
            in->start_time != AV_NOPTS_VALUE ? static_cast<double>(in->start_time) * av_q2d(in->time_base) : 0;
        const AVRational rate = av_guess_frame_rate(copyInput, in, nullptr);
        const double before = (copyStart - first) * av_q2d(rate);
        if (rate.num > 0 && before >= 0.5 && before < std::numeric_limits<int>::max())
            for (AVDictionary **tags : {&output->metadata, &video->metadata})
                shiftTimecode(*tags, rate, static_cast<int>(std::llround(before)));
    }
    for (unsigned i = 0; i < copyInput->nb_chapters; ++i) {
        const AVChapter *in = copyInput->chapters[i];
        const double unit = av_q2d(in->time_base);
        const double from = std::max(static_cast<double>(in->start) * unit, copyStart) - copyStart;
        const double to = std::min(static_cast<double>(in->end) * unit, copyEnd) - copyStart;
        if (to <= from) continue;
        auto *chapter = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
        if (!chapter ||
            av_dynarray_add_nofree(&output->chapters, reinterpret_cast<int *>(&output->nb_chapters), chapter) < 0) {
            av_free(chapter);
            throw std::bad_alloc();
        }
        chapter->id = in->id;
        chapter->time_base = AVRational{1, 1000};
        chapter->start = std::llround(from * 1000);
        chapter->end = std::llround(to * 1000);
        if (av_dict_copy(&chapter->metadata, in->metadata, 0) < 0) throw std::bad_alloc();
    }
}

// An audio encoder for `samples`: AAC, or Opus for WebM, or --audio-codec's.
void FileWriter::State::addAudioEncoder(const VideoSettings &settings, std::shared_ptr<AudioStream> samples,
                                        const std::string &byName) {
    track = std::move(samples);
    const char *names[] = {audioEncoderFor(byName, settings), settings.audioCodec.empty() ? "opus" : ""};
    const AVCodec *audioCodec = nullptr;
    for (const char *n : names)
        if (!audioCodec) audioCodec = avcodec_find_encoder_by_name(n);
    if (!audioCodec || audioCodec->type != AVMEDIA_TYPE_AUDIO)
        throw Error("cannot write " + name + ": this libavcodec has no audio encoder named " + names[0] +
                    " (ffmpeg -encoders lists them)");
    if (!carries(format, audioCodec->id))
        throw Error("cannot write " + name + ": the " + format->name + " format cannot carry " + audioCodec->name +
                    " audio");
    audioEncoder.reset(avcodec_alloc_context3(audioCodec));
    if (!audioEncoder) throw std::bad_alloc();
    AVCodecContext *a = audioEncoder;
    a->sample_rate = track->rate();
    av_channel_layout_default(&a->ch_layout, track->channels());
    a->sample_fmt = audioCodec->sample_fmts ? audioCodec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    // An encoder of a few rates only (Opus: 48 kHz) gets the nearest it takes; the samples are resampled.
    if (audioCodec->supported_samplerates) {
        int best = audioCodec->supported_samplerates[0];
        for (const int *r = audioCodec->supported_samplerates; *r; ++r)
            if (std::abs(*r - track->rate()) < std::abs(best - track->rate())) best = *r;
        a->sample_rate = best;
    }
    a->bit_rate = settings.audioBitrate > 0 ? settings.audioBitrate : 192000;
    a->time_base = AVRational{1, a->sample_rate};
    if (format->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int status = avcodec_open2(a, audioCodec, nullptr);
    if (status < 0) fail(std::string("cannot open the ") + audioCodec->name + " encoder", status);
    audio = avformat_new_stream(output, nullptr);
    if (!audio) throw std::bad_alloc();
    status = avcodec_parameters_from_context(audio->codecpar, a);
    if (status < 0) fail("describing the audio stream", status);
    audio->time_base = a->time_base;
    status = swr_alloc_set_opts2(&resampler.p, &a->ch_layout, a->sample_fmt, a->sample_rate, &a->ch_layout,
                                 AV_SAMPLE_FMT_FLT, track->rate(), 0, nullptr);
    if (status >= 0) status = swr_init(resampler);
    if (status < 0) fail("cannot convert audio", status);
    audioFrame.reset(av::newFrame());
}

// The muxer writing to `file` through our own I/O context, and the header.
void FileWriter::State::openFile(FILE *file) {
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
    // The container's clock may be coarser than the encoder's (Matroska's
    // is 1/1000 s): a rate whose frames are shorter than its tick is
    // refused, not written as another.
    if (av_cmp_q(video->time_base, encoder->time_base) > 0)
        throw Error("cannot write " + name + ": the " + format->name + " format's clock (" +
                    std::to_string(video->time_base.num) + "/" + std::to_string(video->time_base.den) +
                    " s) cannot carry " + std::to_string(encoder->time_base.den) + ":" +
                    std::to_string(encoder->time_base.num) + " frames a second");
}

FileWriter::FileWriter(FILE *file, const std::string &name, int32_t width, int32_t height,
                       const VideoSettings &settings)
        : state_(std::make_unique<State>()) {
    av::quietLog();
    av::clearLog();
    State &s = *state_;
    s.name = name;
    const std::string byName = settings.container.empty() ? name : settings.container;
    s.chooseFormat(byName);
    s.openEncoder(s.findEncoder(settings, byName), width, height, settings);
    s.tagVideo(settings);
    // Samples given take the place of any audio the copy would decode (a
    // track already there tells addCopies so).
    std::shared_ptr<AudioStream> samples = settings.audioSamples;
    std::shared_ptr<const AudioTrack> transcoded = samples ? std::make_shared<const AudioTrack>() : nullptr;
    if (!settings.copyFrom.empty()) s.addCopies(settings, transcoded);
    if (!samples && transcoded) samples = std::make_shared<TrackStream>(std::move(transcoded));
    if (settings.copyMetadata) s.copyMetadata();
    if (samples && samples->length() > 0) s.addAudioEncoder(settings, samples, byName);
    s.openFile(file);
}

FileWriter::~FileWriter() = default;

const std::string &FileWriter::notice() const { return state_->notice; }

void FileWriter::encode(const Frame &frame, std::vector<uint8_t> &planes) const {
    Y4mWriter::encode(state_->planes, frame, planes);
}

void FileWriter::writeEncoded(const std::vector<uint8_t> &planes) {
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

void FileWriter::finish() {
    State &s = *state_;
    int status = avcodec_send_frame(s.encoder, nullptr);
    if (status < 0 && status != AVERROR_EOF) s.fail(s.codecName + " failed", status);
    s.drainVideo();
    if (!s.copyDone) s.copyPackets(std::numeric_limits<double>::infinity());
    if (s.audioEncoder) s.encodeAudio(std::numeric_limits<double>::infinity());
    status = av_write_trailer(s.output);
    if (status < 0) s.fail("writing the trailer", status);
    avio_flush(s.output->pb);
    if (s.output->pb->error < 0) s.fail("writing", s.output->pb->error);
}

} // namespace opkit
