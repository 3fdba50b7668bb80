#!/usr/bin/env bash
# Builds the Debian package build/package/talvorn-wallet_<version>_<arch>.deb:
# the package preset (a release build without tests or benchmarks, with
# Debian's hardening flags and the ML-DSA-87 provider linked against the
# static OpenSSL 3.5 of scripts/openssl35.sh), packed by CPack's DEB
# generator with dependencies computed by dpkg-shlibdeps, then checked with
# lintian, whose report goes to standard error. Fails on any lintian error.
# The package's path is the last line of standard output.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
source scripts/lib.sh

ensure_packages "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
openssl=$(scripts/openssl35.sh)
build=$ROOT/build/package

# Debian's own compiler and linker flags (fortified calls, stack protector,
# read-only relocations); the prefix map keeps build paths out of the binaries.
flags() { DEB_BUILD_MAINT_OPTIONS='' dpkg-buildflags --get "$1"; }
cmake --preset package -DTALVORN_OPENSSL_PREFIX="$openssl" \
  -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
cmake --build --preset package >&2

rm -f "$build"/talvorn-wallet_*.deb
(cd "$build" && cpack -G DEB >&2)
deb=$(ls "$build"/talvorn-wallet_*.deb)

# CPack adds postinst and postrm scripts that run ldconfig for any shared
# object under /usr/lib; the provider's directory is private and never in the
# loader's cache, so the package is rebuilt without them.
unpacked=$build/deb-root
rm -rf "$unpacked"
dpkg-deb -R "$deb" "$unpacked"
rm -f "$unpacked"/DEBIAN/postinst "$unpacked"/DEBIAN/postrm
dpkg-deb --root-owner-group -Zxz -b "$unpacked" "$deb" >/dev/null
rm -rf "$unpacked"

if [[ $(dpkg-deb -c "$deb") != *' ./usr/lib/talvorn/libtalvorn_oqs.so'* ]]; then
  echo "package.sh: $deb holds no ML-DSA-87 provider (no OpenSSL 3.5 was found)" >&2
  exit 1
fi
lintian --fail-on error --display-info "$deb" >&2
echo "$deb"
