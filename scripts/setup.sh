#!/usr/bin/env bash
# Installs every Debian package the project needs that is not there yet.
# Used by both README commands and by CI; safe to run again (it does nothing
# when everything is present).
set -euo pipefail

packages=(
  # toolchain and build (clang and its runtime for the libFuzzer targets;
  # lld, the faster linker;
  # clang-format for scripts/check-format.sh)
  cmake ninja-build g++ pkg-config ccache clang libclang-rt-14-dev clang-format lld
  # libraries
  juce-modules-source libjack-jackd2-dev liblua5.4-dev nlohmann-json3-dev
  libwebsocketpp-dev libasio-dev libgtest-dev libgmock-dev libbenchmark-dev
  libflac-dev libvorbis-dev libogg-dev libasound2-dev libfreetype-dev
  libfontconfig1-dev libcurl4-openssl-dev libx11-dev libxrandr-dev libxinerama-dev
  libxcursor-dev libxext-dev libxcomposite-dev zlib1g-dev
  liblo-dev liblo-tools
  # running the app and its tests without a desktop or a sound card
  xvfb xauth jackd2 x11-apps xdotool
  # resources made at build time and files checked in tests
  woff2 librsvg2-bin imagemagick sox sndfile-programs python3 lame
  # the browser client's end-to-end test
  chromium
  # the plug-in bundles in real hosts: Ardour's headless session tool
  # (ardour7-lua) and its VST3 scanner, LV2's own tools (lv2ls, lv2info,
  # lv2bench), and the check of the installed desktop entry
  ardour lilv-utils desktop-file-utils
  # instruction counts for scripts/engine_instructions.sh
  valgrind
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js may come from outside Debian's archive (a newer build); only install
# Debian's when there is none at all.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "[setup] installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
else
  echo "[setup] all packages present"
fi
