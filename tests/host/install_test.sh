#!/usr/bin/env bash
# The install into a prefix of the test's own: every file where desktops and
# hosts look for it, the LV2 bundle as lilv finds it.
# The host tests (host_test.sh) then load the bundles from this prefix.
# Usage: install_test.sh BUILD_DIR PREFIX LV2_URI
set -euo pipefail
build=$1
prefix=$2
uri=$3

fail() {
  echo "[install] FAIL $*"
  exit 1
}

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; fail "cmake --install"; }

for file in bin/yemt share/applications/yemt.desktop share/icons/hicolor/scalable/apps/yemt.svg \
  lib/vst3/YEMT.vst3/Contents/x86_64-linux/YEMT.so lib/lv2/YEMT.lv2/manifest.ttl lib/lv2/YEMT.lv2/libYEMT.so; do
  [ -s "$prefix/$file" ] || fail "$file is not installed"
done
[ -x "$prefix/bin/yemt" ] || fail "bin/yemt is not executable"
# Nothing of the build (objects, JUCE's helpers) in the bundles.
extra=$(find "$prefix/lib" -type f ! -name '*.so' ! -name '*.ttl')
[ -z "$extra" ] || fail "unexpected files in the bundles: $extra"

desktop-file-validate "$prefix/share/applications/yemt.desktop" || fail "the desktop entry is not valid"
grep -qx 'Exec=yemt' "$prefix/share/applications/yemt.desktop" || fail "the desktop entry does not start bin/yemt"
grep -qx 'Icon=yemt' "$prefix/share/applications/yemt.desktop" || fail "the desktop entry does not name the icon"
rsvg-convert -w 64 -h 64 -o "$prefix.icon.png" "$prefix/share/icons/hicolor/scalable/apps/yemt.svg" \
  || fail "the icon does not render"

# The manifest names the plug-in by the pinned URI: lilv finds it in the
# bundle, with its parameters. (The host tests instantiate it; lilv's own
# lv2bench skips it, as it offers no options feature.)
export LV2_PATH=$prefix/lib/lv2
lv2ls | grep -qx "$uri" || fail "lilv does not list $uri (it lists: $(lv2ls | tr '\n' ' '))"
lv2info "$uri" >"$prefix.lv2info" 2>&1 || { cat "$prefix.lv2info"; fail "lv2info $uri"; }
# The host parameters, as LV2 parameters of the plug-in's own description.
[ "$(grep -c '^plug:loop_' "$prefix/lib/lv2/YEMT.lv2/dsp.ttl")" -eq 47 ] || fail "the LV2 plug-in does not list 47 parameters"
echo "[install] passed"
