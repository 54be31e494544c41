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
  clang libclang-rt-dev
  webkit2gtk-driver nats-server xvfb xauth dbus-x11
  fonts-dejavu-core
  poppler-utils zbar-tools
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The interface's packages need what every engine range in
# ui/package-lock.json allows together (vite and rolldown ask for ^20.19.0 or
# >=22.12.0, eslint's packages for ^20.19.0, ^22.13.0 or >=24): Node.js
# ^20.19.0 || ^22.13.0 || >=24. Debian 12's own nodejs (18) is too old, so an
# older Node.js stops the set-up here, before anything is installed, rather
# than the interface build failing much later.
NODE_NEEDED="^20.19.0 || ^22.13.0 || >=24"
node_version_ok() {  # VERSION (with or without a leading v)
  local major minor rest
  IFS=. read -r major minor rest <<<"${1#v}"
  [[ "$major" =~ ^[0-9]+$ && "$minor" =~ ^[0-9]+$ ]] || return 1
  if [ "$major" -eq 20 ]; then [ "$minor" -ge 19 ]; return; fi
  if [ "$major" -eq 22 ]; then [ "$minor" -ge 13 ]; return; fi
  [ "$major" -ge 24 ]
}
node_too_old() {  # WHAT FOUND
  echo "Pembrix needs Node.js $NODE_NEEDED to build its interface; $1 $2." >&2
  echo "Debian 12's own nodejs package is too old. Install a current Node.js (for example" >&2
  echo "from https://nodejs.org or the NodeSource packages) and run this again." >&2
  exit 1
}
install_node=false
if command -v node >/dev/null 2>&1; then
  found="$(node --version)"
  node_version_ok "$found" || node_too_old "found" "$found"
  command -v npm >/dev/null 2>&1 || node_too_old "found Node.js $found but" "no npm beside it"
else
  # Only a packaged nodejs that is new enough is worth installing.
  candidate="$(apt-cache policy nodejs 2>/dev/null | sed -n 's/^ *Candidate: *//p')"
  if [ -z "$candidate" ] || [ "$candidate" = "(none)" ] || ! node_version_ok "$candidate"; then
    node_too_old "none is installed and the package sources offer" "${candidate:-no nodejs}"
  fi
  install_node=true
fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if $install_node; then
  # NodeSource's nodejs carries npm; Debian's separate npm package would pull
  # in its own, older nodejs.
  missing+=(nodejs)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
if $install_node; then
  command -v npm >/dev/null 2>&1 || node_too_old "the installed nodejs package brought" "no npm"
fi

# The interface's packages, exactly as the lockfile pins them; skipped when
# node_modules already matches the lockfile.
if [ ! -f ui/node_modules/.package-lock.json ] || ! cmp -s ui/package-lock.json ui/.installed-lock 2>/dev/null; then
  (cd ui && npm ci --no-audit --no-fund)
  cp ui/package-lock.json ui/.installed-lock
fi
