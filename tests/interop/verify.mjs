// Checks an ML-DSA-87 signature with @noble/post-quantum, an implementation
// that shares no code with OpenSSL, so both sides agreeing means the wallet's
// keys and signatures use the standard encodings.
//
//   node verify.mjs PUBKEY_HEX SIG_HEX MESSAGE_TEXT
//
// The message is the UTF-8 bytes of MESSAGE_TEXT, signed in pure mode with
// the empty context. Prints "valid" and exits 0, prints "invalid" and exits 1,
// or exits 2 when the input cannot be read.
import { ml_dsa87 } from '@noble/post-quantum/ml-dsa.js';

const PUBLIC_KEY_BYTES = 2592;
const SIGNATURE_BYTES = 4627;

function usage(reason) {
  process.stderr.write(`verify.mjs: ${reason}\nusage: node verify.mjs PUBKEY_HEX SIG_HEX MESSAGE_TEXT\n`);
  process.exit(2);
}

function fromHex(text, bytes, what) {
  if (text.length !== bytes * 2 || !/^[0-9a-fA-F]*$/.test(text)) {
    usage(`${what} must be ${bytes * 2} hex digits, got ${text.length} characters`);
  }
  return Uint8Array.from(Buffer.from(text, 'hex'));
}

const args = process.argv.slice(2);
if (args.length !== 3) usage(`expected 3 arguments, got ${args.length}`);
const publicKey = fromHex(args[0], PUBLIC_KEY_BYTES, 'PUBKEY_HEX');
const signature = fromHex(args[1], SIGNATURE_BYTES, 'SIG_HEX');
const message = new TextEncoder().encode(args[2]);

let valid;
try {
  valid = ml_dsa87.verify(signature, message, publicKey);
} catch (error) {
  usage(`verification could not run: ${error.message}`);
}
console.log(valid ? 'valid' : 'invalid');
process.exit(valid ? 0 : 1);
