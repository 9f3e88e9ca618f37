#!/usr/bin/env bash
# Installs what is missing, builds Velmora (Release), installs the VST3 and LV2 bundles for
# this user and renders the demo with the command-line renderer.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$VELMORA_ROOT/scripts/install-deps.sh"

build="$VELMORA_ROOT/build"
velmora_configure "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$JOBS" --target Velmora_VST3 Velmora_LV2 Velmora_Standalone velmora-render

artefacts="$build/plugin/Velmora_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/Velmora.vst3" "$HOME/.lv2/Velmora.lv2"
cp -R "$artefacts/VST3/Velmora.vst3" "$HOME/.vst3/"
cp -R "$artefacts/LV2/Velmora.lv2" "$HOME/.lv2/"
echo "Installed $HOME/.vst3/Velmora.vst3 and $HOME/.lv2/Velmora.lv2"
echo "Standalone app: $artefacts/Standalone/Velmora"

mkdir -p "$VELMORA_ROOT/out"
"$build/cli/velmora-render" -o "$VELMORA_ROOT/out/velmora-demo.wav"
echo "Demo rendered to $VELMORA_ROOT/out/velmora-demo.wav"
