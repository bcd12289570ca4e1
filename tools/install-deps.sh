#!/usr/bin/env bash
# Installs the Debian packages the project needs, in two sets:
#   tools/install-deps.sh run    what building and running the encoder, the clip writer, the
#                                receiver and the relay need (tools/run.sh)
#   tools/install-deps.sh test   that, and what the plug-in, the tests, the benchmarks and the
#                                fuzz programs need (tools/test.sh); also the default
# Idempotent: nothing is fetched when everything is installed, and the package lists are
# refreshed only when an install needs it.
set -euo pipefail

run_packages=(
  g++ cmake ninja-build pkg-config iproute2 util-linux
  # Sound codecs: AAC through libavcodec, GSM and Speex.
  libavcodec-dev libgsm1-dev libspeex-dev
  # Picture files: TIFF, PNG and JPEG libraries.
  libtiff-dev liblodepng-dev libturbojpeg0-dev
)

test_packages=(
  ccache python3
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  # libcrypto: the cipher tests' oracle and the cipher benchmark's yardstick, never the product's.
  libssl-dev
  # zlib's crc32: the tests' oracle for the reflected CRC of the Dolby Vision packets.
  zlib1g-dev
  # The GOST cipher tests' oracle and the cipher benchmark's GOST yardstick ("kuznyechik-cbc").
  libengine-gost-openssl
  # The openssl program: the sealed-wire test's independent opening of a packet the encoder sent.
  openssl
  # The picture and sound tests' independent readers and writers.
  ffmpeg imagemagick libtiff-tools libjpeg-turbo-progs
  # The plug-in's OpenCL packers: headers and loader to build them, PoCL to run their tests on
  # the processor.
  pocl-opencl-icd ocl-icd-opencl-dev opencl-headers
  # The plug-in's host sound: libpulse's headers for its types (the library itself is opened at
  # run time), and the sound server and its clients that the capture tests run privately.
  pulseaudio pulseaudio-utils libpulse-dev
)

case "${1:-test}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: tools/install-deps.sh [run|test]" >&2; exit 2 ;;
esac

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
lists_refreshed=0
# apt_get ARGS...: runs apt-get, refreshing the package lists once if it fails with old ones.
apt_get() {
  if ! "${sudo_cmd[@]}" apt-get "$@"; then
    ((lists_refreshed)) && return 1
    "${sudo_cmd[@]}" apt-get update
    lists_refreshed=1
    "${sudo_cmd[@]}" apt-get "$@"
  fi
}

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt_get install -y --no-install-recommends "${missing[@]}"
fi

# The text drawn on frames uses CImg, a library of one header. Its package depends on OpenCV and
# X11's development files (about 200 packages), which the header does not need when built without
# a display, as frames/FrameDrawing.cpp builds it: the header alone is taken from the package.
cimg_header=/usr/local/include/CImg.h
if [ ! -f /usr/include/CImg.h ] && [ ! -f "$cimg_header" ]; then
  echo "Installing: CImg.h from cimg-dev (the header alone)"
  download=$(mktemp -d)
  trap 'rm -rf "$download"' EXIT
  (cd "$download" && chmod a+rwx . && apt_get download cimg-dev)
  dpkg-deb --fsys-tarfile "$download"/cimg-dev_*.deb | tar -x -C "$download" ./usr/include/CImg.h
  "${sudo_cmd[@]}" install -D -m 0644 "$download/usr/include/CImg.h" "$cimg_header"
fi
