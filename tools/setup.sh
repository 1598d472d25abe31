#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quick when all are present.
# As root it installs what is missing; otherwise it prints the command and stops.
set -euo pipefail

packages=(g++-multilib cmake make python3 googletest valgrind libc6-dbg:i386 clang libclang-rt-14-dev)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

need_i386=0
for p in "${missing[@]}"; do
    case "$p" in *:i386) need_i386=1 ;; esac
done

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    [ $need_i386 -eq 1 ] && echo "Run: sudo dpkg --add-architecture i386" >&2
    echo "Run: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi

if [ $need_i386 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
