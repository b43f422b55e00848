#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build
# (C++ tests and the pytest suite), the C++ tests and the pytest suite again
# under AddressSanitizer + UndefinedBehaviorSanitizer, and the C++ tests again
# under ThreadSanitizer. A compiler warning fails every build.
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
  cmake -S . -B "$dir" -G Ninja -DVEMRA_WERROR=ON "${options[@]}" >/dev/null
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$dir" --target "${targets[@]}"
  else
    cmake --build "$dir"
  fi
}

# run_pytest DIR [pytest options...]: the suite against the module built in DIR.
run_pytest() {
  local dir=$1; shift
  if compgen -G "tests/python/test_*.py" >/dev/null; then
    PYTHONPATH="$root/$dir/python" /usr/bin/python3 -m pytest -q "$@" tests/python
  fi
}

echo "== normal build"
# The Python module is built against Debian's interpreter.
configure_and_build build -DPython3_EXECUTABLE=/usr/bin/python3
ctest --test-dir build --output-on-failure
run_pytest build

echo "== address + undefined sanitizers"
configure_and_build build-asan -DPython3_EXECUTABLE=/usr/bin/python3 -DVEMRA_BUILD_PYTHON=ON \
  -DVEMRA_SANITIZE=address,undefined -DVEMRA_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure
# The pytest suite against the sanitized module, in the uninstrumented
# interpreter (child processes inherit all of this):
# - LD_PRELOAD: the ASan runtime must come first in the process. libstdc++
#   follows it because the interpreter does not link it: without it at start-up
#   ASan finds no __cxa_throw to wrap and the module's first throw fails a
#   CHECK. The UBSan runtime needs no preload; the module loads it.
# - detect_leaks=0: the interpreter keeps its objects at exit, which LeakSanitizer
#   reports as leaks of python3 and NumPy frames; the C++ tests above check leaks.
# - abort_on_error / halt_on_error: a report ends the run and fails it.
# - VEMRA_SANITIZED=address: tests that cannot run under ASan skip themselves.
# - --capture=sys: a report written to file descriptor 2 reaches the log
#   (fd capture would swallow it when the process aborts); -rs lists the skips.
LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so.6)" \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  VEMRA_SANITIZED=address run_pytest build-asan --capture=sys -rs

# Every C++ test again: the listener threads, the parallel evaluation of the
# circuits (split levels run on plain threads in this build, so the
# detector sees them) and stopped solves.
echo "== thread sanitizer"
configure_and_build build-tsan -DVEMRA_SANITIZE=thread -DVEMRA_BUILD_PYTHON=OFF -DVEMRA_BUILD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure
