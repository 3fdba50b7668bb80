#!/usr/bin/env bash
# Builds the Debian package build/package/talvorn-wallet_<version>_<arch>.deb:
# the package preset (a release build without tests or benchmarks, with
# Debian's hardening flags and the ML-DSA-87 provider linked against the
# static OpenSSL 3.5 of scripts/openssl35.sh), packed by CPack's DEB
# generator with dependencies computed by dpkg-shlibdeps, then checked with
# lintian, whose report goes to standard error. Fails on any lintian error.
# The package's path is the last line of standard output.
#
# The build is reproducible: one commit gives the same bytes in any clone, at
# any time (scripts/check-reproducible.sh checks it). The package's
# timestamps are the commit's time, no path of the clone reaches a binary, and
# the archive is packed with sorted members, root as owner and fixed modes.
set -euo pipefail
umask 022
ROOT=$(cd "$(dirname "$0")/.." && pwd -P)
cd "$ROOT"
source scripts/lib.sh

# The commit's time stands for the build's wherever a time is recorded;
# outside a git checkout, the date of the packaging changelog does.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
    SOURCE_DATE_EPOCH=$(date -d "$(sed -n 's/^ -- .*>  //p' packaging/changelog.in)" +%s)
fi
export SOURCE_DATE_EPOCH

ensure_packages "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
openssl=$(scripts/openssl35.sh)
build=$ROOT/build/package

# Debian's own compiler and linker flags (fortified calls, stack protector,
# read-only relocations). The prefix map writes the clone's path, under which
# the build directory lies too, as "." in file names and debug information;
# -Wdate-time fails the build on __DATE__ and __TIME__; the build ID is the
# SHA-1 of the linked content. The OpenSSL cache lies under the builder's home
# directory, and the provider's debug information names the headers it took
# from there: stripping removes the names but not the build ID computed over
# them, so that path is mapped too.
flags() { DEB_BUILD_MAINT_OPTIONS='' dpkg-buildflags --get "$1"; }
reproducible="-ffile-prefix-map=$ROOT=. -Wdate-time"
if [[ $openssl != system ]]; then
  reproducible+=" -ffile-prefix-map=$openssl=openssl -ffile-prefix-map=$(cd "$openssl" && pwd -P)=openssl"
fi
cmake --preset package -DTALVORN_OPENSSL_PREFIX="$openssl" \
  -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS) $reproducible" \
  -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS) $reproducible" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS) -Wl,--build-id=sha1" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS) -Wl,--build-id=sha1" >/dev/null
cmake --build --preset package >&2

rm -f "$build"/talvorn-wallet_*.deb
(cd "$build" && cpack -G DEB >&2)
deb=$(ls "$build"/talvorn-wallet_*.deb)

# CPack adds postinst and postrm scripts that run ldconfig for any shared
# object under /usr/lib; the provider's directory is private and never in the
# loader's cache, so the package is rebuilt without them. The rebuild also
# makes it reproducible: md5sums in sorted order, every mode without group or
# other write, every timestamp the commit's, and dpkg-deb packs the members
# sorted, owned by root, in an ar archive dated SOURCE_DATE_EPOCH.
unpacked=$build/deb-root
rm -rf "$unpacked"
dpkg-deb -R "$deb" "$unpacked"
rm -f "$unpacked"/DEBIAN/postinst "$unpacked"/DEBIAN/postrm
(cd "$unpacked" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' |
  LC_ALL=C sort -z | xargs -0r md5sum) >"$unpacked/DEBIAN/md5sums"
chmod -R go-w "$unpacked"
find "$unpacked" -type d -exec chmod 0755 {} +
find "$unpacked" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
dpkg-deb --root-owner-group -Zxz -b "$unpacked" "$deb" >/dev/null
rm -rf "$unpacked"

if [[ $(dpkg-deb -c "$deb") != *' ./usr/lib/talvorn/libtalvorn_oqs.so'* ]]; then
  echo "package.sh: $deb holds no ML-DSA-87 provider (no OpenSSL 3.5 was found)" >&2
  exit 1
fi
lintian --fail-on error --display-info "$deb" >&2
echo "$deb"
