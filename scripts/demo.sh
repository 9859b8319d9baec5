#!/usr/bin/env bash
# The main job: builds the native library and mtbridge (installing what is
# missing), then runs `mtbridge demo`: a simulated terminal and a host
# session against it through the real library.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j"${JOBS:-$(nproc)}" --target mtbridge velmora
exec build/native/mtbridge demo "$@"
