// The sign_hash scheme talvorn-tx-v1 with noble's SHA3-256, written from
// docs/TRANSACTION.md alone: the wallet's and the development node's hashes
// are compared with it.
//
//   node sign_hash.mjs NETWORK FROM PUBLIC_KEY_HEX TO AMOUNT FEE NONCE
//   node sign_hash.mjs address PUBLIC_KEY_HEX     (SHA3-512 address, for the vectors)
import { sha3_256, sha3_512 } from '@noble/hashes/sha3.js';
import { bytesToHex, hexToBytes, utf8ToBytes } from '@noble/hashes/utils.js';

const args = process.argv.slice(2);
if (args[0] === 'address' && args.length === 2) {
  const tag = utf8ToBytes('ml-dsa-87\0');
  const key = hexToBytes(args[1].toLowerCase());
  const preimage = new Uint8Array(tag.length + key.length);
  preimage.set(tag);
  preimage.set(key, tag.length);
  console.log(bytesToHex(sha3_512(preimage)));
} else if (args.length === 7) {
  const [network, from, publicKey, to, amount, fee, nonce] = args;
  const text = [network, from, publicKey.toLowerCase(), to, BigInt(amount), BigInt(fee), BigInt(nonce)].join('\n');
  const tag = utf8ToBytes('talvorn-tx-v1\0');
  const body = utf8ToBytes(text);
  const preimage = new Uint8Array(tag.length + body.length);
  preimage.set(tag);
  preimage.set(body, tag.length);
  console.log(bytesToHex(sha3_256(preimage)));
} else {
  console.error('usage: sign_hash.mjs NETWORK FROM PUBLIC_KEY_HEX TO AMOUNT FEE NONCE | address PUBLIC_KEY_HEX');
  process.exit(2);
}
