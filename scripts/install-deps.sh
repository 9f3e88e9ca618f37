#!/usr/bin/env bash
# Installs everything Velmora needs to build, test and benchmark on Debian 12.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
pkgs=(
  build-essential g++ clang clang-format cmake ninja-build ccache pkg-config git ca-certificates
  juce-modules-source juce-modules-source-data lv2-dev lilv-utils liblilv-dev
  libflac-dev libvorbis-dev libogg-dev libsndfile1-dev sox libsox-fmt-all libfreetype-dev libasound2-dev libjack-jackd2-dev
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
  libfftw3-dev
  libgtest-dev libbenchmark-dev libclang-rt-14-dev
  xvfb xauth fonts-dejavu-core libxtst-dev
  jackd2
  dpkg-dev lintian sordi libxml2-utils man-db
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
