# Shared by the build and test scripts.
VELMORA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-2}"

# configure BUILD_DIR [cmake args...]
velmora_configure() {
  local dir="$1"; shift
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    # Paths relative to the checkout, so a fresh clone elsewhere still hits the cache.
    # The size is set for this project's builds only, never in the user's own ccache settings.
    export CCACHE_BASEDIR="$VELMORA_ROOT" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$VELMORA_ROOT" -B "$dir" -G Ninja "${launcher[@]}" "$@"
}
