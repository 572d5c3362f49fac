#!/usr/bin/env bash
# Installs what the build, the tests and the release packages need from Debian's packages,
# when missing (pandoc makes the guide's page, wine64-tools' winedump reads the DLL's version).
# Idempotent: a second run installs nothing.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libegl-dev libegl-mesa0 libgl-dev libglvnd-dev libgl1-mesa-dri libglx-mesa0
  libglew-dev libstb-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev fonts-dejavu-core
  libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev
  glslang-tools
  pandoc wine64-tools
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
