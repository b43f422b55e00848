#!/usr/bin/env bash
# Installs what is missing, builds the Python module and runs the example
# model end to end: compile, take the reactive circuit, update, print.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build --target vemra
PYTHONPATH="$root/build/python" /usr/bin/python3 examples/quick_start.py
