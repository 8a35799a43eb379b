#!/usr/bin/python3
"""The GStreamer elements inside real GStreamer, against ophost.

Frames go into the elements as GStreamer lays them out (strides and all)
and come out of an appsink; ophost renders the same samples from YUV4MPEG2
files. Both sides are compared in the stream's own form (4:2:0 for I420 and
NV12, 4:2:2, 4:4:4, AYUV as 4:4:4 with alpha, grey), which both reach with
opkit's conversions, so the bytes must be equal.

Run by ctest, one test class a test; the environment names the build:
OPHOST (the binary), OPS_DIR (the operator libraries), GST_PLUGIN_DIR (the
plug-in's folder in the build), BUILD_DIR and GST_INSTALL_DIR (for the
installation test).
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRATCH = tempfile.mkdtemp(prefix="gst-elements-")
# A registry of this run's own, so that nothing is remembered across runs
# and no two test processes share one.
os.environ["GST_REGISTRY"] = os.path.join(SCRATCH, "registry.bin")
os.environ["GST_PLUGIN_PATH"] = os.environ["GST_PLUGIN_DIR"]

import gi  # noqa: E402

gi.require_version("Gst", "1.0")
gi.require_version("GstVideo", "1.0")
gi.require_version("GstController", "1.0")
from gi.repository import Gst, GstController, GstVideo  # noqa: E402

Gst.init(None)

OPHOST = os.environ["OPHOST"]
OPS_DIR = os.environ["OPS_DIR"]
RUN = 65536  # the run a progress value places a frame in
RATE = 25

FILTERS = ["Tint", "Border", "Solarize", "Masonry", "Twinkle", "Smear"]
TRANSITIONS = ["Squeeze", "Twofold", "Cascade", "Furl", "Seesaw", "Gyrate", "Wave", "Sever"]

# Two settings of each filter: ophost's --set values and the element's
# properties (GStreamer's names, entries by nick).
FILTER_SETTINGS = {
    "Tint": [({"angle": "120"}, {"angle": 120}), ({"mode": "animated"}, {"mode": "animated", "progress": 0.3})],
    "Border": [({}, {}), ({"direction": "bottom-left", "intensity": "90", "width": "40", "profile": "cosine"},
                          {"direction": "bottom-left", "intensity": 90, "width": 40, "profile": "cosine"})],
    "Solarize": [({}, {}), ({}, {"reduced": True})],
    "Masonry": [({}, {}), ({"tilesAcross": "5", "tilesDown": "3"}, {"tiles-across": 5, "tiles-down": 3})],
    "Twinkle": [({}, {}), ({"brightnessThreshold": "40"}, {"brightness-threshold": 40})],
    "Smear": [({}, {}), ({"smearAngle": "200", "smearLength": "33"}, {"smear-angle": 200, "smear-length": 33})],
}
TRANSITION_SETTINGS = {
    "Squeeze": ({"squeezeDirection": "vertical"}, {"squeeze-direction": "vertical"}),
    "Cascade": ({"cascadeMode": "fall"}, {"cascade-mode": "fall"}),
    "Furl": ({"coilSize": "large"}, {"coil-size": "large"}),
}

# The YUV4MPEG2 colourspace of each GStreamer format.
Y4M_CHROMA = {"I420": "420jpeg", "NV12": "420jpeg", "Y42B": "422", "Y444": "444", "AYUV": "444alpha",
              "GRAY8": "mono"}


def path(name):
    return os.path.join(SCRATCH, name)


def caps_text(fmt, width, height, full_range=False, rate=RATE):
    """Caps of studio range (GStreamer's grey is full range unless told),
    or full range."""
    colorimetry = ("1:4:0:0" if full_range else "2:4:0:0") if fmt != "GRAY8" else ("1:0:0:0" if full_range else
                                                                                 "2:0:0:0")
    return (f"video/x-raw,format={fmt},width={width},height={height},framerate={rate}/1,"
            f"pixel-aspect-ratio=1/1,interlace-mode=progressive,colorimetry=(string){colorimetry}")


def info_of(fmt, width, height):
    return GstVideo.VideoInfo.new_from_caps(Gst.Caps.from_string(caps_text(fmt, width, height)))


def planes_of(data, fmt, width, height):
    """A GStreamer frame's bytes as YUV4MPEG2 planes (Y, Cb, Cr, alpha)."""
    info = info_of(fmt, width, height)
    stride, offset = info.stride, info.offset

    def rows(plane, row_bytes, count, step=1, start=0):
        out = bytearray()
        for y in range(count):
            at = offset[plane] + y * stride[plane] + start
            out += data[at:at + row_bytes * step:step] if step > 1 else data[at:at + row_bytes]
        return bytes(out)

    cw, ch = (width + 1) // 2, (height + 1) // 2
    if fmt == "GRAY8":
        return rows(0, width, height)
    if fmt == "I420":
        return rows(0, width, height) + rows(1, cw, ch) + rows(2, cw, ch)
    if fmt == "Y42B":
        return rows(0, width, height) + rows(1, cw, height) + rows(2, cw, height)
    if fmt == "Y444":
        return rows(0, width, height) + rows(1, width, height) + rows(2, width, height)
    if fmt == "NV12":
        return rows(0, width, height) + rows(1, cw, ch, 2, 0) + rows(1, cw, ch, 2, 1)
    if fmt == "AYUV":
        return rows(0, width, height, 4, 1) + rows(0, width, height, 4, 2) + rows(0, width, height, 4, 3) + \
            rows(0, width, height, 4, 0)
    raise ValueError(fmt)


def write_y4m(name, frames, fmt, width, height):
    with open(path(name), "wb") as out:
        out.write(f"YUV4MPEG2 W{width} H{height} F{RATE}:1 Ip A1:1 C{Y4M_CHROMA[fmt]}\n".encode())
        for frame in frames:
            out.write(b"FRAME\n" + planes_of(frame, fmt, width, height))
    return path(name)


def read_y4m(file):
    with open(file, "rb") as f:
        return f.read().split(b"FRAME\n")[1:]


def ophost(op, inputs, sets=(), extra=(), chroma=None):
    """ophost's render as a list of frames' planes."""
    out = path(f"ophost-{op}.y4m")
    argv = [OPHOST, "render", op, "--ops", OPS_DIR]
    for i, file in enumerate(inputs):
        argv += [f"--in{i}", file]
    for name, value in dict(sets).items():
        argv += ["--set", f"{name}={value}"]
    argv += list(extra) + ["-o", out]
    if chroma:
        argv += ["--chroma", chroma]
    subprocess.run(argv, check=True, capture_output=True)
    return read_y4m(out)


class PipelineError(Exception):
    pass


# The mark run_pipeline(mark=True) puts on each buffer of appsrc srcN: a
# reference timestamp of N under these caps, which a buffer's copies keep.
SOURCE_MARK = Gst.Caps.from_string("timestamp/x-ops-source")


def source_mark(buffer):
    """The source a buffer is (a copy of), by its mark; None unmarked."""
    meta = buffer.get_reference_timestamp_meta(SOURCE_MARK)
    return meta.timestamp if meta else None


def run_pipeline(description, sources, setup=None, probe=None, full_range=False, caps=None, mark=False):
    """Runs `description` with appsrc elements src0, src1, ... fed the
    (format, width, height, frames[, rate]) of `sources` (a caps string in
    place of the format: those caps) and an appsink named out; returns the
    frames out, as bytes. `setup(pipeline)` runs before it plays;
    `probe(element, buffer)` sees each buffer leaving the element named el;
    `caps`, a list, takes the caps of each frame out; `mark` marks each
    buffer in with its source (source_mark)."""
    pipeline = Gst.parse_launch(description)
    for i, (fmt, width, height, frames, *rest) in enumerate(sources):
        rate = rest[0] if rest else RATE
        src = pipeline.get_by_name(f"src{i}")
        src.set_property("caps", Gst.Caps.from_string(fmt if fmt.startswith("video/") else
                                                      caps_text(fmt, width, height, full_range, rate)))
        src.set_property("format", Gst.Format.TIME)
        for n, frame in enumerate(frames):
            buffer = Gst.Buffer.new_wrapped(bytes(frame))
            buffer.pts = n * Gst.SECOND // rate
            buffer.duration = Gst.SECOND // rate
            if mark:
                buffer.add_reference_timestamp_meta(SOURCE_MARK, i, Gst.CLOCK_TIME_NONE)
            src.emit("push-buffer", buffer)
        src.emit("end-of-stream")
    got = []
    sink = pipeline.get_by_name("out")
    sink.set_property("emit-signals", True)
    sink.set_property("sync", False)

    def take(appsink):
        sample = appsink.emit("pull-sample")
        if caps is not None:
            caps.append(sample.get_caps().to_string())
        buffer = sample.get_buffer()
        ok, mapped = buffer.map(Gst.MapFlags.READ)
        got.append(bytes(mapped.data))
        buffer.unmap(mapped)
        return Gst.FlowReturn.OK

    sink.connect("new-sample", take)
    if probe:
        element = pipeline.get_by_name("el")
        element.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER,
                                                lambda pad, info: (probe(element, info.get_buffer()),
                                                                   Gst.PadProbeReturn.OK)[1])
    if setup:
        setup(pipeline)
    pipeline.set_state(Gst.State.PLAYING)
    message = pipeline.get_bus().timed_pop_filtered(120 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    if message is None:
        raise PipelineError("no end of stream within 120 s")
    if message.type == Gst.MessageType.ERROR:
        error, debug = message.parse_error()
        raise PipelineError(error.message)
    return got


def test_frames(pattern, count, fmt, width, height, extra=""):
    """videotestsrc's frames in `fmt`, as GStreamer lays them out."""
    return run_pipeline(f"videotestsrc pattern={pattern} num-buffers={count} {extra} ! "
                        f"{caps_text(fmt, width, height)} ! appsink name=out", [])


def first_difference(got, want):
    """None when the frames are equal, else where they first differ (a
    failure message, not the frames' bytes)."""
    if len(got) != len(want):
        return f"{len(got)} frames, not {len(want)}"
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            if len(g) != len(w):
                return f"frame {i}: {len(g)} bytes, not {len(w)}"
            at = next(n for n in range(len(g)) if g[n] != w[n])
            count = sum(1 for a, b in zip(g, w) if a != b)
            return f"frame {i}: {count} of {len(g)} bytes differ, the first at {at} ({g[at]}, not {w[at]})"
    return None


class FramesCase(unittest.TestCase):
    def assertFrames(self, got, want, fmt, width, height, what=""):
        """The element's frames `got` (GStreamer's layout) against ophost's
        planes `want`."""
        difference = first_difference([planes_of(g, fmt, width, height) for g in got], want)
        self.assertIsNone(difference, what)


def properties(values):
    return " ".join(f"{name}={str(value).lower() if isinstance(value, bool) else value}"
                    for name, value in values.items())


def gst_run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=120, **kwargs)


def gst_launch_failing(description):
    """gst-launch-1.0 of a pipeline that fails while it prerolls. GStreamer
    1.22's gst-launch-1.0 now and then never handles such an error and
    hangs (main thread polling the bus, the source's task paused): seen 4
    times in about 45 runs of `filesrc ! image/png ! pngdec ! fakesink`,
    none of our elements in it, on a loaded machine. So a run that has not
    ended within 30 s is run again, three times at most."""
    for attempt in range(3):
        try:
            return subprocess.run(["gst-launch-1.0", "-q"] + description.split(), capture_output=True, text=True,
                                  timeout=30)
        except subprocess.TimeoutExpired:
            if attempt == 2:
                raise


class Filters(FramesCase):
    """Each filter with two settings in I420 and AYUV (and grey where it
    takes it) at an even and an odd size: the frames equal ophost's."""

    def test_each_filter_with_two_settings_equals_ophost(self):
        for width, height in [(160, 120), (91, 37)]:
            for fmt in ["I420", "AYUV", "GRAY8"]:
                frames = test_frames("snow", 1, fmt, width, height)
                y4m = write_y4m(f"in-{fmt}-{width}.y4m", frames, fmt, width, height)
                for op in FILTERS:
                    if fmt == "GRAY8" and op == "Solarize":
                        continue
                    for sets, props in FILTER_SETTINGS[op]:
                        with self.subTest(op=op, fmt=fmt, size=(width, height), props=props):
                            extra = []
                            if "progress" in props:
                                extra = ["--position", str(math.floor(props["progress"] * RUN + 0.5)), "--length",
                                         str(RUN)]
                            if props.get("reduced"):
                                extra.append("--reduced")
                            want = ophost(op, [y4m], sets, extra)
                            got = run_pipeline(f"appsrc name=src0 ! op{op.lower()} {properties(props)} ! "
                                               "appsink name=out", [(fmt, width, height, frames)])
                            self.assertFrames(got, want, fmt, width, height)

    def test_every_format_equals_ophost(self):
        width, height = 67, 33
        for fmt in ["Y42B", "Y444", "NV12"]:
            frames = test_frames("ball", 1, fmt, width, height)
            y4m = write_y4m(f"in-{fmt}.y4m", frames, fmt, width, height)
            for op in ["Tint", "Solarize", "Smear"]:
                with self.subTest(op=op, fmt=fmt):
                    got = run_pipeline(f"appsrc name=src0 ! op{op.lower()} ! appsink name=out",
                                       [(fmt, width, height, frames)])
                    self.assertFrames(got, ophost(op, [y4m]), fmt, width, height)

    def test_full_range_frames_come_back_within_one_where_the_operator_changes_nothing(self):
        width, height = 64, 48
        for fmt in ["I420", "GRAY8"]:
            with self.subTest(fmt=fmt):
                # Every luma value, and neutral colour differences: Tint
                # leaves grey alone, so only the range conversions act.
                info = info_of(fmt, width, height)
                frame = bytearray(info.size)
                for y in range(height):
                    for x in range(width):
                        frame[info.offset[0] + y * info.stride[0] + x] = (y * width + x) % 256
                for plane in range(1, info.finfo.n_planes):
                    frame[info.offset[plane]:info.offset[plane] + info.stride[plane] * ((height + 1) // 2)] = \
                        bytes([128]) * (info.stride[plane] * ((height + 1) // 2))
                frames = [bytes(frame)]
                pipeline = "appsrc name=src0 ! optint ! appsink name=out"
                got = run_pipeline(pipeline, [(fmt, width, height, frames)], full_range=True)
                before, after = planes_of(frames[0], fmt, width, height), planes_of(got[0], fmt, width, height)
                self.assertLessEqual(max(abs(a - b) for a, b in zip(before, after)), 1)
                self.assertEqual((min(after[:width * height]), max(after[:width * height])), (0, 255))
                # Studio range would have held luma to 16..235.
                self.assertNotEqual(before, after)

    def test_an_area_and_a_reduced_scale_reach_the_operator(self):
        width, height = 160, 120
        frames = test_frames("smpte", 1, "I420", width, height)
        y4m = write_y4m("area.y4m", frames, "I420", width, height)
        got = run_pipeline("appsrc name=src0 ! opborder area-x=10 area-y=20 area-width=100 area-height=60 "
                           "! appsink name=out", [("I420", width, height, frames)])
        want = ophost("Border", [y4m], extra=["--area", "10,20,100,60"])
        self.assertFrames(got, want, "I420", width, height)
        self.assertIsNotNone(first_difference(want, ophost("Border", [y4m])))
        frames = test_frames("snow", 1, "I420", width, height)
        y4m = write_y4m("scale.y4m", frames, "I420", width, height)
        got = run_pipeline("appsrc name=src0 ! opsmear smear-length=60 reduced=true scale-multiplier=1 "
                           "scale-divisor=4 ! appsink name=out", [("I420", width, height, frames)])
        want = ophost("Smear", [y4m], {"smearLength": "60"}, ["--reduced", "--scale", "1/4"])
        self.assertFrames(got, want, "I420", width, height)
        self.assertIsNotNone(first_difference(want, ophost("Smear", [y4m], {"smearLength": "60"})))


# GStreamer's four-byte R'G'B' formats: the offsets of red, green, blue and
# alpha in a pixel (None: no alpha).
RGB_ORDERS = {"RGBA": (0, 1, 2, 3), "BGRA": (2, 1, 0, 3), "ARGB": (1, 2, 3, 0), "ABGR": (3, 2, 1, 0),
              "RGBx": (0, 1, 2, None), "BGRx": (2, 1, 0, None), "xRGB": (1, 2, 3, None), "xBGR": (3, 2, 1, None)}


def rgb_caps(fmt, width, height, colorimetry):
    return (f"video/x-raw,format={fmt},width={width},height={height},framerate={RATE}/1,pixel-aspect-ratio=1/1,"
            f"interlace-mode=progressive,colorimetry=(string){colorimetry}")


def studio_to_full(v):
    return min(255, max(0, math.floor((v - 16) * 255 / 219 + 0.5)))


def full_to_studio(v):
    return 16 + (v * 219 + 127) // 255


def random_frame(seed, size):
    state = seed
    out = bytearray(size)
    for i in range(size):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out[i] = state >> 16 & 0xFF
    return bytes(out)


def ophost_rgb(op, frames, fmt, width, height, full_range, matrix, sets=(), extra=()):
    """ophost's render of R'G'B' frames (one a source) through PNG files and
    `--matrix`, the conversion to and from its R'G'B'A done by hand:
    reordered, studio range taken to full range and back, no alpha an
    opaque key and 255 in the unused byte."""
    red, green, blue, alpha = RGB_ORDERS[fmt]
    into = (lambda v: v) if full_range else studio_to_full
    back = (lambda v: v) if full_range else full_to_studio
    inputs = []
    for i, frame in enumerate(frames):
        rgba = bytearray()
        for at in range(0, len(frame), 4):
            pixel = frame[at:at + 4]
            rgba += bytes([into(pixel[red]), into(pixel[green]), into(pixel[blue]),
                           255 if alpha is None else pixel[alpha]])
        png = run_pipeline("appsrc name=src0 ! pngenc ! appsink name=out",
                           [(rgb_caps("RGBA", width, height, "sRGB"), width, height, [bytes(rgba)])])[0]
        with open(path(f"rgb-in{i}.png"), "wb") as f:
            f.write(png)
        inputs.append(path(f"rgb-in{i}.png"))
    out = path(f"ophost-{op}.png")
    argv = [OPHOST, "render", op, "--ops", OPS_DIR, "--matrix", matrix, "-o", out]
    for i, file in enumerate(inputs):
        argv += [f"--in{i}", file]
    for name, value in dict(sets).items():
        argv += ["--set", f"{name}={value}"]
    subprocess.run(argv + list(extra), check=True, capture_output=True)
    rgba = run_pipeline(f"filesrc location={out} ! pngdec ! videoconvert ! video/x-raw,format=RGBA ! "
                        "appsink name=out", [])[0]
    want = bytearray(len(rgba))
    unused = 6 - red - green - blue
    for at in range(0, len(rgba), 4):
        want[at + red], want[at + green], want[at + blue] = back(rgba[at]), back(rgba[at + 1]), back(rgba[at + 2])
        want[at + (unused if alpha is None else alpha)] = 255 if alpha is None else rgba[at + 3]
    return bytes(want)


class RgbStreams(unittest.TestCase):
    """R'G'B' frames in every four-byte order go into the operators' layout
    through the matrix the caps' primaries choose (BT.601's: BT.601; sRGB's
    and BT.709's: BT.709) and the caps' range, and back: the bytes equal
    ophost's render of the same pixels through --matrix, the reordering and
    the range done by hand."""

    CASES = [  # format, colorimetry, ophost's matrix, full range
        ("RGBA", "sRGB", "709", True), ("BGRx", "1:1:16:4", "601", True), ("ARGB", "bt709", "709", False),
        ("xBGR", "bt601", "601", False), ("ABGR", "sRGB", "709", True), ("RGBx", "bt709", "709", False),
        ("BGRA", "bt601", "601", False), ("xRGB", "1:1:16:4", "601", True),
    ]

    def test_filters_and_a_transition_in_every_rgb_order_equal_ophost_through_the_matrix(self):
        width, height = 67, 33
        for n, (fmt, colorimetry, matrix, full_range) in enumerate(self.CASES):
            a, b = random_frame(2 * n + 1, 4 * width * height), random_frame(2 * n + 2, 4 * width * height)
            caps = rgb_caps(fmt, width, height, colorimetry)
            for op, sets, props, frames in [("Tint", {"angle": "120"}, "angle=120", [a]), ("Solarize", {}, "", [a]),
                                            ("Squeeze", {}, "progress=0.5", [a, b])]:
                with self.subTest(fmt=fmt, colorimetry=colorimetry, op=op):
                    if len(frames) == 1:
                        description = f"appsrc name=src0 ! op{op.lower()} {props} ! appsink name=out"
                        extra = ()
                    else:
                        description = (f"op{op.lower()} name=mix {props} ! appsink name=out "
                                       "appsrc name=src0 ! mix.sink_0 appsrc name=src1 ! mix.sink_1")
                        extra = ("--position", str(RUN // 2), "--length", str(RUN))
                    got = run_pipeline(description, [(caps, width, height, [frame]) for frame in frames])
                    want = ophost_rgb(op, frames, fmt, width, height, full_range, matrix, sets, extra)
                    self.assertIsNone(first_difference(got, [want]))
                    if op == "Tint":
                        # The other matrix gives other bytes: the choice is seen.
                        other = ophost_rgb(op, frames, fmt, width, height, full_range,
                                           "601" if matrix == "709" else "709", sets, extra)
                        self.assertIsNotNone(first_difference(got, [other]))


class Transitions(FramesCase):
    """Each transition at progress 0, 0.5 and 1, and over a two-second run
    placed by duration: the frames equal ophost's."""

    def test_each_transition_at_three_progress_values_equals_ophost(self):
        width, height = 96, 54
        for fmt in ["I420", "AYUV"]:
            a = test_frames("snow", 1, fmt, width, height)
            b = test_frames("ball", 1, fmt, width, height)
            ya, yb = write_y4m(f"a-{fmt}.y4m", a, fmt, width, height), write_y4m(f"b-{fmt}.y4m", b, fmt, width, height)
            for op in TRANSITIONS:
                sets, props = TRANSITION_SETTINGS.get(op, ({}, {}))
                for progress in [0.0, 0.5, 1.0]:
                    with self.subTest(op=op, fmt=fmt, progress=progress):
                        position = math.floor(progress * RUN + 0.5)
                        want = ophost(op, [ya, yb], sets, ["--position", str(position), "--length", str(RUN)])
                        got = run_pipeline(f"op{op.lower()} name=mix progress={progress} {properties(props)} ! "
                                           "appsink name=out appsrc name=src0 ! mix.sink_0 appsrc name=src1 ! mix.sink_1",
                                           [(fmt, width, height, a), (fmt, width, height, b)])
                        self.assertFrames(got, want, fmt, width, height)

    def test_a_frame_that_is_one_source_is_that_sources_buffer(self):
        # Where the operator's code gives one source pixel for pixel (the
        # registry's identity: Squeeze at both ends, without its keys;
        # Twofold at the start, keys and all) and the stream's form comes
        # back from the packed layout unchanged, the element sends that
        # input's buffer on; everywhere else it renders. Either way the
        # frames equal ophost's.
        width, height = 91, 37  # odd: Twofold's end keeps an outgoing column
        cases = [  # operator, format, progress, full range: the source passed on, or None
            ("Squeeze", "I420", 0.0, False, 0), ("Squeeze", "Y444", 1.0, False, 1),
            ("Squeeze", "NV12", 1.0, False, 1), ("Squeeze", "AYUV", 0.0, False, None),
            ("Squeeze", "I420", 0.0, True, None), ("Squeeze", "I420", 0.5, False, None),
            ("Twofold", "AYUV", 0.0, False, 0), ("Twofold", "Y42B", 0.0, False, 0),
            ("Twofold", "I420", 1.0, False, None), ("Gyrate", "I420", 0.0, False, None),
        ]
        for op, fmt, progress, full_range, passed in cases:
            with self.subTest(op=op, fmt=fmt, progress=progress, full_range=full_range):
                a = test_frames("snow", 1, fmt, width, height)
                b = test_frames("ball", 1, fmt, width, height)
                marks = []
                got = run_pipeline(f"op{op.lower()} name=el progress={progress} ! appsink name=out "
                                   "appsrc name=src0 ! el.sink_0 appsrc name=src1 ! el.sink_1",
                                   [(fmt, width, height, a), (fmt, width, height, b)], full_range=full_range,
                                   probe=lambda element, buffer: marks.append(source_mark(buffer)), mark=True)
                if not full_range:  # ophost's files are studio range
                    ya = write_y4m("pass-a.y4m", a, fmt, width, height)
                    yb = write_y4m("pass-b.y4m", b, fmt, width, height)
                    want = ophost(op, [ya, yb], extra=["--position", str(math.floor(progress * RUN + 0.5)),
                                                       "--length", str(RUN)])
                    self.assertFrames(got, want, fmt, width, height)
                self.assertEqual(marks, [passed])

    def test_a_two_second_run_by_duration_equals_ophost_frames(self):
        width, height, count = 64, 36, 2 * RATE
        a = test_frames("snow", count, "I420", width, height)
        b = test_frames("ball", count, "I420", width, height)
        ya, yb = write_y4m("run-a.y4m", a, "I420", width, height), write_y4m("run-b.y4m", b, "I420", width, height)
        for op in TRANSITIONS:
            with self.subTest(op=op):
                got = run_pipeline(f"op{op.lower()} name=mix duration={2 * Gst.SECOND} ! appsink name=out "
                                   "appsrc name=src0 ! mix.sink_0 appsrc name=src1 ! mix.sink_1",
                                   [("I420", width, height, a), ("I420", width, height, b)])
                want = ophost(op, [ya, yb], extra=["--frames", str(count)])
                self.assertEqual(len(got), count)
                self.assertFrames(got, want, "I420", width, height)

    def test_inputs_of_other_formats_sizes_and_rates_are_converted_to_the_outputs(self):
        # The output takes the larger size, the faster rate and the format
        # the aggregator picks (alpha wins); GStreamer converts and scales
        # each other input to it. Its converter's default scaler is the cubic
        # of B = C = 1/3, videoconvertscale's method=mitchell, so the same
        # conversion in a pipeline of its own gives ophost the same inputs.
        cases = [  # sink_0, sink_1: (format, width, height, rate); the output's format and size
            (("I420", 160, 120, RATE), ("Y444", 96, 54, RATE), ("I420", 160, 120)),
            (("AYUV", 64, 48, RATE), ("I420", 96, 54, 2 * RATE), ("AYUV", 96, 54)),
            (("NV12", 80, 60, 2 * RATE), ("GRAY8", 80, 60, RATE), ("NV12", 80, 60)),
        ]
        for op in ["Squeeze", "Gyrate"]:
            for first, second, (fmt, width, height) in cases:
                with self.subTest(op=op, inputs=(first, second)):
                    count = 2
                    inputs = [(f, w, h, test_frames(pattern, count * r // RATE, f, w, h), r)
                              for (f, w, h, r), pattern in [(first, "snow"), (second, "smpte")]]
                    caps = []
                    got = run_pipeline(f"op{op.lower()} name=mix progress=0.5 ! appsink name=out "
                                       "appsrc name=src0 ! mix.sink_0 appsrc name=src1 ! mix.sink_1", inputs,
                                       caps=caps)
                    rate = max(first[3], second[3])
                    self.assertEqual(len(got), count * rate // RATE)
                    info = GstVideo.VideoInfo.new_from_caps(Gst.Caps.from_string(caps[0]))
                    self.assertEqual((info.finfo.name, info.width, info.height), (fmt, width, height))
                    # Each input converted on its own, each frame repeated
                    # for the output's rate, as the aggregator repeats it.
                    sources = []
                    for i, (f, w, h, frames, r) in enumerate(inputs):
                        out_caps = caps[0].replace(f"framerate=(fraction){rate}/1", f"framerate=(fraction){r}/1")
                        if (f, w, h, r) == (fmt, width, height, rate):
                            converted = frames
                        else:
                            converted = run_pipeline(f"appsrc name=src0 ! videoconvertscale method=mitchell ! "
                                                     f"{out_caps} ! appsink name=out", [(f, w, h, frames, r)])
                        sources.append([frame for frame in converted for _ in range(rate // r)])
                    for n, pair in enumerate(zip(*sources)):
                        files = [write_y4m(f"mixed-{i}.y4m", [frame], fmt, width, height)
                                 for i, frame in enumerate(pair)]
                        want = ophost(op, files, extra=["--position", str(RUN // 2), "--length", str(RUN)])
                        self.assertFrames([got[n]], want, fmt, width, height, f"frame {n}")

    def test_after_one_input_ends_the_others_frames_pass_in_the_outputs_form(self):
        # Once an input has no frame, the other's pass unrendered: as they
        # are when already in the output's form, else as GStreamer's
        # converter made them (videoconvertscale method=mitchell, as above).
        big = test_frames("snow", 4, "I420", 160, 120)
        small = test_frames("ball", 4, "Y444", 96, 54)
        for ends, (first, second) in [("sink_0", (big[:2], small)), ("sink_1", (big, small[:2]))]:
            with self.subTest(ends=ends):
                caps = []
                got = run_pipeline("opsqueeze name=mix progress=0.5 ! appsink name=out "
                                   "appsrc name=src0 ! mix.sink_0 appsrc name=src1 ! mix.sink_1",
                                   [("I420", 160, 120, first), ("Y444", 96, 54, second)], caps=caps)
                self.assertEqual(len(got), 4)
                if ends == "sink_1":
                    self.assertIsNone(first_difference(got[2:], big[2:]))
                else:
                    converted = run_pipeline(f"appsrc name=src0 ! videoconvertscale method=mitchell ! {caps[0]} ! "
                                             "appsink name=out", [("Y444", 96, 54, small[2:])])
                    self.assertIsNone(first_difference(got[2:], converted))
                # Before, both rendered: not the passing input's frames.
                self.assertIsNotNone(first_difference(got[:1], big[:1]))

    def test_only_an_input_not_in_the_outputs_form_is_converted(self):
        # GStreamer's aggregator says, at debug level 5, whether it set up a
        # converter for a pad: an input in the output's form must need none
        # (a conversion of one form to itself could keep the bytes and still
        # cost a copy a frame).
        def conversions(second):
            ran = gst_run(["gst-launch-1.0", "-q", "opsqueeze", "name=m", "progress=0.5", "!", "fakesink",
                           "videotestsrc", "num-buffers=2", "!", "video/x-raw,format=I420,width=160,height=120", "!",
                           "m.sink_0", "videotestsrc", "num-buffers=2", "pattern=ball", "!", second, "!", "m.sink_1"],
                          env=dict(os.environ, GST_DEBUG="videoaggregator:5", GST_DEBUG_NO_COLOR="1"))
            self.assertEqual(ran.returncode, 0, ran.stderr[-2000:])
            return sorted(set(line[line.index("<m:sink_"):] for line in ran.stderr.splitlines()
                              if "<m:sink_" in line and "This pad will" in line))

        self.assertEqual(conversions("video/x-raw,format=I420,width=160,height=120"),
                         ["<m:sink_0> This pad will not need conversion",
                          "<m:sink_1> This pad will not need conversion"])
        self.assertEqual(conversions("video/x-raw,format=I420,width=96,height=54"),
                         ["<m:sink_0> This pad will not need conversion",
                          "<m:sink_1> This pad will be converted from I420 to I420"])
        self.assertEqual(conversions("video/x-raw,format=Y444,width=160,height=120"),
                         ["<m:sink_0> This pad will not need conversion",
                          "<m:sink_1> This pad will be converted from Y444 to I420"])

    def test_each_source_has_its_own_area(self):
        # area-* is source 0's area (and source 1's unless told), area1-x and
        # area1-y put source 1's, of the same size, elsewhere: ophost's --area
        # and --area1.
        width, height = 96, 54
        a = test_frames("snow", 1, "I420", width, height)
        b = test_frames("smpte", 1, "I420", width, height)
        ya, yb = write_y4m("area-a.y4m", a, "I420", width, height), write_y4m("area-b.y4m", b, "I420", width, height)
        cases = [  # properties, ophost's --area and --area1
            ("area-x=8 area-y=4 area-width=40 area-height=30 area1-x=50 area1-y=20", "8,4,40,30", "50,20,40,30"),
            ("area-x=8 area-y=4 area-width=40 area-height=30 area1-y=0", "8,4,40,30", "8,0,40,30"),
            ("area-x=30 area-y=10 area1-x=0", "30,10,66,44", "0,10,66,44"),
        ]
        for op in ["Cascade", "Furl", "Seesaw", "Gyrate", "Wave"]:
            for props, area, area1 in cases:
                with self.subTest(op=op, props=props):
                    extra = ["--position", str(RUN // 2), "--length", str(RUN), "--area", area]
                    got = run_pipeline(f"op{op.lower()} name=mix progress=0.5 {props} ! appsink name=out "
                                       "appsrc name=src0 ! mix.sink_0 appsrc name=src1 ! mix.sink_1",
                                       [("I420", width, height, a), ("I420", width, height, b)])
                    want = ophost(op, [ya, yb], extra=extra + ["--area1", area1])
                    self.assertFrames(got, want, "I420", width, height)
                    # Source 1's own area shows.
                    self.assertIsNotNone(first_difference(want, ophost(op, [ya, yb], extra=extra)))

    def test_tint_animated_follows_duration(self):
        width, height, count = 64, 36, 10
        frames = test_frames("smpte", count, "I420", width, height)
        y4m = write_y4m("tint-run.y4m", frames, "I420", width, height)
        got = run_pipeline(f"appsrc name=src0 ! optint mode=animated duration={count * Gst.SECOND // RATE} ! "
                           "appsink name=out", [("I420", width, height, frames)])
        want = ophost("Tint", [y4m], {"mode": "animated"}, ["--frames", str(count)])
        self.assertFrames(got, want, "I420", width, height)


class Controllers(FramesCase):
    """A control source animating a parameter and a transition's progress:
    each frame equals ophost's render with that frame's values."""

    def animate(self, element, name, points):
        source = GstController.InterpolationControlSource(mode=GstController.InterpolationMode.LINEAR)
        element.add_control_binding(GstController.DirectControlBinding.new_absolute(element, name, source))
        for time, value in points:
            source.set(time, value)

    def single(self, frame, name, fmt, width, height):
        return write_y4m(name, [frame], fmt, width, height)

    def test_an_animated_angle_renders_what_ophost_renders_frame_by_frame(self):
        width, height, count = 80, 48, 10
        frames = test_frames("snow", count, "I420", width, height)
        angles = []
        got = run_pipeline("appsrc name=src0 ! optint name=el ! appsink name=out", [("I420", width, height, frames)],
                           setup=lambda p: self.animate(p.get_by_name("el"), "angle",
                                                        [(0, 1.0), ((count - 1) * Gst.SECOND // RATE, 360.0)]),
                           probe=lambda element, buffer: angles.append(element.get_property("angle")))
        self.assertEqual(len(got), count)
        self.assertEqual(angles[0], 1)
        self.assertEqual(angles[-1], 360)
        self.assertEqual(angles, sorted(angles))
        for i, (frame, angle) in enumerate(zip(got, angles)):
            want = ophost("Tint", [self.single(frames[i], f"ctl-{i}.y4m", "I420", width, height)], {"angle": angle})
            self.assertFrames([frame], want, "I420", width, height, f"frame {i}, angle {angle}")

    def test_an_animated_progress_renders_what_ophost_renders_frame_by_frame(self):
        width, height, count = 80, 48, 10
        a = test_frames("snow", count, "I420", width, height)
        b = test_frames("ball", count, "I420", width, height)
        progress = []
        got = run_pipeline("opwave name=el ! appsink name=out appsrc name=src0 ! el.sink_0 appsrc name=src1 ! "
                           "el.sink_1", [("I420", width, height, a), ("I420", width, height, b)],
                           setup=lambda p: self.animate(p.get_by_name("el"), "progress",
                                                        [(0, 0.0), ((count - 1) * Gst.SECOND // RATE, 1.0)]),
                           probe=lambda element, buffer: progress.append(element.get_property("progress")))
        self.assertEqual(len(got), count)
        self.assertEqual((progress[0], progress[-1]), (0.0, 1.0))
        for i, (frame, p) in enumerate(zip(got, progress)):
            position = math.floor(p * RUN + 0.5)
            want = ophost("Wave", [self.single(a[i], f"ca-{i}.y4m", "I420", width, height),
                                   self.single(b[i], f"cb-{i}.y4m", "I420", width, height)],
                          extra=["--position", str(position), "--length", str(RUN)])
            self.assertFrames([frame], want, "I420", width, height, f"frame {i}, progress {p}")


class Together(unittest.TestCase):
    """Three of our elements in one pipeline, each on a streaming thread of
    its own (queues between them), two of them one operator with different
    values: the same bytes as each alone, one after the other."""

    def test_three_elements_at_once_equal_each_alone(self):
        width, height, count = 160, 120, 6
        frames = test_frames("snow", count, "I420", width, height)
        source = [("I420", width, height, frames)]
        together = run_pipeline("appsrc name=src0 ! optint angle=120 ! queue ! optint angle=300 ! queue ! "
                                "opsmear smear-angle=90 ! appsink name=out", source)
        alone = frames
        for element in ["optint angle=120", "optint angle=300", "opsmear smear-angle=90"]:
            alone = run_pipeline(f"appsrc name=src0 ! {element} ! appsink name=out",
                                 [("I420", width, height, alone)])
        self.assertEqual(len(together), count)
        self.assertIsNone(first_difference(together, alone))
        self.assertIsNotNone(first_difference(together, frames))


class Editing(FramesCase):
    """An element as a clip effect in GStreamer Editing Services."""

    def test_ges_renders_a_clip_with_tint_as_its_effect(self):
        ges = shutil.which("ges-launch-1.0")
        self.assertIsNotNone(ges, "needs ges1.0-tools (scripts/install-deps.sh installs it)")
        outputs = {}
        for name, effect in [("plain", []), ("tinted", ["+effect", "optint angle=120"])]:
            out = path(f"ges-{name}.mkv")
            ran = gst_run([ges, "+test-clip", "smpte", "duration=0.2"] + effect +
                          ["-o", "file://" + out, "-f", "video/x-matroska:video/x-raw,format=I420"])
            self.assertEqual(ran.returncode, 0, ran.stderr + ran.stdout)
            outputs[name] = out
        # The frames back out of the files, and ophost's Tint of the plain ones.
        decoded = {}
        for name, out in outputs.items():
            decoded[name] = run_pipeline(f"filesrc location={out} ! matroskademux ! videoconvert ! "
                                         "video/x-raw,format=I420 ! appsink name=out", [])
        self.assertTrue(decoded["tinted"])
        self.assertEqual(len(decoded["tinted"]), len(decoded["plain"]))
        self.assertIsNotNone(first_difference(decoded["tinted"], decoded["plain"]))


    def decoded(self, out):
        return run_pipeline(f"filesrc location={out} ! matroskademux ! videoconvert ! video/x-raw,format=I420 ! "
                            "appsink name=out", [])

    def test_ges_renders_a_transition_as_an_effect_whose_second_input_is_inside_it(self):
        # GES's transition clips take only GES's own transitions, and an
        # effect has one input: a transition as an effect takes the clip as
        # sink_0 and a source of its own as sink_1. Not compared with ophost:
        # GES converts the clip to the effect's format and back.
        ges = shutil.which("ges-launch-1.0")
        self.assertIsNotNone(ges, "needs ges1.0-tools (scripts/install-deps.sh installs it)")
        i420 = "capsfilter caps=video/x-raw,format=I420"
        decoded = {}
        for name, effect in [("plain", []), ("at 0", ["+effect", f"{i420} ! mix.sink_0 videotestsrc pattern=ball ! "
                                                                  f"{i420} ! mix.sink_1 opsqueeze name=mix progress=0"]),
                             ("at 1", ["+effect", f"{i420} ! mix.sink_0 videotestsrc pattern=ball ! "
                                                  f"{i420} ! mix.sink_1 opsqueeze name=mix progress=1"])]:
            out = path("ges-transition.mkv")
            ran = gst_run([ges, "--no-interactive", "+test-clip", "smpte", "duration=0.2"] + effect +
                          ["-o", "file://" + out, "-f", "video/x-matroska:video/x-raw,format=I420"])
            self.assertEqual(ran.returncode, 0, ran.stderr + ran.stdout)
            decoded[name] = self.decoded(out)
        self.assertTrue(decoded["plain"])
        luma = len(decoded["plain"][0]) * 2 // 3

        def distance(frames):
            return sum(abs(a - b) for a, b in zip(frames[0][:luma], decoded["plain"][0][:luma])) / luma

        self.assertEqual(len(decoded["at 0"]), len(decoded["plain"]))
        self.assertEqual(len(decoded["at 1"]), len(decoded["plain"]))
        # At 0 the clip shows (within GES's conversions), at 1 the ball.
        self.assertLess(4 * distance(decoded["at 0"]), distance(decoded["at 1"]))

    def test_a_transition_between_two_clips_as_a_nonlinear_operation(self):
        # GES's own engine (nle): two overlapping sources in a composition
        # and the transition as the operation over the overlap, as GES lays
        # its own transitions out; the overlap's frames equal ophost's run.
        # (Not smpte, whose corner of noise differs from run to run.)
        width, height, second = 64, 36, Gst.SECOND
        caps = Gst.Caps.from_string(caps_text("I420", width, height))

        def source(pattern, start, priority):
            clip = Gst.ElementFactory.make("nlesource")
            bin = Gst.Bin()
            test = Gst.ElementFactory.make("videotestsrc")
            test.set_property("pattern", pattern)
            restrict = Gst.ElementFactory.make("capsfilter")
            restrict.set_property("caps", caps)
            bin.add(test)
            bin.add(restrict)
            test.link(restrict)
            bin.add_pad(Gst.GhostPad.new("src", restrict.get_static_pad("src")))
            clip.add(bin)
            for name, value in [("start", start), ("duration", 2 * second), ("inpoint", 0), ("priority", priority)]:
                clip.set_property(name, value)
            return clip

        def composition(pipeline):
            composition = pipeline.get_by_name("clips")
            composition.add(source("spokes", 0, 2))
            composition.add(source("ball", second, 3))
            operation = Gst.ElementFactory.make("nleoperation")
            transition = Gst.ElementFactory.make("opsqueeze")
            transition.set_property("duration", second)
            operation.add(transition)
            for name, value in [("sinks", 2), ("start", second), ("duration", second), ("priority", 1)]:
                operation.set_property(name, value)
            composition.add(operation)
            composition.emit("commit", True)

        got = run_pipeline("nlecomposition name=clips ! appsink name=out", [], setup=composition)
        self.assertEqual(len(got), 3 * RATE)
        # Clip a's second second and clip b's first meet in the overlap.
        a = test_frames("spokes", 2 * RATE, "I420", width, height)
        b = test_frames("ball", 2 * RATE, "I420", width, height)
        ya = write_y4m("nle-a.y4m", a[RATE:], "I420", width, height)
        yb = write_y4m("nle-b.y4m", b[:RATE], "I420", width, height)
        # The first second is clip a alone, the last the rest of clip b.
        self.assertIsNone(first_difference(got[:RATE], a[:RATE]))
        self.assertIsNone(first_difference(got[2 * RATE:], b[RATE:]))
        want = ophost("Squeeze", [ya, yb], extra=["--frames", str(RATE)])
        self.assertFrames(got[RATE:2 * RATE], want, "I420", width, height)


class Failures(unittest.TestCase):
    """A failing render ends the pipeline with an error naming the operator;
    gst-launch exits non-zero; caps an operator cannot take fail
    negotiation; a value out of range is refused by GObject."""

    def test_a_failing_render_is_an_error_on_the_bus(self):
        for description, operator in [
                ("videotestsrc num-buffers=3 ! video/x-raw,width=64,height=48 ! opborder area-x=80 ! fakesink",
                 "Border: the area 80,0"),
                ("opfurl name=m area-width=100 ! fakesink videotestsrc num-buffers=3 ! video/x-raw,width=64,"
                 "height=48 ! m.sink_0 videotestsrc num-buffers=3 ! video/x-raw,width=64,height=48 ! m.sink_1",
                 "Furl: the area 0,0,100,48"),
                ("opwave name=m area-width=40 area1-x=30 ! fakesink videotestsrc num-buffers=3 ! video/x-raw,"
                 "width=64,height=48 ! m.sink_0 videotestsrc num-buffers=3 ! video/x-raw,width=64,height=48 ! m.sink_1",
                 "Wave: the area 30,0,40,48 of source 1")]:
            with self.subTest(operator=operator):
                ran = gst_launch_failing(description)
                self.assertNotEqual(ran.returncode, 0)
                self.assertIn(operator, ran.stdout + ran.stderr)
        pipeline = Gst.parse_launch("videotestsrc num-buffers=3 ! video/x-raw,width=64,height=48 ! "
                                    "opborder area-y=50 ! fakesink")
        pipeline.set_state(Gst.State.PLAYING)
        message = pipeline.get_bus().timed_pop_filtered(60 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
        pipeline.set_state(Gst.State.NULL)
        self.assertEqual(message.type, Gst.MessageType.ERROR)
        self.assertIn("Border: the area 0,50", message.parse_error()[0].message)

    def test_a_width_solarize_cannot_take_fails_negotiation(self):
        # Its caps stop at 32752 across (gst-inspect shows them; inspect_test
        # checks them against the registry).
        ran = gst_run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=1", "!",
                       "video/x-raw,width=32760,height=2", "!", "opsolarize", "!", "fakesink"])
        self.assertNotEqual(ran.returncode, 0)
        self.assertIn("opsolarize0 can't handle caps video/x-raw, width=(int)32760", ran.stdout + ran.stderr)
        ran = gst_run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=1", "!",
                       "video/x-raw,width=32752,height=2", "!", "opsolarize", "!", "fakesink"])
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)

    def test_a_value_out_of_range_is_refused_and_the_default_kept(self):
        element = Gst.ElementFactory.make("optint")
        ran = gst_run([sys.executable, "-c", "import gi; gi.require_version('Gst', '1.0'); "
                       "from gi.repository import Gst; Gst.init(None); "
                       "e = Gst.ElementFactory.make('optint'); Gst.util_set_object_arg(e, 'angle', '400'); "
                       "print(e.get_property('angle'))"])
        self.assertIn("out of range for property 'angle'", ran.stderr)
        self.assertEqual(ran.stdout.strip(), "90")
        self.assertEqual(element.get_property("angle"), 90)

    def test_a_third_input_is_refused(self):
        mix = Gst.ElementFactory.make("opwave")
        self.assertIsNotNone(mix.request_pad_simple("sink_%u"))
        self.assertIsNotNone(mix.request_pad_simple("sink_%u"))
        self.assertIsNone(mix.request_pad_simple("sink_%u"))


class Installed(unittest.TestCase):
    """cmake --install puts the plug-in where GStreamer finds it under the
    prefix, and it finds the operators and host libraries by its run path."""

    def test_the_installed_plugin_renders_from_its_own_tree(self):
        prefix = path("prefix")
        subprocess.run(["cmake", "--install", os.environ["BUILD_DIR"], "--prefix", prefix], check=True,
                       capture_output=True)
        folder = os.path.join(prefix, os.environ["GST_INSTALL_DIR"])
        env = dict(os.environ, GST_PLUGIN_PATH=folder, GST_REGISTRY=path("installed-registry.bin"))
        ran = gst_run(["gst-inspect-1.0", "operators"], env=env)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertIn(os.path.join(folder, "libgstoperators.so"), ran.stdout)
        ran = gst_run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=2", "!", "optint", "angle=120", "!",
                       "fakesink"], env=env)
        self.assertEqual(ran.returncode, 0, ran.stderr + ran.stdout)


if __name__ == "__main__":
    try:
        unittest.main(verbosity=2)
    finally:
        shutil.rmtree(SCRATCH, ignore_errors=True)
