#!/usr/bin/env bash
# Installs what is missing, builds the program (none of the test suites or
# benchmarks) and starts Pembrix Invoice. It needs a display; on a machine
# without one: xvfb-run -a scripts/start.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh --target pembrix
exec build/pembrix "$@"
