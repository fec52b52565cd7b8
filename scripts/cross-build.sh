#!/usr/bin/env bash
# Builds the LV2 bundle and a Debian package for an ARM board with Debian's
# cross compiler. Usage: bash scripts/cross-build.sh arm64|armhf [cmake args]
#   -> build-<arch>/lv2/velmora.lv2 and build-<arch>/velmora_<version>_<arch>.deb
# Extra arguments go to the configure step (the test step passes
# -DVELMORA_BUILD_TESTS=ON).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

arch="${1:-}"
case "$arch" in
    arm64) toolchain=cmake/toolchains/aarch64-linux-gnu.cmake ;;
    armhf) toolchain=cmake/toolchains/arm-linux-gnueabihf.cmake ;;
    *) echo "usage: bash scripts/cross-build.sh arm64|armhf [cmake args]" >&2; exit 2 ;;
esac
shift

dir="build-$arch"
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_TOOLS=OFF -DVELMORA_BUILD_BENCH=OFF "$@"
cmake --build "$dir" -j"${JOBS:-$(nproc)}"
rm -f "$dir"/velmora_*.deb
(cd "$dir" && cpack -G DEB > cpack.log 2>&1) || { cat "$dir/cpack.log"; exit 1; }

echo "cross-build: bundle  $PWD/$dir/lv2/velmora.lv2"
echo "cross-build: package $(ls "$PWD/$dir"/velmora_*_"$arch".deb)"
