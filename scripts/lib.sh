# shellcheck shell=bash
# Shared helpers for the project's scripts; sourced, not run.

# Installs the Debian packages that are missing, quietly; does nothing (and
# asks no mirror) when all are present.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  ((${#missing[@]} == 0)) && return 0
  echo "installing: ${missing[*]}" >&2
  local sudo=()
  ((EUID == 0)) || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# What building and testing the wallet needs; scdoc writes the manual pages
# from docs/man.
# shellcheck disable=SC2034  # read by the scripts that source this file
readonly BUILD_PACKAGES=(cmake ninja-build g++ make pkg-config nettle-dev libsodium-dev libqrencode-dev nlohmann-json3-dev libgtest-dev
  libgmock-dev googletest libbenchmark-dev perl dpkg-dev ca-certificates scdoc)

# What the tests read the wallet's --json output with, besides their own
# code: two independent JSON parsers; and zbarimg, an independent reader of
# the QR code that show --qr draws.
# shellcheck disable=SC2034  # read by the scripts that source this file
readonly TEST_PACKAGES=(jq python3 zbar-tools)

# What scripts/test.sh checks the sources with: the formatting of the C and
# C++ files, clang-tidy's bug-finding checks (scripts/tidy.sh), and the shell
# scripts.
# shellcheck disable=SC2034  # read by the scripts that source this file
readonly CHECK_PACKAGES=(clang-format clang-tidy shellcheck git)

# What the libFuzzer targets build with (scripts/fuzz.sh): clang and its
# runtime libraries, libFuzzer among them (not installed with clang itself).
# shellcheck disable=SC2034  # read by the scripts that source this file
readonly FUZZ_PACKAGES=(clang libclang-rt-dev)

# What building and checking the Debian package needs (scripts/package.sh):
# CPack finds the binaries with file, lintian checks the package, and the
# package test renders the manual pages with man.
# shellcheck disable=SC2034  # read by the scripts that source this file
readonly PACKAGE_PACKAGES=(file lintian man-db groff-base)

# Node.js runs the independent signature verifier (@noble/post-quantum needs
# Node.js 20.19 or newer); install it only where the machine has none.
ensure_node() {
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    ensure_packages nodejs npm
  fi
  node -e 'const [a, b] = process.versions.node.split(".").map(Number);
    process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)' ||
    { echo "Node.js $(node --version) is too old for tests/interop: 20.19 or newer is needed" >&2; return 1; }
}

# Configures and builds one preset against an OpenSSL 3.5 for the provider.
build_preset() {
  local preset=$1
  local openssl
  openssl=$("$ROOT/scripts/openssl35.sh")
  cmake --preset "$preset" -DTALVORN_OPENSSL_PREFIX="$openssl" >/dev/null
  cmake --build --preset "$preset"
}

# A new scratch directory in $work, removed on exit together with the
# development node that start_devnode started, if it still runs.
make_scratch_dir() {
  work=$(mktemp -d)
  node_pid=
  trap remove_scratch_dir EXIT
}
remove_scratch_dir() {
  # A node that ended by a signal makes wait fail; the directory goes anyway.
  if [[ -n $node_pid ]] && kill "$node_pid" 2>/dev/null; then wait "$node_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}

# start_devnode COMMAND...: runs the development node's command line with
# --port 0 added, so that the node binds a free loopback port and prints it as
# its first line, and sets node_pid and port. The node's standard error is the
# caller's (`start_devnode ... 2>node.log`). Fails, leaving the report to the
# caller, when the node ends or stays silent for a minute before printing a
# port. Its output comes through a process substitution, whose descriptor
# stays open after the node ends (a coproc's goes as soon as bash reaps it).
start_devnode() {
  exec {devnode_out}< <(exec "$@" --port 0)
  node_pid=$!
  read -r -t 60 port <&"$devnode_out" && [[ $port =~ ^[0-9]+$ ]]
}
