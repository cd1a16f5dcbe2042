#!/usr/bin/env bash
# Checks what users install from a build folder (default build/, which ./test.sh makes):
#   1. `cmake --install` into a staging folder puts the program, its manual page and both
#      completions where they belong, and the staged program runs on its own;
#   2. `cpack -G DEB` makes sorafumi_<version>_<arch>.deb (sorafumi-vulkan_… for the Vulkan
#      build) with the right name, version, architecture and Depends, holding nothing outside
#      /usr and no script that runs at install time; the extracted program runs.
# Prints the package's Depends and size.
#   scripts/install-check.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(cd "${1:-build}" && pwd)
[[ -x $build/sorafumi ]] || { echo "no program in $build: build it first" >&2; exit 2; }
package=sorafumi
grep -q '^SORAFUMI_GPU:STRING=vulkan$' "$build/CMakeCache.txt" && package=sorafumi-vulkan
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

source "$root/scripts/lib/checks.sh"
# runs PROGRAM: --version and --help of a copy of the program, away from the checkout, in an
# environment of its own.
runs() {
  local program=$1 out
  out=$(env -i PATH=/usr/bin:/bin HOME="$work/home" "$program" --version) ||
    fail "$program --version failed"
  [[ $out == "sorafumi $version (whisper.cpp "* ]] || fail "$program --version says: $out"
  out=$(env -i PATH=/usr/bin:/bin HOME="$work/home" "$program" --help) ||
    fail "$program --help failed"
  [[ $out == 使い方：sorafumi* ]] || fail "$program --help says: ${out:0:80}"
  # Nothing of the checkout is needed: no run path, no library from it.
  readelf -d "$program" | grep -qE 'RPATH|RUNPATH' && fail "$program has a run path"
  ldd "$program" | grep -qF "$root" && fail "$program loads a library from the checkout"
  return 0
}

stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix /usr/local >/dev/null
for file in bin/sorafumi share/man/man1/sorafumi.1.gz \
  share/bash-completion/completions/sorafumi share/zsh/site-functions/_sorafumi; do
  [[ -f $stage/usr/local/$file ]] || fail "cmake --install put no $file"
done
[[ $(cd "$stage" && find . -type f | sort) == $(printf '%s\n' \
  ./usr/local/bin/sorafumi ./usr/local/share/bash-completion/completions/sorafumi \
  ./usr/local/share/man/man1/sorafumi.1.gz ./usr/local/share/zsh/site-functions/_sorafumi) ]] ||
  fail "cmake --install put more: $(cd "$stage" && find . -type f)"
runs "$stage/usr/local/bin/sorafumi"

(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || fail "cpack: $(cat "$work/cpack.log")"
arch=$(dpkg --print-architecture)
deb=$build/${package}_${version}_${arch}.deb
[[ -f $deb ]] || fail "no $deb"
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == "$package" ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
for needed in ffmpeg libc6 libcurl4 libsndfile1 libssl3 libstdc++6; do
  [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
[[ $package == sorafumi-vulkan && $depends != *libvulkan1* ]] && fail "Depends lacks libvulkan1"
outside=$(dpkg-deb --contents "$deb" | awk '{print $6}' | grep -vE '^\./(usr/.*)?$' || true)
[[ -z $outside ]] || fail "the package holds files outside /usr: $outside"
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -vE '^\./(control|md5sums)?$' || true)
[[ -z $scripts ]] || fail "the package runs something at install time: $scripts"
dpkg-deb -x "$deb" "$work/extracted"
runs "$work/extracted/usr/bin/sorafumi"

echo "$(basename "$deb"): $(du -k "$deb" | cut -f1) KB, installed $(field Installed-Size) KB"
echo "Depends: $depends"
finish "install and package checks passed"
