#!/usr/bin/env bash
# The Debian package on this machine: build it (make package), install it
# with dpkg -i, run one filter in each host with no environment variable of
# ours (ffmpeg, melt, GStreamer through the frei0r modules, GStreamer's and
# MLT's native plug-ins when the package has them, and ophost), then remove
# it and check that none of its files is left (then purge its record).
#
# dpkg -i into the real system, not a scratch root: the hosts look in /usr
# only, and a scratch root would need every host and library copied in. So
# the test runs only where that is harmless: as root, with
# OPS_PACKAGE_TEST=1 (CI's throwaway machine sets it), and never while the
# package is already installed. Otherwise it is skipped (exit 77) with the
# reason. It removes the package on every way out.
#
# package_test.sh <source folder> <scratch build folder> <jobs>
set -euo pipefail
src=$1 debbuild=$2 jobs=${3:-6}
name=video-operators
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "dpkg -i needs root"
[ "${OPS_PACKAGE_TEST:-}" = 1 ] || skip "it installs into this machine's /usr; set OPS_PACKAGE_TEST=1 where that is wanted (.ci/run does)"
if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"; then
  skip "$name is installed already, and the test would remove it"
fi

scratch=$(mktemp -d)
installed=0
finish() {
  [ "$installed" -eq 1 ] && dpkg --purge "$name" >/dev/null 2>&1
  rm -rf "$scratch"
}
trap finish EXIT

echo "== make package"
make -C "$src" package DEB_BUILD="$debbuild" JOBS="$jobs" >"$scratch/package.log" 2>&1 || {
  tail -40 "$scratch/package.log"
  exit 1
}
deb=$(ls "$debbuild"/${name}_*.deb)
echo "$deb: $(du -k "$deb" | cut -f1) kB, installed $(dpkg-deb -f "$deb" Installed-Size) kB"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -f "$deb" Depends | grep -q "libavformat" || { echo "no dependency on FFmpeg's libraries declared"; exit 1; }

# What the package holds, and which of its folders exist before it.
dpkg-deb -c "$deb" | awk '{ print substr($1, 1, 1), $6 }' | sed 's| \./| /|; s|/$||' >"$scratch/contents"
while read -r kind path; do
  [ "$kind" = d ] && [ -d "$path" ] && echo "$path"
done <"$scratch/contents" >"$scratch/folders-before"

echo "== dpkg -i"
installed=1
dpkg -i "$deb" >/dev/null

# The hosts with a clean environment: no FREI0R_PATH, GST_PLUGIN_PATH,
# MLT_REPOSITORY or LD_LIBRARY_PATH; HOME empty, so no per-user folder and
# a fresh GStreamer registry.
mkdir "$scratch/home" "$scratch/run"
cd "$scratch/run"
clean() { env -i PATH=/usr/bin:/bin HOME="$scratch/home" "$@"; }
rgb() { clean ffmpeg -v error -i "$1" -f rawvideo -pix_fmt rgb24 - | md5sum | cut -d' ' -f1; }
failures=0
same() { # <what> <file> <reference>
  if [ ! -s "$2" ]; then echo "FAIL $1: nothing written"; failures=$((failures + 1));
  elif [ "$(rgb "$2")" != "$(rgb "$3")" ]; then echo "FAIL $1: differs from ophost's picture"; failures=$((failures + 1));
  else echo "ok   $1"; fi
}
changed() { # <what> <file>
  if [ ! -s "$2" ]; then echo "FAIL $1: nothing written"; failures=$((failures + 1));
  elif [ "$(rgb "$2")" = "$(rgb in.png)" ]; then echo "FAIL $1: the picture is unfiltered"; failures=$((failures + 1));
  else echo "ok   $1"; fi
}

clean ffmpeg -v error -f lavfi -i testsrc2=size=80x48 -frames:v 1 in.png
clean /usr/bin/ophost render Tint --in0 in.png --set angle=120 -o ophost.png >/dev/null
changed "ophost render Tint" ophost.png
# A video file through the video module the package installs beside ophost.
clean ffmpeg -v error -f lavfi -i testsrc2=size=80x48:rate=25:duration=0.2 -c:v ffv1 in.mkv
clean /usr/bin/ophost render Tint --in0 in.mkv -o ophost.mp4 >/dev/null 2>ophost-video.err || true
frames=$(clean ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 \
  ophost.mp4 2>/dev/null || true)
if [ "$frames" = 5 ]; then echo "ok   ophost render Tint on a video (the video module)"
else echo "FAIL ophost render Tint on a video: ${frames:-no} frames written"; cat ophost-video.err; failures=$((failures + 1)); fi
clean ffmpeg -v error -i in.png -vf "frei0r=filter_name=ops_tint:filter_params=0.331476323|0" -frames:v 1 ffmpeg.png
same "ffmpeg frei0r ops_tint" ffmpeg.png ophost.png
printf 'description=test\nwidth=80\nheight=48\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=80\ndisplay_aspect_den=48\nframe_rate_num=25\nframe_rate_den=1\ncolorspace=601\n' >profile
clean melt -silent -profile profile avformat:in.png out=0 -filter frei0r.ops_tint angle=0.331476323 \
  -consumer avformat:melt%d.png real_time=0 vcodec=png pix_fmt=rgba mlt_image_format=rgba 2>melt.err || true
same "melt frei0r.ops_tint" melt1.png ophost.png
clean gst-launch-1.0 -q filesrc location=in.png ! pngdec ! videoconvert ! video/x-raw,format=RGBA \
  ! frei0r-filter-ops-tint angle=0.331476323 ! pngenc ! filesink location=gst.png
same "gst-launch-1.0 frei0r-filter-ops-tint" gst.png ophost.png
if grep -q "gstreamer-1.0/" "$scratch/contents"; then
  clean gst-launch-1.0 -q filesrc location=in.png ! pngdec ! videoconvert ! optint angle=120 ! videoconvert \
    ! pngenc ! filesink location=gst-native.png
  changed "gst-launch-1.0 optint (the native plug-in)" gst-native.png
fi
if grep -q "/mlt-7/" "$scratch/contents"; then
  clean melt -silent -profile profile avformat:in.png out=0 -filter ops.tint angle=120 \
    -consumer avformat:melt-native%d.png real_time=0 vcodec=png 2>melt-native.err || true
  changed "melt ops.tint (the native module)" melt-native1.png
fi
cd /

echo "== dpkg -r"
dpkg -r "$name" >/dev/null
installed=0
left=0
while read -r kind path; do
  if [ "$kind" = d ]; then
    [ -d "$path" ] && ! grep -qxF "$path" "$scratch/folders-before" && { echo "left: $path/"; left=$((left + 1)); }
  elif [ -e "$path" ] || [ -L "$path" ]; then
    echo "left: $path"
    left=$((left + 1))
  fi
done <"$scratch/contents"
[ "$left" -eq 0 ] && echo "ok   dpkg -r left none of the package's $(wc -l <"$scratch/contents") files and folders"
# dpkg keeps the package's record (state rc) for the ldconfig call CPack
# adds to postrm; purging drops it.
dpkg --purge "$name" >/dev/null
if dpkg-query -W "$name" >/dev/null 2>&1; then
  echo "left: dpkg's record of $name after --purge"
  left=$((left + 1))
fi
[ "$failures" -eq 0 ] && [ "$left" -eq 0 ]
