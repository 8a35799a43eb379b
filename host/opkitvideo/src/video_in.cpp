// Decoding: the first video stream of a file into packed frames, and its
// first audio stream into float samples.
#include "av.h"

#include "module.h"
#include "opkit/yuv.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <memory>
#include <new>

namespace opkit {

using av::errorText;
using av::newFrame;
using av::newPacket;
using av::Owned;

namespace {

Matrix matrixOf(AVColorSpace space, int32_t height) {
    switch (space) {
    case AVCOL_SPC_BT709: return Matrix::Bt709;
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_FCC: return Matrix::Bt601;
    default: return height > 576 ? Matrix::Bt709 : Matrix::Bt601;
    }
}

bool matrixTagged(AVColorSpace space) {
    return space == AVCOL_SPC_BT709 || space == AVCOL_SPC_SMPTE170M || space == AVCOL_SPC_BT470BG ||
           space == AVCOL_SPC_FCC;
}

bool fullRangeFormat(AVPixelFormat format) {
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
           format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

// Whether the reader takes the format's planes as they are: planar luma and
// colour differences (and alpha), a sample to a byte or a native 16-bit word
// of up to 16 bits, colour differences subsampled by at most 4.
bool directFormat(const AVPixFmtDescriptor *desc) {
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                                 AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER)))
        return false;
    if ((desc->flags & AV_PIX_FMT_FLAG_BE) && AV_NE(1, 0) == 0) return false; // byte order other than ours
    if (desc->nb_components != 1 && desc->nb_components != 3 && desc->nb_components != 4) return false;
    if (desc->nb_components == 1 && (desc->flags & AV_PIX_FMT_FLAG_PLANAR) == 0 && desc->comp[0].step != 1 &&
        desc->comp[0].step != 2)
        return false;
    if (desc->log2_chroma_w > 2 || desc->log2_chroma_h > 2) return false;
    for (int c = 0; c < desc->nb_components; ++c) {
        const AVComponentDescriptor &comp = desc->comp[c];
        const int bytes = comp.depth > 8 ? 2 : 1;
        if (comp.plane != c || comp.offset != 0 || comp.shift != 0 || comp.step != bytes || comp.depth < 8 ||
            comp.depth > 16 || comp.depth != desc->comp[0].depth)
            return false;
    }
    return true;
}

Chroma chromaOf(const AVPixFmtDescriptor *desc, AVChromaLocation siting) {
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL))) return Chroma::C444;
    if (desc->nb_components == 1 || desc->nb_components == 2) return Chroma::Mono;
    if (desc->log2_chroma_w == 1 && desc->log2_chroma_h == 1)
        return siting == AVCHROMA_LOC_CENTER    ? Chroma::C420jpeg
               : siting == AVCHROMA_LOC_TOPLEFT ? Chroma::C420paldv
                                                : Chroma::C420mpeg2; // the default siting of MPEG video
    if (desc->log2_chroma_w == 1 && desc->log2_chroma_h == 0) return Chroma::C422;
    return Chroma::C444;
}

// A sample of `bits` bits to 8 bits, rounded to the nearest and held at 255.
template <class T>
inline uint8_t eightBits(T value, int bits) {
    if (bits == 8) return static_cast<uint8_t>(value);
    const int shift = bits - 8;
    return static_cast<uint8_t>(std::min(255, (static_cast<int>(value) + (1 << (shift - 1))) >> shift));
}

// The planes of a direct format into packed pixels, each colour-difference
// sample serving the pixels it covers (as the YUV4MPEG2 reader does).
// A frame's planes, wherever they are.
struct Planes {
    const uint8_t *data[4] = {};
    int linesize[4] = {};
};

template <class T>
void unpackPlanes(const Planes &source, const AVPixFmtDescriptor *desc, bool fullRange, Frame &frame) {
    const int bits = desc->comp[0].depth;
    const bool colour = desc->nb_components >= 3;
    const bool alpha = desc->nb_components == 4;
    const int sx = desc->log2_chroma_w, sy = desc->log2_chroma_h;
    for (int32_t y = 0; y < frame.height; ++y) {
        const T *luma = reinterpret_cast<const T *>(source.data[0] + static_cast<ptrdiff_t>(y) * source.linesize[0]);
        const T *cb =
            colour ? reinterpret_cast<const T *>(source.data[1] + static_cast<ptrdiff_t>(y >> sy) * source.linesize[1])
                   : nullptr;
        const T *cr =
            colour ? reinterpret_cast<const T *>(source.data[2] + static_cast<ptrdiff_t>(y >> sy) * source.linesize[2])
                   : nullptr;
        const T *key =
            alpha ? reinterpret_cast<const T *>(source.data[3] + static_cast<ptrdiff_t>(y) * source.linesize[3])
                  : nullptr;
        uint32_t *out = frame.pixels.data() + static_cast<size_t>(y) * frame.width;
        for (int32_t x = 0; x < frame.width; ++x) {
            uint8_t l = eightBits(luma[x], bits);
            uint8_t u = colour ? eightBits(cb[x >> sx], bits) : 128;
            uint8_t v = colour ? eightBits(cr[x >> sx], bits) : 128;
            if (fullRange) {
                l = studioLuma(l);
                u = studioChroma(u);
                v = studioChroma(v);
            }
            out[x] = packPixel(key ? eightBits(key[x], bits) : 255, u, v, l);
        }
    }
}

// How a frame's samples are kept between readSamples() and unpack(): this
// header, then the planes one after another without padding.
struct SampleHeader {
    int32_t format; // an AVPixelFormat
    int32_t fullRange;
    int32_t y4m;    // whether the planes are those of a YUV4MPEG2 frame of `chroma`
    int32_t chroma; // a Chroma
};

// The YUV4MPEG2 layout of 8-bit studio-range frames without alpha, whose
// unpacking is the YUV4MPEG2 reader's own (each colour-difference sample
// over the pixels it covers, the same words).
bool y4mLayout(const AVPixFmtDescriptor *desc, bool fullRange, Chroma &chroma) {
    if (fullRange || !directFormat(desc) || desc->comp[0].depth != 8) return false;
    if (desc->nb_components == 1) chroma = Chroma::Mono;
    else if (desc->nb_components != 3) return false;
    else if (desc->log2_chroma_w == 1 && desc->log2_chroma_h == 1) chroma = Chroma::C420jpeg;
    else if (desc->log2_chroma_w == 1 && desc->log2_chroma_h == 0) chroma = Chroma::C422;
    else if (desc->log2_chroma_w == 0 && desc->log2_chroma_h == 0) chroma = Chroma::C444;
    else return false;
    return true;
}

} // namespace

namespace {

// When each frame of the stream shows, found by a pass over its packets:
// frame k of the reader's constant-rate run shows the last decoded frame
// whose presentation time, rounded to the run's rate, is at most k.
struct Timing {
    bool timed = false; // every packet has a time; else each decoded frame is the next frame of the run
    AVRational base{1, 1};
    int64_t start = 0, end = 0; // the first frame's time and the last one's end, in `base`
    std::vector<int64_t> keys;  // the key frames' times, in order of time
    int64_t packets = 0;
    Rate rate;

    // The frame of the run at which a frame of time `time` starts showing:
    // (time - start) x base x rate, to the nearest (halves up).
    int64_t slotOf(int64_t time) const {
        __extension__ using Wide = __int128;
        const Wide num = Wide{time - start} * base.num * rate.num, den = Wide{base.den} * rate.den;
        const Wide twice = 2 * num + den, whole = 2 * den;
        return static_cast<int64_t>(twice >= 0 ? twice / whole : -((-twice + whole - 1) / whole));
    }
    int64_t frames() const { return timed ? std::max<int64_t>(1, slotOf(end)) : packets; }
};

// The packets of the stream from its first key frame on (those before it do
// not decode: a transport stream cut in the middle of a group of pictures),
// or all of them when none is marked key.
Timing scanTimes(const std::string &path, int stream, AVRational rate) {
    Owned<AVFormatContext> input(av::openInput(path));
    Owned<AVPacket> packet(newPacket());
    Timing timing;
    timing.base = input->streams[stream]->time_base;
    timing.timed = true;
    int64_t start = INT64_MAX, end = INT64_MIN, all = 0;
    bool keySeen = false;
    // A frame of unknown duration lasts a frame at the stream's rate.
    const int64_t frameTime = std::max<int64_t>(1, av_rescale_q(1, AVRational{rate.den, rate.num}, timing.base));
    for (int64_t read = 0;; ++read) {
        // A long file takes a while to count: a signal stops it.
        if ((read & 255) == 0) checkProgramInterruption();
        const int status = av_read_frame(input, packet);
        if (status == AVERROR_EOF) break;
        if (status < 0)
            throw Error("cannot read " + path + ": after frame " + std::to_string(all) + ": " + errorText(status));
        if (packet->stream_index == stream && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
            ++all;
            keySeen = keySeen || (packet->flags & AV_PKT_FLAG_KEY);
            if (keySeen) {
                ++timing.packets;
                if (packet->pts == AV_NOPTS_VALUE) {
                    timing.timed = false;
                } else {
                    start = std::min(start, packet->pts);
                    end = std::max(end, packet->pts + (packet->duration > 0 ? packet->duration : frameTime));
                    if (packet->flags & AV_PKT_FLAG_KEY) timing.keys.push_back(packet->pts);
                }
            }
        }
        av_packet_unref(packet);
    }
    if (!keySeen) {
        timing.packets = all;
        timing.timed = false;
    }
    if (timing.packets == 0) timing.timed = false;
    timing.start = start;
    timing.end = end;
    std::sort(timing.keys.begin(), timing.keys.end());
    return timing;
}

// How the stream is to be shown: pixel aspect, colour tags, field order
// and display matrix.
void readPresentation(const AVStream *stream, VideoInfo &info) {
    const AVCodecParameters *p = stream->codecpar;
    AVRational sar = stream->sample_aspect_ratio.num > 0 ? stream->sample_aspect_ratio : p->sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0) {
        av_reduce(&sar.num, &sar.den, sar.num, sar.den, 1 << 30);
        info.sar = Ratio{sar.num, sar.den};
    }
    info.colour = ColourTags{p->color_primaries, p->color_trc, p->color_space};
    info.fieldOrder = p->field_order;
    info.hdr = p->color_primaries == AVCOL_PRI_BT2020 || p->color_trc == AVCOL_TRC_SMPTE2084 ||
               p->color_trc == AVCOL_TRC_ARIB_STD_B67;
#if LIBAVFORMAT_VERSION_MAJOR >= 61
    const AVPacketSideData *side =
        av_packet_side_data_get(p->coded_side_data, p->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
    const uint8_t *matrix = side && side->size >= 36 ? side->data : nullptr;
#else
    size_t size = 0;
    const uint8_t *matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (size < 36) matrix = nullptr;
#endif
    if (matrix) {
        std::array<int32_t, 9> m{};
        std::memcpy(m.data(), matrix, sizeof m);
        info.displayMatrix = m;
        const double degrees = av_display_rotation_get(m.data());
        info.rotation = std::isnan(degrees) ? 0 : degrees;
    }
}

} // namespace

struct FileReader::State {
    std::string path;
    Owned<AVFormatContext> input;
    Owned<AVCodecContext> decoder;
    Owned<AVPacket> packet{newPacket()};
    // The frame shown now and the next one decoded, with the frames of the
    // run they start at.
    Owned<AVFrame> current{newFrame()}, next{newFrame()};
    bool haveCurrent = false, haveNext = false;
    int64_t currentSlot = 0, nextSlot = 0;
    int64_t decodedFrames = 0;
    int64_t reportedSlot = -1; // the shown frame last reported damaged
    Owned<AVFrame> converted{newFrame()};
    Owned<SwsContext> scaler;
    int stream = -1;
    bool draining = false, ended = false;
    Matrix matrix = Matrix::Bt601;
    Timing timing;

    void decodeNext();
    const AVFrame *frameAt(int64_t slot);
    void forget();
    void seekBefore(int64_t slot);
    void restart();
};

// The next decoded frame into `next`, or none at the end.
void FileReader::State::decodeNext() {
    haveNext = false;
    if (ended) return;
    const int status = av::receiveFrame(input, stream, decoder, packet, next, draining);
    if (status == AVERROR_EOF) {
        ended = true;
        return;
    }
    if (status < 0)
        throw Error("cannot read " + path + ": frame " + std::to_string(decodedFrames) + ": " + errorText(status));
    const int64_t time = next->best_effort_timestamp != AV_NOPTS_VALUE ? next->best_effort_timestamp : next->pts;
    nextSlot = timing.timed && time != AV_NOPTS_VALUE ? timing.slotOf(time)
               : haveCurrent                          ? currentSlot + 1
                                                      : decodedFrames;
    ++decodedFrames;
    haveNext = true;
}

// The decoded frame that shows at frame `slot` of the run (slots asked for
// in order): the last to start at or before it, or the first of all for
// the slots before the first (frames that did not decode).
const AVFrame *FileReader::State::frameAt(int64_t slot) {
    if (!haveCurrent && !haveNext) decodeNext();
    while (haveNext && (!haveCurrent || nextSlot <= slot)) {
        std::swap(current.p, next.p);
        av_frame_unref(next);
        currentSlot = nextSlot;
        haveCurrent = true;
        decodeNext();
    }
    if (!haveCurrent) throw Error("cannot read " + path + ": no frame of its video stream decodes");
    return current;
}

// The decoder emptied, for decoding from another place.
void FileReader::State::forget() {
    avcodec_flush_buffers(decoder);
    av_frame_unref(current);
    av_frame_unref(next);
    haveCurrent = haveNext = draining = ended = false;
}

// Decoding from the start again, the input opened anew.
void FileReader::State::restart() {
    input.reset(av::openInput(path));
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (static_cast<int>(i) != stream) input->streams[i]->discard = AVDISCARD_ALL;
    forget();
    decodedFrames = 0;
}

// Decoding moved to the last key frame at or before frame `slot` of the
// run, when that is ahead of where decoding is: the frames from there on
// are those a decoding from the start makes. When the input's seek lands
// after that key frame, decoding starts over from the beginning.
void FileReader::State::seekBefore(int64_t slot) {
    if (!timing.timed) return;
    auto key = std::upper_bound(timing.keys.begin(), timing.keys.end(), slot,
                                [&](int64_t k, int64_t time) { return k < timing.slotOf(time); });
    if (key == timing.keys.begin()) return;
    const int64_t time = *--key;
    const int64_t keySlot = timing.slotOf(time);
    if (keySlot <= 0 || (haveCurrent && currentSlot >= keySlot) || (haveNext && nextSlot >= keySlot)) return;
    const int status = av_seek_frame(input, stream, time, AVSEEK_FLAG_BACKWARD);
    forget();
    if (status < 0) return restart();
    decodeNext();
    if (!haveNext || nextSlot > keySlot) restart();
}

FileReader::FileReader(const std::string &path, std::optional<Matrix> matrix, std::optional<Rate> outputRate)
        : state_(std::make_unique<State>()) {
    State &s = *state_;
    s.path = path;
    s.input.p = av::openInput(path);
    s.stream = av_find_best_stream(s.input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (s.stream < 0) throw Error("cannot read " + path + ": it holds no video stream");
    for (unsigned i = 0; i < s.input->nb_streams; ++i)
        if (static_cast<int>(i) != s.stream) s.input->streams[i]->discard = AVDISCARD_ALL;
    AVStream *stream = s.input->streams[s.stream];
    const AVCodecParameters *parameters = stream->codecpar;
    info_.width = parameters->width;
    info_.height = parameters->height;
    // A picture the decoders refused to allocate leaves the size unknown:
    // the limit says why.
    if (int32_t width = 0, height = 0; info_.width < 1 && av::refusedSize(width, height))
        checkPixelLimit(width, height, path);
    if (info_.width < 1 || info_.height < 1)
        throw Error("cannot read " + path + ": its video stream has no picture size");
    checkExtent(info_.width, info_.height, path);
    checkPixelLimit(info_.width, info_.height, path);
    s.decoder.p = av::openDecoder(s.input, s.stream, path);
    info_.codec = s.decoder->codec->name;

    AVRational rate = av_guess_frame_rate(s.input, stream, nullptr);
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
    av_reduce(&rate.num, &rate.den, rate.num, rate.den, 1 << 30);
    info_.ownRate = Rate{rate.num, rate.den};
    info_.rate = outputRate.value_or(info_.ownRate);

    const auto format = static_cast<AVPixelFormat>(parameters->format);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
    info_.bits = desc ? desc->comp[0].depth : 8;
    info_.chroma = chromaOf(desc, parameters->chroma_location);
    info_.fullRange = parameters->color_range == AVCOL_RANGE_JPEG || fullRangeFormat(format);
    info_.matrixTagged = matrixTagged(parameters->color_space);
    info_.matrix = matrix.value_or(matrixOf(parameters->color_space, info_.height));
    s.matrix = info_.matrix;
    if (info_.bits > 8) notice_ = path + ": " + std::to_string(info_.bits) + "-bit samples are rounded to 8 bits";
    readPresentation(stream, info_);
    if (info_.hdr)
        notice_ += std::string(notice_.empty() ? path + ": " : "; ") +
                   "its HDR colour tags (BT.2020, PQ or HLG) are kept with its samples, but the operators' colour "
                   "rules assume SDR";

    for (unsigned i = 0; i < s.input->nb_streams; ++i)
        if (s.input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            info_.hasAudio = true;
            info_.audioStreams.push_back(static_cast<int>(i));
        }
    s.timing = scanTimes(path, s.stream, rate);
    if (s.timing.packets == 0) throw Error("cannot read " + path + ": its video stream holds no frame");
    s.timing.rate = info_.rate;
    info_.frames = s.timing.frames();
    // A file whose header announces a longer time than its frames fill
    // ends early (a download or copy cut short): said, not passed over.
    // The video stream's own duration, else the file's where no audio
    // track may be the longer.
    double seconds = 0;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    else if (!info_.hasAudio && s.input->duration != AV_NOPTS_VALUE && s.input->duration > 0)
        seconds = static_cast<double>(s.input->duration) / AV_TIME_BASE;
    if (seconds > 0) {
        const auto announced = static_cast<int64_t>(std::llround(seconds * info_.rate.value()));
        if (announced > info_.frames + 1)
            shortfall_ = path + ": it ends early: " + std::to_string(info_.frames) + " of the " +
                         std::to_string(announced) + " frames its header announces";
    }
    if (s.timing.timed) info_.start = static_cast<double>(s.timing.start) * av_q2d(s.timing.base);
    else if (stream->start_time != AV_NOPTS_VALUE)
        info_.start = static_cast<double>(stream->start_time) * av_q2d(stream->time_base);
}

FileReader::~FileReader() = default;

bool FileReader::readSamples(std::vector<uint8_t> &samples) {
    State &s = *state_;
    const auto fail = [&](int status) -> bool {
        throw Error("cannot read " + s.path + ": frame " + std::to_string(position_) + ": " + errorText(status));
    };
    if (position_ >= info_.frames) return false;
    const AVFrame *decoded = s.frameAt(position_);
    lastDamaged_ = false;
    if ((decoded->decode_error_flags != 0 || (decoded->flags & AV_FRAME_FLAG_CORRUPT)) &&
        s.currentSlot != s.reportedSlot) {
        s.reportedSlot = s.currentSlot;
        lastDamaged_ = true;
        ++damaged_;
    }
    if (decoded->width != info_.width || decoded->height != info_.height)
        throw Error("cannot read " + s.path + ": frame " + std::to_string(position_) + " is " +
                    std::to_string(decoded->width) + "x" + std::to_string(decoded->height) + ", the stream began at " +
                    std::to_string(info_.width) + "x" + std::to_string(info_.height));
    auto format = static_cast<AVPixelFormat>(decoded->format);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
    SampleHeader header{};
    header.fullRange = decoded->color_range == AVCOL_RANGE_JPEG || fullRangeFormat(format);
    Chroma chroma{};
    header.y4m = y4mLayout(desc, header.fullRange, chroma);
    header.chroma = static_cast<int32_t>(chroma);
    const uint8_t *const *data = decoded->data;
    const int *linesize = decoded->linesize;
    if (!directFormat(desc)) {
        // Everything else through libswscale: R'G'B' and paletted formats to
        // RGBA, taken through our own matrix in unpack() like a PNG; other
        // layouts of luma and colour differences (semi-planar, packed) to
        // planar 4:4:4 at their own range.
        const bool rgb = desc && (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
        const AVPixelFormat target = rgb ? AV_PIX_FMT_RGBA : AV_PIX_FMT_YUVA444P;
        s.scaler.p =
            sws_getCachedContext(s.scaler.p, info_.width, info_.height, format, info_.width, info_.height, target,
                                 SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
        if (!s.scaler.p)
            throw Error("cannot read " + s.path + ": frames in " + (desc ? desc->name : "an unknown format") +
                        " cannot be converted");
        if (!rgb) {
            const int *coefficients = sws_getCoefficients(s.matrix == Matrix::Bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
            sws_setColorspaceDetails(s.scaler.p, coefficients, header.fullRange, coefficients, header.fullRange, 0,
                                     1 << 16, 1 << 16);
        }
        AVFrame *converted = s.converted;
        av_frame_unref(converted);
        converted->format = target;
        converted->width = info_.width;
        converted->height = info_.height;
        if (av_frame_get_buffer(converted, 0) < 0) throw std::bad_alloc();
        const int rows = sws_scale(s.scaler.p, decoded->data, decoded->linesize, 0, info_.height, converted->data,
                                   converted->linesize);
        if (rows != info_.height) return fail(rows < 0 ? rows : AVERROR_BUG);
        format = target;
        data = converted->data;
        linesize = converted->linesize;
    }
    header.format = format;
    const int size = av_image_get_buffer_size(format, info_.width, info_.height, 1);
    if (size < 0)
        throw Error("cannot read " + s.path + ": frame " + std::to_string(position_) + ": " + errorText(size));
    samples.resize(sizeof header + static_cast<size_t>(size));
    std::memcpy(samples.data(), &header, sizeof header);
    const int copied = av_image_copy_to_buffer(samples.data() + sizeof header, size, data, linesize, format,
                                               info_.width, info_.height, 1);
    if (copied < 0) return fail(copied);
    ++position_;
    return true;
}

namespace {

// The YUV4MPEG2 frame layout of samples kept in that layout.
Y4mHeader y4mLayoutOf(const SampleHeader &header, const VideoInfo &info) {
    Y4mHeader layout;
    layout.width = info.width;
    layout.height = info.height;
    layout.chroma = static_cast<Chroma>(header.chroma);
    return layout;
}

} // namespace

void FileReader::unpack(const std::vector<uint8_t> &samples, uint32_t *pixels) const {
    SampleHeader header{};
    std::memcpy(&header, samples.data(), sizeof header);
    if (header.y4m) return Y4mReader::decode(y4mLayoutOf(header, info_), samples.data() + sizeof header, pixels);
    Frame frame;
    unpack(samples, frame);
    std::memcpy(pixels, frame.pixels.data(), frame.pixels.size() * sizeof(uint32_t));
}

void FileReader::unpack(const std::vector<uint8_t> &samples, Frame &frame) const {
    SampleHeader header{};
    std::memcpy(&header, samples.data(), sizeof header);
    const uint8_t *bytes = samples.data() + sizeof header;
    const int32_t w = info_.width, h = info_.height;
    if (header.y4m) return Y4mReader::decode(y4mLayoutOf(header, info_), bytes, frame);
    frame.width = w;
    frame.height = h;
    frame.pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    const auto format = static_cast<AVPixelFormat>(header.format);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
    Planes planes;
    uint8_t *data[4] = {};
    // Cannot fail: the same format and size made these bytes in readSamples().
    av_image_fill_arrays(data, planes.linesize, bytes, format, w, h, 1);
    for (int i = 0; i < 4; ++i) planes.data[i] = data[i];
    if (format == AV_PIX_FMT_RGBA) {
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t *row = planes.data[0] + static_cast<ptrdiff_t>(y) * planes.linesize[0];
            for (int32_t x = 0; x < w; ++x)
                frame.at(x, y) =
                    rgbToPacked(state_->matrix, Rgba{row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]});
        }
    } else if (desc->comp[0].depth > 8) {
        unpackPlanes<uint16_t>(planes, desc, header.fullRange, frame);
    } else {
        unpackPlanes<uint8_t>(planes, desc, header.fullRange, frame);
    }
}

void FileReader::skipTo(int64_t index) {
    if (index <= position_) return;
    state_->seekBefore(index);
    position_ = index;
}

bool FileReader::read(Frame &frame) {
    if (!readSamples(samples_)) return false;
    unpack(samples_, frame);
    return true;
}

Matrix videoMatrix(const std::string &path) {
    Owned<AVFormatContext> input(av::openInput(path));
    const int stream = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) throw Error("cannot read " + path + ": it holds no video stream");
    const AVCodecParameters *parameters = input->streams[stream]->codecpar;
    return matrixOf(parameters->color_space, parameters->height);
}

struct FileAudio::State {
    std::string path;
    Owned<AVFormatContext> input;
    Owned<AVCodecContext> decoder;
    Owned<SwrContext> resampler;
    Owned<AVPacket> packet{newPacket()};
    Owned<AVFrame> frame{newFrame()};
    int stream = -1, channels = 2;
    bool draining = false, ended = false;
    // The time of the first sample: the first frame's, else the stream's start.
    double first = 0;
    bool timed = false;
    // Converted samples not yet read: pending[at ..].
    std::vector<float> pending;
    size_t at = 0;

    // The samples of `samples` (nullptr: what the resampler holds back)
    // into pending, which is empty.
    void convert(const AVFrame *samples) {
        pending.clear();
        at = 0;
        const int room = swr_get_out_samples(resampler, samples ? samples->nb_samples : 0);
        if (room <= 0) return;
        pending.resize(static_cast<size_t>(room) * static_cast<size_t>(channels));
        uint8_t *out = reinterpret_cast<uint8_t *>(pending.data());
        const int made =
            swr_convert(resampler, &out, room, samples ? const_cast<const uint8_t **>(samples->extended_data) : nullptr,
                        samples ? samples->nb_samples : 0);
        if (made < 0) throw Error("cannot read " + path + ": cannot convert its audio: " + errorText(made));
        pending.resize(static_cast<size_t>(made) * static_cast<size_t>(channels));
    }
};

FileAudio::FileAudio(std::unique_ptr<State> state) : state_(std::move(state)) {}
FileAudio::~FileAudio() = default;

std::unique_ptr<FileAudio> FileAudio::open(const std::string &path, int32_t rate, int32_t channels, int stream) {
    auto s = std::make_unique<State>();
    s->path = path;
    s->channels = channels;
    s->input.p = av::openInput(path);
    s->stream = stream >= 0 ? stream : av_find_best_stream(s->input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (s->stream < 0) return nullptr;
    for (unsigned i = 0; i < s->input->nb_streams; ++i)
        if (static_cast<int>(i) != s->stream) s->input->streams[i]->discard = AVDISCARD_ALL;
    s->decoder.p = av::openDecoder(s->input, s->stream, path);
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    AVChannelLayout inputLayout = s->decoder->ch_layout;
    if (inputLayout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&inputLayout, s->decoder->ch_layout.nb_channels);
    int status = swr_alloc_set_opts2(&s->resampler.p, &layout, AV_SAMPLE_FMT_FLT, rate, &inputLayout,
                                     s->decoder->sample_fmt, s->decoder->sample_rate, 0, nullptr);
    if (status >= 0) status = swr_init(s->resampler);
    if (status < 0) throw Error("cannot read " + path + ": cannot convert its audio: " + errorText(status));
    const AVStream *in = s->input->streams[s->stream];
    if (in->start_time != AV_NOPTS_VALUE) s->first = static_cast<double>(in->start_time) * av_q2d(in->time_base);
    return std::unique_ptr<FileAudio>(new FileAudio(std::move(s)));
}

int64_t FileAudio::read(float *out, int64_t count) {
    State &s = *state_;
    const auto channels = static_cast<size_t>(s.channels);
    int64_t done = 0;
    while (done < count) {
        if (s.at < s.pending.size()) {
            const size_t take = std::min((s.pending.size() - s.at) / channels, static_cast<size_t>(count - done));
            std::copy_n(s.pending.data() + s.at, take * channels, out + static_cast<size_t>(done) * channels);
            s.at += take * channels;
            done += static_cast<int64_t>(take);
            continue;
        }
        if (s.ended) break;
        checkProgramInterruption(); // a long track takes a while to decode
        const int status = av::receiveFrame(s.input, s.stream, s.decoder, s.packet, s.frame, s.draining);
        if (status == 0) {
            const int64_t time = s.frame->best_effort_timestamp;
            if (!s.timed && time != AV_NOPTS_VALUE)
                s.first = static_cast<double>(time) * av_q2d(s.input->streams[s.stream]->time_base);
            s.timed = true;
            s.convert(s.frame);
            av_frame_unref(s.frame);
        } else if (status == AVERROR_EOF) {
            s.convert(nullptr);
            s.ended = true;
        } else {
            throw Error("cannot read " + s.path + ": its audio: " + errorText(status));
        }
    }
    return done;
}

double FileAudio::start() const { return state_->first; }

std::optional<AudioTrack> decodeAudio(const std::string &path, int32_t rate, int32_t channels, int stream, double from,
                                      double to) {
    const std::unique_ptr<FileAudio> reader = FileAudio::open(path, rate, channels, stream);
    if (!reader) return std::nullopt;
    AudioTrack track;
    track.rate = rate;
    track.channels = channels;
    for (;;) {
        const size_t at = track.samples.size();
        track.samples.resize(at + static_cast<size_t>(rate) * static_cast<size_t>(channels));
        const int64_t got = reader->read(track.samples.data() + at, rate);
        track.samples.resize(at + static_cast<size_t>(got) * static_cast<size_t>(channels));
        if (got < rate) break;
    }
    // The window: silence for the time before the first sample, the rest cut.
    const double first = reader->start();
    const int64_t skip = std::llround((from - first) * rate);
    if (skip > 0) {
        const size_t drop = std::min(track.samples.size(), static_cast<size_t>(skip) * channels);
        track.samples.erase(track.samples.begin(), track.samples.begin() + static_cast<ptrdiff_t>(drop));
    } else if (skip < 0) {
        track.samples.insert(track.samples.begin(), static_cast<size_t>(-skip) * channels, 0.0f);
    }
    if (to >= 0) {
        const auto keep = static_cast<size_t>(std::max<int64_t>(0, std::llround((to - from) * rate))) * channels;
        if (track.samples.size() > keep) track.samples.resize(keep);
    }
    return track;
}

} // namespace opkit
