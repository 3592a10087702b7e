#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the tour.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
orvvl_setup
cmake --preset release >/dev/null
cmake --build --preset release --target orvvl_tour
./build/release/orvvl_tour
