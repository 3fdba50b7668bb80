#!/usr/bin/env bash
# The Debian package as a user gets it: built by scripts/package.sh (which
# fails on any lintian error), unpacked with dpkg-deb -x into a scratch root,
# and run from there with no TALVORN_* variable set on a machine without
# liboqs: createwallet, show and a send between two wallets against the
# installed development node, which checks the signature with the provider
# it was installed with. Both manual pages render without a warning, the
# completion is registered, and the programs, pages and package agree on the
# version.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/scripts/lib.sh"

fail() {
  echo "package test: $*" >&2
  exit 1
}
expect() {  # TEXT PATTERN WHAT
  # shellcheck disable=SC2053  # the right-hand side is a glob pattern on purpose
  [[ $1 == $2 ]] || fail "$3: got '$1'"
}

if [[ $(/sbin/ldconfig -p) == *liboqs.so* || -e /usr/lib/liboqs.so || -e /usr/local/lib/liboqs.so ]]; then
  fail "this machine has liboqs, which the wallet would load before its own provider"
fi

deb=$("$ROOT/scripts/package.sh" | tail -n 1)
version=$(dpkg-deb -f "$deb" Version)
recommends=$(dpkg-deb -f "$deb" Recommends)
[[ $recommends == *bash-completion* ]] || fail "the package does not recommend bash-completion (Recommends: $recommends)"
[[ $recommends == *libqrencode4* ]] || fail "the package does not recommend libqrencode4 (Recommends: $recommends)"

make_scratch_dir
dpkg-deb -x "$deb" "$work/root"
usr=$work/root/usr
mkdir -p "$work/home" "$work/use"
cd "$work/use"

# Nothing of the caller's environment, so no TALVORN_* variable either.
clean() { env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work/home" LANG=C.UTF-8 "$@"; }

expect "$(clean "$usr/bin/talvorn-wallet" --version)" "talvorn-wallet $version" "wallet version"
expect "$(clean "$usr/bin/talvorn-devnode" --version)" "talvorn-devnode $version" "node version"

start_devnode env -i PATH=/usr/bin:/bin "$usr/bin/talvorn-devnode" --quiet --state "$work/chain.state" ||
  fail "the development node did not start"

alice() { clean "$usr/bin/talvorn-wallet" --rpc-port "$port" "$@"; }
bob() { alice --wallet bob.wallet "$@"; }

expect "$(alice createwallet)" $'network=mainnet algorithm=ml-dsa-87 address=* next_nonce=1 pub_bytes=2592 priv_printed=0\nwallet_file=data/talvorn.wallet' "createwallet"
expect "$(alice show)" "network=mainnet algorithm=ml-dsa-87 address=* next_nonce=1 *" "show"
expect "$(alice mine)" "mined height=1 *" "mine"
bob createwallet >/dev/null
to=$(bob show | grep -o 'address=[0-9a-f]*' | cut -d= -f2)
expect "$(alice send "$to" 1200)" "accepted txid=* nonce=1 *" "send"
alice mine >/dev/null
expect "$(bob balance)" "address=$to balance=1200 *" "the recipient's balance"

# A sealed wallet unlocked once pays through its agent, which unlock starts
# from the installed program; no terminal and no passphrase file after
# unlock, so a send that did not reach the agent would fail.
(umask 077 && printf 'package test passphrase\n' >pass)
carol() { alice --wallet carol.wallet "$@"; }
detached() { clean setsid -w "$usr/bin/talvorn-wallet" --rpc-port "$port" --wallet carol.wallet "$@" </dev/null; }
carol --passphrase-file pass createwallet --encrypt >/dev/null
carol mine >/dev/null
expect "$(carol --passphrase-file pass unlock --for 60 --max-total 5000)" "unlocked=1 address=* max_total=5000 *" "unlock"
expect "$(detached send "$to" 100)" "accepted txid=* nonce=1 *" "a send through the agent"
expect "$(detached lock)" "locked=1 address=* signatures=1 spent=1*" "lock"

# The library that signed was the provider in the scratch root.
provider=$usr/lib/talvorn/libtalvorn_oqs.so
loader_log=$(clean LD_DEBUG=libs "$usr/bin/talvorn-wallet" --wallet probe.wallet createwallet 2>&1 >/dev/null)
[[ $loader_log == *"calling init: $provider"* ]] || fail "createwallet did not load $provider"

# show --qr loads libqrencode, which the package recommends; every other
# start leaves it unmapped.
expect "$(alice show --qr | tail -n 1)" "$(alice show --checksummed)" "the address under show --qr's code"
loader_log=$(clean LD_DEBUG=libs "$usr/bin/talvorn-wallet" show --qr 2>&1 >/dev/null)
[[ $loader_log == *"calling init: "*libqrencode.so.4* ]] || fail "show --qr did not load libqrencode.so.4"
loader_log=$(clean LD_DEBUG=libs "$usr/bin/talvorn-wallet" show 2>&1 >/dev/null)
[[ $loader_log != *libqrencode* ]] || fail "show without --qr loaded libqrencode"

for page in "$usr"/share/man/man1/talvorn-wallet.1.gz "$usr"/share/man/man1/talvorn-devnode.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "$page: $warnings"
  expect "$(MANWIDTH=80 man -l "$page" 2>/dev/null | tail -n 1)" "talvorn-* $version *" "$page footer"
done

completion=$usr/share/bash-completion/completions/talvorn-wallet
offers=$(bash --norc --noprofile -c 'source "$1"; complete -p talvorn-wallet >/dev/null || exit 1
  COMP_LINE="talvorn-wallet cr" COMP_POINT=17 _talvorn_wallet; echo "${COMPREPLY[*]}"' bash "$completion")
expect "$offers" "createwallet" "completion"

echo "package test: $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB) installs and works"
