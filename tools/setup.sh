#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12. Safe to run again: quick when all is there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format patch
  juce-modules-source
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
  libflac-dev libvorbis-dev libogg-dev
  libexpat1-dev nlohmann-json3-dev
  libgtk-3-dev libwebkit2gtk-4.0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth
  chromium
)
# The page is built with Node and npm; Debian's serve where the machine has none of its own.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

bash "$(dirname "$0")/install-missing.sh" "${packages[@]}"

# Playwright, which drives the page tests, wants Node 20 or later; Debian 12's own is 18.
node -e 'process.exit(+process.versions.node.split(".")[0] >= 20 ? 0 : 1)' \
  || echo "warning: Node $(node --version) is older than 20: the page tests will fail" >&2

# The page's build and test packages, exactly as the lockfile pins them.
cd "$(dirname "$0")/.."
if ! cmp -s package-lock.json node_modules/.tovra42-lock 2>/dev/null; then
  npm ci --no-audit --no-fund
  cp package-lock.json node_modules/.tovra42-lock
fi
