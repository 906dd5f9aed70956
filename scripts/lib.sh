# Shared by the scripts: configure and build one flavour of the tree.
# Flavours: normal (warnings as errors), asan (ASan + UBSan), tsan (TSan),
# i386 (the controller's 32-bit x86, warnings as errors).

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

# ccache: paths taken relative to the tree, so another clone of it hits the
# same entries; room for the six builds (four flavours, fuzz, package).
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}

build_flavour() {
  local flavour=$1
  shift
  local dir="$root/build/$flavour"
  local sanitize=none type=RelWithDebInfo extra=()
  case "$flavour" in
    normal) ;;
    i386) extra=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386.cmake") ;;
    asan) sanitize=address; type=Debug ;;
    tsan) sanitize=thread; type=Debug ;;
    *) echo "unknown flavour: $flavour" >&2; return 2 ;;
  esac
  # Configure every time: folders join the build when they appear.
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DINTERCOM_SANITIZE="$sanitize" \
    "${extra[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
