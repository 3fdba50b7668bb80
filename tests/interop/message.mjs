// Checks a signed-message proof of the wallet with implementations that
// share no code with it: the block is read here as docs/MESSAGES.md defines
// it, the signed bytes are rebuilt from that definition, the address
// commitment is @noble/hashes's SHA3-512 and the signature
// @noble/post-quantum's ML-DSA-87.
//
//   node message.mjs PROOF_FILE
//
// Prints three lines, each "valid" or "invalid": the address commitment,
// the signature under the context "talvorn-message-v1", and the same
// signature under the empty context (which must never hold). Exits 0, or 2
// when the file is not a proof in the documented form.
import { readFileSync } from 'node:fs';
import { ml_dsa87 } from '@noble/post-quantum/ml-dsa.js';
import { sha3_512 } from '@noble/hashes/sha3.js';

const CONTEXT = 'talvorn-message-v1';

function fail(reason) {
  process.stderr.write(`message.mjs: ${reason}\n`);
  process.exit(2);
}

if (process.argv.length !== 3) fail('usage: node message.mjs PROOF_FILE');
const block = readFileSync(process.argv[2]);
let at = 0;

function line() {
  const end = block.indexOf(0x0a, at);
  if (end < 0) fail('the proof ends early');
  const text = block.subarray(at, end).toString('utf8');
  at = end + 1;
  return text;
}

function field(key) {
  const text = line();
  if (!text.startsWith(`${key}: `)) fail(`expected ${key}`);
  return text.slice(key.length + 2);
}

function wrapped(key) {
  if (line() !== `${key}:`) fail(`expected ${key}`);
  let hex = '';
  for (;;) {
    const text = line();
    if (!/^[0-9a-f]{1,64}$/.test(text)) {
      at -= text.length + 1;
      return hex;
    }
    hex += text;
  }
}

if (line() !== '-----BEGIN TALVORN SIGNED MESSAGE-----') fail('expected the first line');
const network = field('network');
const address = field('address');
field('checksummed');
if (field('context') !== CONTEXT) fail('another context');
const enc = new TextEncoder();
let tail;
const kind = line();
if (kind.startsWith('text: ')) {
  const length = Number(kind.slice(6));
  const text = block.subarray(at, at + length);
  at += length + 1;
  tail = Buffer.concat([Buffer.from(`text=${length}\n`), text]);
} else if (kind.startsWith('file_name: ')) {
  const name = Buffer.from(kind.slice(11), 'utf8');
  const digest = field('file_sha3_256');
  tail = Buffer.concat([Buffer.from(`file_sha3_256=${digest}\nfile_name=${name.length}\n`), name]);
} else {
  fail('expected text or file_name');
}
const publicKey = Buffer.from(wrapped('public_key'), 'hex');
const signature = Buffer.from(wrapped('signature'), 'hex');
if (line() !== '-----END TALVORN SIGNED MESSAGE-----') fail('expected the last line');

const message = Buffer.concat([Buffer.from(`network=${network}\naddress=${address}\n`), tail]);
const commitment = Buffer.from(
  sha3_512(Buffer.concat([Buffer.from('ml-dsa-87\0'), publicKey]))).toString('hex');
const verdict = (ok) => (ok ? 'valid' : 'invalid');
console.log(verdict(commitment === address));
console.log(verdict(ml_dsa87.verify(signature, message, publicKey, { context: enc.encode(CONTEXT) })));
console.log(verdict(ml_dsa87.verify(signature, message, publicKey)));
