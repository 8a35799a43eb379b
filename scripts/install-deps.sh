#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping those already present.
# Safe to run again; uses sudo only when not root.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libpng-dev          # ophost reads and writes PNG
  libcli11-dev        # ophost's command line
  # ophost reads and writes video files through FFmpeg's libraries:
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  parallel            # scripts/render-shards.sh
  groff-base man-db bash-completion  # the manual page's and the completion script's tests
  acl                 # setfacl, getfacl: the tests of kept permissions
  libgtest-dev        # tests
  libbenchmark-dev    # benchmarks
  g++-multilib        # 32-bit build, where the records have their narrow layout
  clang libclang-rt-14-dev  # sanitizer and fuzzer runtimes
  binutils            # readelf, used by the export checks and the run-path test
  dpkg-dev file       # make package: dpkg-shlibdeps, and file, which CPack's DEB generator runs
  frei0r-plugins-dev  # frei0r.h, for the frei0r plug-ins
  # The frei0r plug-ins' tests run them inside the real hosts:
  ffmpeg                          # its frei0r filter
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good  # gst-launch-1.0, pngdec, pngenc, videoconvert
  gstreamer1.0-plugins-bad        # GStreamer's frei0r elements
  melt                            # MLT's frei0r filters and transitions
  libmlt-dev libmlt++-dev         # the MLT module (host/mlt), tested inside melt
  python3-gi gir1.2-gstreamer-1.0 gir1.2-gst-plugins-base-1.0  # animating a GStreamer property from Python
  # The GStreamer plug-in (host/gstreamer) and its tests in the real host:
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev  # GstVideoFilter, GstVideoAggregator, GstController
  ges1.0-tools gir1.2-ges-1.0     # ges-launch-1.0: an element as a clip effect in GStreamer Editing Services
  emscripten                      # the live preview page's WebAssembly module
  chromium chromium-driver python3-selenium  # the preview page's tests, in a real browser
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]}"
log=$(mktemp)
if ! { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
       $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"
