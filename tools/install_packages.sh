#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are missing,
# when run as root on a Debian machine; otherwise does nothing, so that the
# scripts that call it also run as an ordinary user with the packages there.
set -euo pipefail
[ "$(id -u)" = 0 ] && command -v dpkg >/dev/null || exit 0
missing=()
for p in "$@"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
[ ${#missing[@]} -gt 0 ] || exit 0
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
