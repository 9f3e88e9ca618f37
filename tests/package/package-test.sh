#!/usr/bin/env bash
# The Debian package checked as a user's system would hold it.
#   package-test.sh build BUILD_DIR WORK VERSION CPACK   builds WORK/velmora_VERSION_amd64.deb, unpacks it into WORK/root
#   package-test.sh CHECK WORK                           one check on the unpacked root (see the cases below)
set -euo pipefail
check="$1"
work="${2:?work folder}"
root="$work/root"
fail() { echo "FAIL: $*" >&2; exit 1; }

case "$check" in
build)
  build="$3" version="$4" cpack="$5"
  rm -rf "$work"
  mkdir -p "$work"
  "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work" > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
  deb="$work/velmora_${version}_amd64.deb"
  [ -f "$deb" ] || { ls "$work"; fail "no $deb"; }
  ln -s "$(basename "$deb")" "$work/velmora.deb"
  dpkg-deb -x "$deb" "$root"
  dpkg-deb -f "$deb" > "$work/control"
  cat "$work/control"
  ;;

FilesWhereHostsLook)
  expected=(
    usr/bin/velmora usr/bin/velmora-render
    usr/lib/vst3/Velmora.vst3/Contents/x86_64-linux/Velmora.so
    usr/lib/lv2/Velmora.lv2/manifest.ttl usr/lib/lv2/Velmora.lv2/dsp.ttl usr/lib/lv2/Velmora.lv2/ui.ttl
    usr/lib/lv2/Velmora.lv2/libVelmora.so
    usr/share/applications/velmora.desktop usr/share/icons/hicolor/scalable/apps/velmora.svg
    usr/share/man/man1/velmora.1.gz usr/share/man/man1/velmora-render.1.gz
    usr/share/doc/velmora/copyright usr/share/doc/velmora/changelog.gz
  )
  for f in "${expected[@]}"; do
    [ -f "$root/$f" ] || fail "missing /$f"
  done
  for f in usr/bin/velmora usr/bin/velmora-render; do
    [ -x "$root/$f" ] || fail "/$f is not executable"
  done
  # Nothing else, and nothing outside /usr.
  unexpected="$(cd "$root" && find . -type f | sed 's|^\./||' | sort | comm -23 - <(printf '%s\n' "${expected[@]}" | sort))"
  [ -z "$unexpected" ] || fail "unexpected files: $unexpected"
  # The bundles' modules are plug-ins, loaded without any build folder on the library path.
  for so in usr/lib/vst3/Velmora.vst3/Contents/x86_64-linux/Velmora.so usr/lib/lv2/Velmora.lv2/libVelmora.so; do
    nm -D --defined-only "$root/$so" | grep -Eq ' (GetPluginFactory|lv2_descriptor)$' || fail "/$so exports no plug-in entry point"
    ! ldd "$root/$so" | grep -q 'not found' || fail "/$so: $(ldd "$root/$so" | grep 'not found')"
  done
  # The desktop entry runs the installed app and shows the installed icon.
  desktop="$root/usr/share/applications/velmora.desktop"
  grep -qx 'Exec=velmora' "$desktop" || fail "desktop entry does not run velmora"
  grep -qx 'Icon=velmora' "$desktop" || fail "desktop entry does not show the velmora icon"
  if command -v desktop-file-validate > /dev/null; then desktop-file-validate "$desktop"; fi
  xmllint --noout "$root/usr/share/icons/hicolor/scalable/apps/velmora.svg" || fail "the icon is no XML document"
  grep -q '<svg ' "$root/usr/share/icons/hicolor/scalable/apps/velmora.svg" || fail "the icon is no SVG image"
  # Dependencies found by dpkg-shlibdeps, as the binaries link them.
  depends="$(sed -n 's/^Depends: //p' "$work/control")"
  for lib in libfftw3-double3 libasound2 libfreetype6 libc6; do
    [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends lacks $lib: $depends"
  done
  grep -q "^Architecture: amd64$" "$work/control" || fail "not an amd64 package"
  ;;

Lv2BundleValidates)
  bundle="$root/usr/lib/lv2/Velmora.lv2"
  out="$(lv2_validate "$bundle"/*.ttl 2>&1)" && exit 0
  # JUCE's wrapper gives its parameters lv2:portProperty lv2:enumeration or lv2:toggled, which hosts
  # read for parameters as for ports, while the schema allows the property on ports only. Every
  # other error fails.
  errors="$(printf '%s\n' "$out" | grep -c '^error:' || true)"
  allowed="$(printf '%s\n' "$out" | grep -A3 '^error: Subject not in domain <http://lv2plug.in/ns/lv2core#Port>' \
    | paste - - - - - 2>/dev/null | grep -cE "velmora:[A-Za-z0-9]+[[:space:]]+http://lv2plug.in/ns/lv2core#portProperty[[:space:]]+http://lv2plug.in/ns/lv2core#(enumeration|toggled)" || true)"
  [ "$errors" -gt 0 ] && [ "$errors" -eq "$allowed" ] || { printf '%s\n' "$out"; fail "$((errors - allowed)) errors"; }
  LV2_PATH="$root/usr/lib/lv2" lv2info https://corvenal.audio/plugins/velmora | grep -q '^	Name: *Velmora$' \
    || fail "lilv does not find the plug-in in the installed bundle"
  ;;

RendererRuns)
  run="$work/run"
  rm -rf "$run"
  mkdir -p "$run/home"
  render="$root/usr/bin/velmora-render"
  HOME="$run/home" "$render" --help > "$run/help.txt" || fail "--help"
  grep -q '^Usage: velmora-render' "$run/help.txt" || fail "--help prints no usage"
  (cd "$run" && HOME="$run/home" "$render" > "$run/demo.log" 2>&1) || { cat "$run/demo.log"; fail "demo render"; }
  [ "$(head -c 4 "$run/velmora-demo.wav")" = RIFF ] || fail "the demo render wrote no WAV file"
  [ "$(stat -c %s "$run/velmora-demo.wav")" -gt 100000 ] || fail "the demo render is too short"
  ;;

ManualListsEveryOption)
  help="$(HOME="$work" "$root/usr/bin/velmora-render" --help)"
  manual="$(zcat "$root/usr/share/man/man1/velmora-render.1.gz" | sed 's/\\-/-/g')"
  for option in $(printf '%s\n' "$help" | grep -oE -- '--[a-z][a-z-]+' | sort -u); do
    grep -qF -- "$option" <<< "$manual" || fail "the manual page does not describe $option"
  done
  man --warnings -l "$root/usr/share/man/man1/velmora-render.1.gz" > /dev/null 2> "$work/man.log" || true
  [ ! -s "$work/man.log" ] || { cat "$work/man.log"; fail "man warns about the page"; }
  ;;

Lintian)
  # Errors fail; warnings are printed for the log.
  lintian --fail-on error --no-tag-display-limit "$work/velmora.deb"
  ;;

*) fail "unknown check $check" ;;
esac
