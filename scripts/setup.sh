#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the program need.
# Idempotent and non-interactive: packages already present are not touched.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang pkg-config git
  clang-16 libclang-rt-16-dev
  clang-19 libc++-19-dev libc++abi-19-dev clang-tidy-19 clang-format-19
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev
  nlohmann-json3-dev libzip-dev libsoxr-dev libbrotli-dev brotli
  libspdlog-dev libfmt-dev libcpp-httplib-dev libssl-dev openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xcompmgr x11-utils imagemagick librsvg2-bin libx11-dev xdotool unzip
  python3 fonts-dejavu-core espeak-ng
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq "${missing[@]}"
fi

# The demo's spoken German phrase, made here rather than kept in the repository.
bash "$(dirname "$0")/../tools/make_demo_audio.sh"
