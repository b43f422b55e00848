#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build,
# the C++ tests again under AddressSanitizer + UndefinedBehaviorSanitizer,
# and again under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh

# configure_and_build DIR [cmake options...] [-- targets...]
configure_and_build() {
  local dir=$1; shift
  local options=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
  [ $# -gt 0 ] && shift && targets=("$@")
  cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$dir" --target "${targets[@]}"
  else
    cmake --build "$dir"
  fi
}

echo "== normal build"
# The Python module is built (and tested) only here, against Debian's interpreter.
configure_and_build build -DPython3_EXECUTABLE=/usr/bin/python3
ctest --test-dir build --output-on-failure
if compgen -G "tests/python/test_*.py" >/dev/null; then
  PYTHONPATH="$root/build/python" /usr/bin/python3 -m pytest -q tests/python
fi

echo "== address + undefined sanitizers"
configure_and_build build-asan \
  -DVEMRA_SANITIZE=address,undefined -DVEMRA_BUILD_PYTHON=OFF -DVEMRA_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure

# Every C++ test again: the listener threads, the parallel evaluation of the
# circuits (split levels run on plain threads in this build, so the
# detector sees them), targets solved side by side and stopped solves.
echo "== thread sanitizer"
configure_and_build build-tsan -DVEMRA_SANITIZE=thread -DVEMRA_BUILD_PYTHON=OFF -DVEMRA_BUILD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure
