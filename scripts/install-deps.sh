#!/usr/bin/env bash
# Installs what building, running and testing Pembrix needs on Debian 12, and
# nothing when everything is already there. Used by both README commands.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libsqlite3-dev sqlite3 libssl-dev libsodium-dev libargon2-dev argon2
  nlohmann-json3-dev zlib1g-dev libbrotli-dev libnats-dev
  libgtest-dev googletest
  webkit2gtk-driver nats-server xvfb xauth dbus-x11
  fonts-dejavu-core
  poppler-utils zbar-tools
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The interface's packages, exactly as the lockfile pins them; skipped when
# node_modules already matches the lockfile.
if [ ! -f ui/node_modules/.package-lock.json ] || ! cmp -s ui/package-lock.json ui/.installed-lock 2>/dev/null; then
  (cd ui && npm ci --no-audit --no-fund)
  cp ui/package-lock.json ui/.installed-lock
fi
