#!/usr/bin/env bash
# Zeml beside x264 and x265 on the same pictures. zemlcode codes its 1080p50 4:2:2 12-bit moving
# texture under rate control (its slice threads on) and writes the pictures it coded
# (--write-source) and the decoder's pictures (--write-decoded); then ffmpeg codes those same
# pictures with libx264 (10-bit 4:2:2, its deepest) and libx265 (12-bit 4:2:2), preset ultrafast,
# tune zerolatency, threads chosen by the coder, at the bitrate zemlcode measured with a one-second
# VBV buffer. One row per codec:
#   fps      Zeml: zemlcode's own figure, reading the source file; it codes on its slice threads
#            without the task pool, and includes decoding and checking every picture;
#            peers: the pictures over the encoding run's wall time, input read from a raw file
#            already at the coder's depth
#   Mbit/s   1 Mbit = 2^20 bits, as zemlcode counts; peers from the size of their stream
#   PSNR     ffmpeg's psnr filter at 12 bits against the source, over all samples (average)
# For the careful speed comparison see zeml_speed_bench; this script shows the quality beside it.
#
#   taskset -c 2-7 bash bench/peers.sh
# Settings from the environment: FRAMES (default 100), SEARCH (Zeml's search complexity, default
# 2), MBPS (Zeml's target, default 100), ZEMLCODE (default build/release/tools/zemlcode/zemlcode).
# Needs ffmpeg with libx264 and libx265. Writes only in a temporary folder, removed at exit: raw
# picture files of 8.3 MB a frame, at most three at a time.
set -euo pipefail
cd "$(dirname "$0")/.."

frames=${FRAMES:-100}
search=${SEARCH:-2}
mbps=${MBPS:-100}
zemlcode=${ZEMLCODE:-build/release/tools/zemlcode/zemlcode}

[[ "$frames" =~ ^[0-9]+$ && "$frames" -ge 1 ]] || { echo "peers: FRAMES must be a whole number from 1 (got '$frames')" >&2; exit 1; }
[[ "$search" =~ ^[0-9]+$ && "$search" -le 12 ]] || { echo "peers: SEARCH must be 0 to 12 (got '$search')" >&2; exit 1; }
[[ "$mbps" =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "peers: MBPS must be a number (got '$mbps')" >&2; exit 1; }
[ -x "$zemlcode" ] || {
  echo "peers: no $zemlcode; build it with 'cmake --build build/release --target zemlcode' or set ZEMLCODE" >&2
  exit 1
}
command -v ffmpeg >/dev/null || { echo "peers: ffmpeg is missing (apt-get install ffmpeg)" >&2; exit 1; }
encoders=$(ffmpeg -hide_banner -encoders 2>/dev/null)
for encoder in libx264 libx265; do
  [[ "$encoders" == *" $encoder "* ]] || { echo "peers: this ffmpeg has no $encoder" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/peers.XXXXXX")
trap 'rm -rf "$work"' EXIT

raw=(-f rawvideo -video_size 1920x1080 -framerate 50)

# Seconds since the epoch, to the nanosecond.
now() { date +%s.%N; }

# The PSNR of a coded or raw picture file against the source, at 12 bits, over all samples.
psnr() {
  ffmpeg -hide_banner -nostats "${raw[@]}" -pix_fmt yuv422p12le -i "$work/source.yuv" "$@" \
    -lavfi "[1:v]format=yuv422p12le[coded];[0:v][coded]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR .*average:\([0-9.inf]*\).*/\1/p' | tail -n 1 | awk '{ printf "%.2f", $1 }'
}

row() { printf '%-6s %9s %9s %9s\n' "$@"; }

# ---- Zeml: the figures of the run that draws the texture; its speed from a second run that reads
# the same pictures from the source file, since drawing the texture costs more than coding it.
zeml() {
  "$zemlcode" --frames "$frames" --search "$search" --mbps "$mbps" --threads --quiet "$@" >"$work/zeml.txt" || {
    echo "peers: zemlcode failed:" >&2
    cat "$work/zeml.txt" >&2
    exit 1
  }
}
zeml --write-source "$work/source.yuv" --write-decoded "$work/zeml.yuv"
zeml_mbps=$(sed -n 's/^TOTAL frames=.* Mbit\/s=\([0-9.]*\) last.*/\1/p' "$work/zeml.txt")
zeml_psnr=$(psnr "${raw[@]}" -pix_fmt yuv422p12le -i "$work/zeml.yuv")
rm -f "$work/zeml.yuv"
zeml --input "$work/source.yuv"
zeml_fps=$(sed -n 's/^TOTAL fps=\([0-9.]*\).*/\1/p' "$work/zeml.txt")
if [ -z "$zeml_mbps" ] || [ -z "$zeml_fps" ]; then
  echo "peers: cannot read zemlcode's totals" >&2
  exit 1
fi
bitrate=$(awk -v m="$zeml_mbps" 'BEGIN { printf "%d", m * 1048576 }')

row codec fps Mbit/s PSNR
row "zeml" "$zeml_fps" "$zeml_mbps" "$zeml_psnr"

# ---- The peers: name, encoder, pixel format, stream format, then the encoder's own options.
peer() {
  local name=$1 encoder=$2 format=$3 container=$4 input=$work/source.yuv
  shift 4
  if [ "$format" != yuv422p12le ]; then
    input=$work/$name-input.yuv
    ffmpeg -hide_banner -nostats -loglevel error "${raw[@]}" -pix_fmt yuv422p12le -i "$work/source.yuv" \
      -pix_fmt "$format" -f rawvideo "$input"
  fi
  local start end
  start=$(now)
  ffmpeg -hide_banner -nostats -loglevel error "${raw[@]}" -pix_fmt "$format" -i "$input" \
    -c:v "$encoder" -preset ultrafast -tune zerolatency -threads 0 "$@" \
    -b:v "$bitrate" -maxrate "$bitrate" -bufsize "$bitrate" -f "$container" "$work/$name.stream"
  end=$(now)
  [ "$input" = "$work/source.yuv" ] || rm -f "$input"
  local bytes
  bytes=$(stat -c %s "$work/$name.stream")
  row "$name" \
    "$(awk -v n="$frames" -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", n / (e - s) }')" \
    "$(awk -v b="$bytes" -v n="$frames" 'BEGIN { printf "%.2f", b * 8 * 50 / n / 1048576 }')" \
    "$(psnr -i "$work/$name.stream")"
}

peer x264 libx264 yuv422p10le h264
peer x265 libx265 yuv422p12le hevc -x265-params log-level=error
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
