#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: nothing is fetched when
# everything is installed, and the package lists are refreshed only when an install needs it.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config ccache python3
  libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 util-linux
  clang libclang-rt-14-dev
  libavcodec-dev libgsm1-dev libspeex-dev ffmpeg
  # libcrypto: the cipher tests' oracle and the cipher benchmark's yardstick, never the product's.
  libssl-dev
  # zlib's crc32: the tests' oracle for the reflected CRC of the Dolby Vision packets.
  zlib1g-dev
  # The GOST cipher tests' oracle and the cipher benchmark's GOST yardstick ("kuznyechik-cbc").
  libengine-gost-openssl
  # Picture files: TIFF, PNG and JPEG libraries, and CImg's drawing header.
  libtiff-dev liblodepng-dev libturbojpeg0-dev cimg-dev
  # The picture tests' independent readers and writers.
  imagemagick libtiff-tools libjpeg-turbo-progs
  # The plug-in's OpenCL packers: headers and loader to build them, PoCL to run their tests on
  # the processor.
  pocl-opencl-icd ocl-icd-opencl-dev opencl-headers
  # The plug-in's host sound: libpulse's headers for its types (the library itself is opened at
  # run time), and the sound server and its clients that the capture tests run privately.
  pulseaudio pulseaudio-utils libpulse-dev
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

export DEBIAN_FRONTEND=noninteractive
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
if ! "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; then
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
