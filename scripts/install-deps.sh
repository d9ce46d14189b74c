#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing.
# Usage: scripts/install-deps.sh [extra-package...]
set -euo pipefail

packages=(build-essential cmake flex bison pkg-config qt6-base-dev googletest libgtest-dev
          libgmock-dev libbenchmark-dev libsqlite3-dev nlohmann-json3-dev libcli11-dev libedit-dev libcsv-dev
          clang-format clang-14 libclang-rt-14-dev clang-tidy-14 tmux
          # qf serve: Boost.Beast/Asio; its page is tested in headless Chromium.
          libboost-dev chromium chromium-driver python3 python3-selenium
          # scripts/compare-sqlite.sh: the sqlite3 shell and /usr/bin/time.
          sqlite3 time "$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
