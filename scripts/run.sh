#!/usr/bin/env bash
# Installs what is needed, builds, and starts Dornavy.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh build
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting Dornavy under a virtual X display (Xvfb)."
    exec xvfb-run -a -s "-screen 0 1600x1000x24" ./build/dornavy
fi
exec ./build/dornavy
