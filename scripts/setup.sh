#!/usr/bin/env bash
# Installs the Debian packages that building and testing vesko-sleep need,
# only those that are missing. Safe to run again; needs root (or sudo) only
# when something is missing. With --fuzz it also installs clang 16, its
# runtime and its libc++ for the fuzz targets (scripts/fuzz.sh): neither
# clang 14 nor clang 16 compiles libstdc++ 12's <expected>.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config python3
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libcurl4-openssl-dev
  bubblewrap xdg-dbus-proxy
  libsecret-1-dev libasio-dev libgtest-dev libbenchmark-dev libsimdjson-dev
  libicu-dev
  xvfb xauth openbox x11-utils xdotool imagemagick
  gnome-keyring dbus dbus-x11 libglib2.0-bin libsecret-tools speech-dispatcher
  openssl iproute2 util-linux ca-certificates
  dpkg-dev file lintian desktop-file-utils
  # package test: appstreamcli checks the AppStream record; a headless
  # weston is the Wayland compositor the packaged program shows its window on
  appstream weston
)
if [[ "${1:-}" == "--fuzz" ]]; then
  PACKAGES+=(clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev)
fi

installed() {
  [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == "install ok installed" ]]
}

missing=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  echo "setup: all ${#PACKAGES[@]} packages are installed"
  exit 0
fi

echo "setup: installing ${missing[*]}"
as_root=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "setup: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update </dev/null
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" </dev/null
