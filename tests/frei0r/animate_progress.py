# A frei0r mixer's progress animated from 0 at the first frame to 1 at the
# last by GstController's linear control source, as the README shows it.
# Usage: animate_progress.py ELEMENT A.png B.png OUT-%d.png FRAMES
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstController", "1.0")
from gi.repository import Gst, GstController

Gst.init(None)
element, a, b, out, frames = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
still = ("filesrc location={} ! pngdec ! imagefreeze num-buffers=" + str(frames) +
         " ! videoconvert ! video/x-raw,format=RGBA,framerate=25/1")
pipeline = Gst.parse_launch(element + " name=mix ! videoconvert ! pngenc ! multifilesink sync=false location=" + out +
                            " " + still.format(a) + " ! mix.sink_0 " + still.format(b) + " ! mix.sink_1")

mix = pipeline.get_by_name("mix")
progress = GstController.InterpolationControlSource(mode=GstController.InterpolationMode.LINEAR)
mix.add_control_binding(GstController.DirectControlBinding.new_absolute(mix, "progress", progress))
progress.set(0, 0.0)                                   # at the first frame's time
progress.set((frames - 1) * Gst.SECOND // 25, 1.0)    # at the last frame's time

pipeline.set_state(Gst.State.PLAYING)
done = pipeline.get_bus().timed_pop_filtered(Gst.CLOCK_TIME_NONE, Gst.MessageType.EOS | Gst.MessageType.ERROR)
pipeline.set_state(Gst.State.NULL)
if done.type == Gst.MessageType.ERROR:
    sys.exit("animate_progress: " + done.parse_error()[0].message)
