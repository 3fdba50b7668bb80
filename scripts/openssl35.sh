#!/usr/bin/env bash
# Prints, as its only stdout line, the prefix of an OpenSSL >= 3.5 that has a
# position-independent static lib/libcrypto.a and include/, or the word
# "system" when the machine's own libcrypto is already new enough.
#
# Debian 12 ships OpenSSL 3.0, which has no ML-DSA, so this builds libcrypto
# from the openssl source package of Debian 13 (trixie). The source comes
# through a private apt configuration that reuses this machine's mirror and the
# Debian archive keyring, so apt checks the signed index and every file's
# checksum without touching the system's apt state. The result is cached
# outside the clone and reused by later runs.
#
# The library is path-independent: it holds no path of the cache or of the
# build tree, and its build date is the source package's, so one source
# version builds to the same bytes wherever and whenever it is built. The
# cache says so in its .reproducible file; a cache without one predates this
# and is rebuilt.
set -euo pipefail

readonly source_suite=trixie
# The directories compiled into libcrypto (OPENSSLDIR, MODULESDIR and
# ENGINESDIR): fixed, never the cache, and inside the package's private
# directory, where nothing exists: the provider reads no configuration file
# and loads no module.
readonly embedded_prefix=/usr/lib/talvorn/openssl
cache=${TALVORN_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/talvorn}
prefix=$cache/openssl-3.5
stamp=$prefix/.complete
reproducible=$prefix/.reproducible
log=$cache/openssl-3.5.log

say() { printf 'openssl35: %s\n' "$*" >&2; }

fail() {
  say "$*"
  if [[ -s $log ]]; then
    say "last lines of $log:"
    tail -n 40 "$log" >&2
  fi
  exit 1
}

# True when a dotted version string is at least 3.5.
at_least_3_5() {
  local major minor
  IFS=. read -r major minor _ <<<"$1"
  [[ $major =~ ^[0-9]+$ && $minor =~ ^[0-9]+$ ]] || return 1
  ((major > 3 || (major == 3 && minor >= 5)))
}

# The system's libcrypto counts only with its development files, since the
# provider compiles against its headers.
system_is_new_enough() {
  local version
  if command -v pkg-config >/dev/null 2>&1 &&
    version=$(pkg-config --modversion libcrypto 2>/dev/null); then
    at_least_3_5 "$version"
    return
  fi
  [[ -r /usr/include/openssl/opensslv.h ]] || return 1
  command -v openssl >/dev/null 2>&1 || return 1
  # "OpenSSL 3.0.19 27 Jan 2026 (Library: OpenSSL 3.0.19 ...)": the library
  # version is the one that matters when both are shown.
  version=$(openssl version 2>/dev/null | sed -n 's/.*Library: OpenSSL \([0-9.]*\).*/\1/p')
  [[ -n $version ]] || version=$(openssl version 2>/dev/null | awk '{print $2}')
  at_least_3_5 "$version"
}

as_root() {
  if ((EUID == 0)); then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    fail "need root to run: $*"
  fi
}

ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  ((${#missing[@]} == 0)) && return
  say "installing ${missing[*]}"
  {
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
      --no-install-recommends "${missing[@]}"
  } >>"$log" 2>&1 || fail "could not install ${missing[*]}"
}

# Prints "URI SIGNED_BY" for the system's main Debian archive and, when there
# is one, for its security archive ("security URI SIGNED_BY"), taken from the
# apt sources this machine already uses.
system_mirrors() {
  local codename
  # shellcheck disable=SC1091 # present on every Debian system
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [[ -n $codename ]] || return 0
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -r $f ]] || continue
    awk -v main="$codename" -v sec="$codename-security" '
      BEGIN { RS = ""; FS = "\n" }
      {
        types = ""; uris = ""; suites = ""; keys = ""; enabled = "yes"
        for (i = 1; i <= NF; i++) {
          line = $i
          if (line ~ /^#/) continue
          split(line, kv, ":")
          key = tolower(kv[1]); value = substr(line, length(kv[1]) + 2)
          gsub(/^[ \t]+|[ \t]+$/, "", value)
          if (key == "types") types = value
          else if (key == "uris") uris = value
          else if (key == "suites") suites = value
          else if (key == "signed-by") keys = value
          else if (key == "enabled") enabled = tolower(value)
        }
        if (enabled == "no" || types !~ /(^| )deb( |$)/ || uris == "") next
        split(uris, u, " ")
        if (keys == "" || keys ~ /\n/ || keys ~ /BEGIN PGP/) keys = "-"
        n = split(suites, s, " ")
        for (j = 1; j <= n; j++) {
          if (s[j] == main) print "main", u[1], keys
          else if (s[j] == sec) print "security", u[1], keys
        }
      }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -r $f ]] || continue
    awk -v main="$codename" -v sec="$codename-security" '
      $1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while ($i !~ /\]$/ && i < NF) i++; i++ }
        if ($(i + 1) == main) print "main", $i, "-"
        else if ($(i + 1) == sec) print "security", $i, "-"
      }' "$f"
  done
}

# Sets keyring to the file apt checks the source index against.
keyring_for_suite() {
  # An up-to-date bookworm debian-archive-keyring carries the trixie signing
  # keys; an older one is upgraded, since skipping the check is no option.
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  if [[ ! -e /usr/share/keyrings/debian-archive-$source_suite-stable.gpg ]]; then
    say "upgrading debian-archive-keyring for the $source_suite keys"
    { as_root apt-get update -qq &&
      as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        --only-upgrade debian-archive-keyring; } >>"$log" 2>&1 ||
      fail "could not upgrade debian-archive-keyring"
    [[ -e /usr/share/keyrings/debian-archive-$source_suite-stable.gpg ]] ||
      fail "debian-archive-keyring has no $source_suite key"
  fi
}

# Writes a private apt tree under $1 and sets apt_opts to the options that
# select it.
private_apt() {
  local root=$1 main_uri="" security_uri="" kind uri _keys
  keyring_for_suite
  while read -r kind uri _keys; do
    case $kind in
      main) [[ -n $main_uri ]] || main_uri=$uri ;;
      security) [[ -n $security_uri ]] || security_uri=$uri ;;
    esac
  done < <(system_mirrors)
  [[ -n $main_uri ]] || fail "no Debian mirror found in /etc/apt sources"

  mkdir -p "$root/sources.list.d" "$root/preferences.d" "$root/lists/partial" \
    "$root/cache/archives/partial"
  {
    printf 'Types: deb-src\nURIs: %s\nSuites: %s %s-updates\nComponents: main\nSigned-By: %s\n' \
      "$main_uri" "$source_suite" "$source_suite" "$keyring"
    if [[ -n $security_uri ]]; then
      printf '\nTypes: deb-src\nURIs: %s\nSuites: %s-security\nComponents: main\nSigned-By: %s\n' \
        "$security_uri" "$source_suite" "$keyring"
    fi
  } >"$root/sources.list.d/talvorn.sources"
  : >"$root/sources.list"

  apt_opts=(
    -o "Dir::Etc::SourceList=$root/sources.list"
    -o "Dir::Etc::SourceParts=$root/sources.list.d"
    -o "Dir::Etc::Preferences=$root/preferences"
    -o "Dir::Etc::PreferencesParts=$root/preferences.d"
    -o "Dir::State=$root"
    -o "Dir::State::Lists=$root/lists"
    -o "Dir::Cache=$root/cache"
    -o "Dir::Cache::Archives=$root/cache/archives"
    -o "Acquire::Languages=none"
  )
  # The private tree lives in a home directory the unprivileged download
  # user cannot enter; apt would fall back to root anyway, noisily.
  if ((EUID == 0)); then
    apt_opts+=(-o "APT::Sandbox::User=root")
  fi
}

# Lists the source versions of openssl in the private index, newest first.
openssl_versions() {
  local versions=() v i j tmp
  mapfile -t versions < <(apt-cache "$@" showsrc openssl 2>>"$log" |
    sed -n 's/^Version: //p' | sort -u)
  for ((i = 1; i < ${#versions[@]}; i++)); do
    for ((j = i; j > 0; j--)); do
      dpkg --compare-versions "${versions[j]}" gt "${versions[j - 1]}" || break
      tmp=${versions[j]}; versions[j]=${versions[j - 1]}; versions[j - 1]=$tmp
    done
  done
  for v in "${versions[@]}"; do
    at_least_3_5 "${v#*:}" && echo "$v"
  done
}

# Downloads and unpacks the source package, Debian's patches applied, into
# $1 and sets fetched_version. The newest listed version is not always on the
# mirror yet, so older ones are tried in turn.
fetch_source() {
  local dest=$1 apt_root=$2 version
  private_apt "$apt_root"
  apt-get "${apt_opts[@]}" -q update >>"$log" 2>&1 ||
    fail "apt-get update of the private $source_suite source index failed"
  local versions
  mapfile -t versions < <(openssl_versions "${apt_opts[@]}")
  ((${#versions[@]} > 0)) || fail "the $source_suite index lists no openssl >= 3.5"
  for version in "${versions[@]}"; do
    rm -rf "$dest" && mkdir -p "$dest"
    if (cd "$dest" && apt-get "${apt_opts[@]}" -q source "openssl=$version") \
      >>"$log" 2>&1; then
      fetched_version=$version
      return
    fi
    echo "openssl $version could not be downloaded; trying an older one" >>"$log"
  done
  fail "no listed openssl source version could be downloaded"
}

configure_target() {
  case $(uname -m) in
    x86_64) echo linux-x86_64 ;;
    aarch64 | arm64) echo linux-aarch64 ;;
    i?86) echo linux-x86 ;;
    ppc64le) echo linux-ppc64le ;;
    s390x) echo linux64-s390x ;;
    riscv64) echo linux64-riscv64 ;;
    *) echo "" ;; # Configure guesses the target itself
  esac
}

# Builds libcrypto from Debian's patched tree rather than the pristine
# tarball: stable's patches carry the security fixes, and the rest only touch
# the shared library, 32-bit assembly, manuals and tools, none of which
# changes a static libcrypto for the targets above.
#
# The build date that libcrypto records ("built on") is the source package's
# changelog date, as in Debian's own builds. The build information header,
# which records the compiler flags, is generated before the prefix map joins
# them, so the build tree's path is in neither the objects nor that text.
build_into() {
  local src_dir=$1 stage=$2 tree target
  tree=$(find "$src_dir" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -n 1)
  [[ -n $tree ]] || fail "the openssl source package did not unpack"
  tree=$(cd "$tree" && pwd -P)
  target=$(configure_target)
  source_date_epoch=$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Timestamp 2>>"$log") ||
    fail "no date in the openssl source package's changelog"
  (
    cd "$tree"
    export SOURCE_DATE_EPOCH=$source_date_epoch
    # shellcheck disable=SC2086 # an empty target must vanish
    ./Configure $target no-shared no-tests no-docs no-apps -fPIC \
      --prefix="$embedded_prefix" --openssldir="$embedded_prefix/ssl" --libdir=lib &&
      make -j"$(nproc)" build_generated crypto/buildinf.h &&
      cflags=$(sed -n 's/^CFLAGS=//p' Makefile) &&
      make -j"$(nproc)" libcrypto.a CFLAGS="$cflags -ffile-prefix-map=$tree=."
  ) >>"$log" 2>&1 || fail "building libcrypto failed"
  # No path of this machine may reach the archive: the prefix map and the
  # fixed directories above keep them out, and this proves it.
  if grep -qaF -e "$tree" -e "$(cd "$cache" && pwd -P)" "$tree/libcrypto.a"; then
    fail "libcrypto.a holds a path of the build or of the cache"
  fi
  mkdir -p "$stage/lib" "$stage/include/openssl"
  cp "$tree/libcrypto.a" "$stage/lib/"
  cp "$tree"/include/openssl/*.h "$stage/include/openssl/"
}

main() {
  if system_is_new_enough; then
    echo system
    return
  fi
  if [[ -e $stamp && -e $reproducible ]]; then
    echo "$prefix"
    return
  fi

  mkdir -p "$cache"
  exec 9>"$cache/openssl-3.5.lock"
  flock 9
  if [[ -e $stamp && -e $reproducible ]]; then # another run finished while this one waited
    echo "$prefix"
    return
  fi
  if [[ -e $stamp ]]; then
    say "rebuilding $prefix: its libcrypto holds the paths it was built with"
  fi

  : >"$log"
  # Holding the lock, any build directory left here is from a run that died.
  rm -rf "$cache"/openssl-build.*
  ensure_packages build-essential dpkg-dev perl ca-certificates
  work=$(mktemp -d "$cache/openssl-build.XXXXXX")
  trap 'rm -rf "$work"' EXIT

  local started
  started=$(date +%s)
  fetch_source "$work/src" "$cache/apt"
  say "building static libcrypto from Debian openssl $fetched_version (log: $log)"
  build_into "$work/src" "$work/stage"
  echo "$fetched_version" >"$work/stage/.source-version"
  cat >"$work/stage/.reproducible" <<EOF
Path-independent: lib/libcrypto.a and include/ hold no path of the machine
that built them, and their build date is SOURCE_DATE_EPOCH=$source_date_epoch,
the date of openssl $fetched_version's changelog. The same source version
and compiler give the same bytes wherever this cache lies; the build's own
time is in .complete.
EOF

  rm -rf "$prefix"
  mv "$work/stage" "$prefix"
  date -u +%Y-%m-%dT%H:%M:%SZ >"$stamp"
  say "done in $(($(date +%s) - started)) s"
  echo "$prefix"
}

main "$@"
