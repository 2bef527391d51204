#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
#   AddressSanitizer + UndefinedBehaviorSanitizer on every test but the browser ones (label "browser":
#   headless Chromium, heavy, nothing of ours to instrument in it), ThreadSanitizer on the concurrency
#   tests (Qt ones included; tests/tsan.supp covers Qt's uninstrumented internals), each libFuzzer
#   target for a bounded time, then the whole suite of the main build, then the Debian packages
#   (built with lintian, and a Designer form compiled against the -dev package).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# The compiler cache makes a run after the first one quick; CCACHE_BASEDIR lets clones in other
# folders share it.
export CCACHE_BASEDIR=$PWD
# Debug information names the build folder, so ccache puts the working folder into the key of every
# file compiled with -g unless told not to: a clone in another folder then missed on nearly every file.
export CCACHE_NOHASHDIR=1
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

configure() {  # configure <folder> <cmake options...>
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DPYROLAN_WERROR=ON "${launcher[@]}" "$@" >/dev/null
}

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure build/asan -DCMAKE_BUILD_TYPE=Debug -DPYROLAN_SANITIZER=address -DPYROLAN_BENCH=OFF
cmake --build build/asan
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -LE browser --output-on-failure -j2

echo "== ThreadSanitizer"
configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPYROLAN_SANITIZER=thread -DPYROLAN_BENCH=OFF
cmake --build build/tsan --target pyrolan_concurrency_tests
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build/tsan -L concurrency --output-on-failure -j2

echo "== libFuzzer"
configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DPYROLAN_FUZZ=ON \
  -DPYROLAN_BENCH=OFF
cmake --build build/fuzz --target pyrolan_fuzzers
bash scripts/run-fuzzers.sh build/fuzz

echo "== Main build"
configure build/main -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/main
ctest --test-dir build/main --output-on-failure -j2

echo "== Debian packages"
bash tests/packaging/check-packages.sh
