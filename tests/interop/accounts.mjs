// Accounts of a recovery phrase from implementations that share no code
// with the wallet, written from docs/ACCOUNTS.md alone: @scure/bip39 turns
// the words into the seed, @noble/hashes's HMAC-SHA512 runs the hardened
// derivation keyed "ML-DSA-87 seed", @noble/post-quantum's ML-DSA-87 makes
// each account's key pair, and @scure/base's bech32m writes the address's
// checksummed form.
//
//   node accounts.mjs WORDS ACCOUNT...
//
// One line per account: the account, its address (128 hex digits) and its
// tvn1... form, separated by single blanks. Exits 1 when the words are
// refused, 2 on a usage error.
import { hmac } from '@noble/hashes/hmac.js';
import { sha3_512 } from '@noble/hashes/sha3.js';
import { sha512 } from '@noble/hashes/sha2.js';
import { concatBytes, utf8ToBytes, bytesToHex } from '@noble/hashes/utils.js';
import { ml_dsa87 } from '@noble/post-quantum/ml-dsa.js';
import { bech32m } from '@scure/base';
import { mnemonicToEntropy } from '@scure/bip39';
import { wordlist } from '@scure/bip39/wordlists/english.js';

function usage(reason) {
  process.stderr.write(`accounts.mjs: ${reason}\n`);
  process.exit(2);
}

const node = (key, data) => {
  const i = hmac(sha512, key, data);
  return { key: i.slice(0, 32), chainCode: i.slice(32) };
};

function accountSeed(xi, account) {
  if (account === 0) return xi;
  const master = node(utf8ToBytes('ML-DSA-87 seed'), xi);
  const index = new Uint8Array(4);
  new DataView(index.buffer).setUint32(0, (account | 0x80000000) >>> 0, false);
  return node(master.chainCode, concatBytes(new Uint8Array([0]), master.key, index)).key;
}

const address = (publicKey) => sha3_512(concatBytes(utf8ToBytes('ml-dsa-87\0'), publicKey));

const [words, ...accounts] = process.argv.slice(2);
if (words === undefined || accounts.length === 0) usage('expected WORDS ACCOUNT...');
let xi;
try {
  xi = mnemonicToEntropy(words, wordlist);
} catch (error) {
  process.stderr.write(`refused: ${error.message}\n`);
  process.exit(1);
}
if (xi.length !== 32) usage(`the words hold ${xi.length} bytes, not 32`);
for (const text of accounts) {
  if (!/^[0-9]+$/.test(text) || Number(text) > 0x7fffffff) usage(`not an account: ${text}`);
  const hash = address(ml_dsa87.keygen(accountSeed(xi, Number(text))).publicKey);
  console.log(`${text} ${bytesToHex(hash)} ${bech32m.encode('tvn', bech32m.toWords(hash), false)}`);
}
