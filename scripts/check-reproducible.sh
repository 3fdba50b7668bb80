#!/usr/bin/env bash
# Checks that the Debian package is reproducible: builds it with
# scripts/package.sh twice from the current commit (HEAD; changes not
# committed are not part of it), in two fresh clones at different paths, one
# after the other and under a different umask, time zone and locale, then
# compares the two packages' SHA-256. On a mismatch it installs diffoscope,
# prints the start of its report, leaves both packages and the whole report in
# build/reproducible/, and fails.
#
# Both builds reuse the OpenSSL 3.5 of scripts/openssl35.sh only when its
# cache says it is path-independent (its .reproducible file), each from a copy
# at a different path, or the system's OpenSSL is used; otherwise, and always
# with --fresh-openssl, each clone builds its own OpenSSL in a cache of its
# own, at a different path.
#
# Usage: scripts/check-reproducible.sh [--fresh-openssl]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd -P)
source "$ROOT/scripts/lib.sh"

fresh_openssl=0
case ${1:-} in
  '') ;;
  --fresh-openssl) fresh_openssl=1 ;;
  *)
    echo "usage: scripts/check-reproducible.sh [--fresh-openssl]" >&2
    exit 2
    ;;
esac

say() { printf 'check-reproducible: %s\n' "$*" >&2; }

commit=$(git -C "$ROOT" rev-parse HEAD)
if [[ -n $(git -C "$ROOT" status --porcelain --untracked-files=no) ]]; then
  say "the work tree has changes that are not committed; checking the commit ${commit:0:12} without them"
fi

started=$(date +%s)
scratch_a=$(mktemp -d)
scratch_b=$(mktemp -d)
trap 'rm -rf "$scratch_a" "$scratch_b"' EXIT
# Different depths, so the two paths differ in length too.
clone_a=$scratch_a/talvorn-wallet
clone_b=$scratch_b/elsewhere/a-longer-name/talvorn

# A clone holding nothing but the commit: package.sh needs nothing beside it.
clone() {
  mkdir -p "$1"
  git -C "$1" init --quiet
  git -C "$1" fetch --quiet "$ROOT" "$commit"
  git -C "$1" checkout --quiet --detach FETCH_HEAD
}
clone "$clone_a"
clone "$clone_b"

cache_a=
cache_b=
openssl=$("$clone_a/scripts/openssl35.sh")
if ((fresh_openssl)) || [[ $openssl != system && ! -e $openssl/.reproducible ]]; then
  cache_a=$scratch_a/cache
  cache_b=$scratch_b/elsewhere/cache
  say "each build builds its own OpenSSL 3.5 (a few minutes each)"
elif [[ $openssl != system ]]; then
  # Each build gets a copy at a path of its own, as two builders' home
  # directories would differ: where the OpenSSL lies must not matter either.
  cache_a=$scratch_a/cache
  cache_b=$scratch_b/elsewhere/cache
  mkdir -p "$cache_a" "$cache_b"
  cp -a "$openssl" "$cache_a/"
  cp -a "$openssl" "$cache_b/"
  say "both builds use copies, at two paths, of the path-independent OpenSSL 3.5 in $openssl"
fi

# build CLONE CACHE UMASK TZ LOCALE: prints the package's path. The caller's
# SOURCE_DATE_EPOCH and compiler launchers (ccache would hide a compiler that
# is not deterministic) are left out.
build() {
  local clone=$1 cache=$2 log=$1/../package.log
  say "building in $clone"
  if ! (
    umask "$3"
    cd "$clone"
    env -u SOURCE_DATE_EPOCH -u CMAKE_C_COMPILER_LAUNCHER -u CMAKE_CXX_COMPILER_LAUNCHER \
      ${cache:+TALVORN_CACHE_DIR="$cache"} TZ="$4" LC_ALL="$5" scripts/package.sh
  ) >"$log.out" 2>"$log"; then
    tail -n 40 "$log" >&2
    say "scripts/package.sh failed in $clone"
    exit 1
  fi
  tail -n 1 "$log.out"
}
deb_a=$(build "$clone_a" "$cache_a" 022 UTC C)
deb_b=$(build "$clone_b" "$cache_b" 002 Pacific/Kiritimati C.UTF-8)

sum_a=$(sha256sum "$deb_a" | cut -d' ' -f1)
sum_b=$(sha256sum "$deb_b" | cut -d' ' -f1)
echo "$sum_a  $(basename "$deb_a")  (first build)"
echo "$sum_b  $(basename "$deb_b")  (second build)"
elapsed=$(($(date +%s) - started))
if [[ $sum_a == "$sum_b" && $(basename "$deb_a") == "$(basename "$deb_b")" ]]; then
  say "reproducible: commit ${commit:0:12} gives the same package twice (${elapsed} s)"
  exit 0
fi

out=$ROOT/build/reproducible
rm -rf "$out"
mkdir -p "$out/first" "$out/second"
cp "$deb_a" "$out/first/"
cp "$deb_b" "$out/second/"
ensure_packages diffoscope-minimal
say "the packages differ; diffoscope's report (the whole of it in $out/diffoscope.txt):"
diffoscope --text "$out/diffoscope.txt" "$out/first/$(basename "$deb_a")" "$out/second/$(basename "$deb_b")" || true
head -n 150 "$out/diffoscope.txt"
say "NOT reproducible: commit ${commit:0:12} gave two different packages (${elapsed} s)"
exit 1
