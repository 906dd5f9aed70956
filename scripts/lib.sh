# Shared by the scripts: configure and build one flavour of the tree.
# Flavours: normal (warnings as errors), asan (ASan +
# UBSan), tsan (TSan), i386 (the controller's 32-bit x86, warnings as
# errors), run (what scripts/run starts: no tests, no benchmarks).

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

# ccache: paths taken relative to the tree, so another clone of it hits the
# same entries; room for the builds (four flavours, run, fuzz, package).
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}

# build_flavour FLAVOUR [TARGET...]: configures build/FLAVOUR and builds the
# targets named, or everything.
build_flavour() {
  local flavour=$1
  shift
  local dir="$root/build/$flavour"
  local sanitize=none type=RelWithDebInfo extra=()
  # The benchmarks are left out of the sanitizer builds: nothing measures
  # under a sanitizer. bench/footprint/run takes the normal and i386 trees.
  case "$flavour" in
    normal) ;;
    run) extra=(-DINTERCOM_TESTS=OFF -DINTERCOM_BENCH=OFF) ;;
    i386) extra=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386.cmake") ;;
    asan) sanitize=address; type=Debug; extra=(-DINTERCOM_BENCH=OFF) ;;
    tsan) sanitize=thread; type=Debug; extra=(-DINTERCOM_BENCH=OFF) ;;
    *) echo "unknown flavour: $flavour" >&2; return 2 ;;
  esac
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DINTERCOM_SANITIZE="$sanitize" \
    "${extra[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
}
