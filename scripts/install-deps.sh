#!/usr/bin/env bash
# Installs everything the build, the cross builds and the tests need (Debian 12, as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
for arch in arm64 armhf; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    $SUDO dpkg --add-architecture "$arch"
  fi
done
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  build-essential cmake ninja-build pkg-config file binutils clang-format-14 \
  nlohmann-json3-dev libeigen3-dev googletest libgtest-dev libbenchmark-dev \
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user \
  binutils-aarch64-linux-gnu binutils-arm-linux-gnueabihf debian-archive-keyring \
  libbenchmark-dev:arm64 libbenchmark-dev:armhf \
  clang-22 libclang-rt-22-dev llvm \
  sox python3 python3-numpy python3-scipy python3-soundfile python3-torch \
  libzita-convolver-dev libsamplerate0-dev valgrind libglib2.0-dev \
  dpf-plugins-vst lsp-plugins-vst ardour
# The Arm builds compile against the device's C library baseline (glibc 2.31,
# Debian 11's GCC 10), kept in a prefix of its own and cached.
$SUDO env TQ_BASELINE="${TQ_BASELINE:-}" TQ_BASELINE_CACHE="${TQ_BASELINE_CACHE:-}" bash "$(dirname "$0")/glibc-baseline.sh"
