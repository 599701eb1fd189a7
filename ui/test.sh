#!/usr/bin/env bash
# Runs the interface's own tests (Vitest).
set -euo pipefail
cd "$(dirname "$0")"
npx vitest run
