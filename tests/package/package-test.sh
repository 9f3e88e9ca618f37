#!/usr/bin/env bash
# The Debian package checked as a user's system would hold it.
#   package-test.sh build WORK BUILD_DIR VERSION CPACK   builds WORK/velmora_VERSION_amd64.deb, unpacks it into WORK/root
#   package-test.sh CHECK WORK                           one check on the unpacked root (see the cases below)
set -euo pipefail
check="$1"
work="${2:?work folder}"
root="$work/root"
fail() { echo "FAIL: $*" >&2; exit 1; }

case "$check" in
build)
  build="$3" version="$4" cpack="$5"
  # Only what this script makes is removed.
  mkdir -p "$work"
  rm -rf "$root" "$work/_CPack_Packages" "$work"/velmora*.deb "$work/run"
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
    symbols="$(nm -D --defined-only "$root/$so")"
    grep -Eq ' (GetPluginFactory|lv2_descriptor)$' <<< "$symbols" || fail "/$so exports no plug-in entry point"
    libraries="$(ldd "$root/$so")"
    ! grep 'not found' <<< "$libraries" || fail "/$so lacks libraries"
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
  out="$(lv2_validate "$bundle"/*.ttl 2>&1)" || true
  grep -q '^Found [0-9]* errors\? among' <<< "$out" || grep -q 'checked' <<< "$out" || { printf '%s\n' "$out"; fail "lv2_validate did not run"; }
  # JUCE's wrapper gives its parameters lv2:portProperty lv2:enumeration or lv2:toggled, which hosts
  # read for parameters as for ports, while the schema allows the property on ports only. Every
  # other error fails.
  others="$(printf '%s\n' "$out" | awk '
    function flush() { if (block != "" && block !~ allowed) { print block; n++ } block = "" }
    BEGIN { allowed = "^error: Subject not in domain <http://lv2plug.in/ns/lv2core#Port> https://corvenal.audio/plugins/velmora:[A-Za-z0-9]+ http://lv2plug.in/ns/lv2core#portProperty http://lv2plug.in/ns/lv2core#(enumeration|toggled)$" }
    /^error:/ { flush(); block = $0; next }
    /^       / && block != "" { sub(/^ +/, ""); block = block " " $0; next }
    { flush() }
    END { flush() }')"
  [ -z "$others" ] || { printf '%s\n' "$out"; fail "errors besides the parameters' port properties: $others"; }
  info="$(LV2_PATH="$root/usr/lib/lv2" lv2info https://corvenal.audio/plugins/velmora 2>&1)" || true
  grep -q '^	Name: *Velmora$' <<< "$info" || { printf '%s\n' "$info"; fail "lilv does not find the plug-in in the installed bundle"; }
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
  lintian --fail-on error --tag-display-limit 0 "$work/velmora.deb"
  ;;

*) fail "unknown check $check" ;;
esac
