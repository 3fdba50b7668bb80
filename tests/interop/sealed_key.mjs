// Opens and seals wallet private keys with libsodium's JavaScript build, an
// implementation that shares no code with the wallet, following only the
// sealed form that docs/SEALING.md describes. Both directions agreeing means a
// sealed wallet can be opened with any Argon2id + XChaCha20-Poly1305.
//
//   node sealed_key.mjs open WALLET_FILE PASSPHRASE_FILE
//       prints the private key as lower-case hex; exits 1 when it does not open
//   node sealed_key.mjs seal WALLET_FILE PASSPHRASE_FILE OPSLIMIT MEMLIMIT
//       reads a plain wallet file and prints its sealed form
//
// The passphrase is the first line of PASSPHRASE_FILE. Exits 2 on bad input.
import { readFileSync } from 'node:fs';
import sodiumModule from 'libsodium-wrappers-sumo';

const sodium = sodiumModule.default ?? sodiumModule;
const AD_LABEL = 'talvorn sealed private key v1';
const SECRET_KEY_BYTES = 4896;

function fail(status, reason) {
  process.stderr.write(`sealed_key.mjs: ${reason}\n`);
  process.exit(status);
}

// key=value lines; blank lines and comments skipped, later keys win.
function readFields(path) {
  const fields = new Map();
  for (const raw of readFileSync(path, 'latin1').split(/\r\n|\r|\n/)) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#') || !line.includes('=')) continue;
    const eq = line.indexOf('=');
    fields.set(line.slice(0, eq).trim(), line.slice(eq + 1).trim());
  }
  return fields;
}

function field(fields, key) {
  const value = fields.get(key);
  if (!value) fail(2, `missing ${key}`);
  return value;
}

function readPassphrase(path) {
  return readFileSync(path).toString('utf8').split(/\r\n|\r|\n/)[0];
}

// The label, a zero byte, then each field as a 4-byte big-endian length and
// its ASCII bytes.
function associatedData(fields) {
  const parts = [Buffer.from(AD_LABEL, 'ascii'), Buffer.from([0])];
  for (const key of ['network', 'algorithm', 'address', 'public_key']) {
    const value = Buffer.from(field(fields, key), 'ascii');
    const length = Buffer.alloc(4);
    length.writeUInt32BE(value.length);
    parts.push(length, value);
  }
  return new Uint8Array(Buffer.concat(parts));
}

function deriveKey(passphrase, salt, opslimit, memlimit) {
  return sodium.crypto_pwhash(
    sodium.crypto_aead_xchacha20poly1305_ietf_KEYBYTES, Buffer.from(passphrase, 'utf8'), salt,
    opslimit, memlimit, sodium.crypto_pwhash_ALG_ARGON2ID13);
}

function open(walletPath, passphrasePath) {
  const fields = readFields(walletPath);
  if (field(fields, 'kdf') !== 'argon2id' || field(fields, 'aead') !== 'xchacha20poly1305') {
    fail(2, 'not an argon2id/xchacha20poly1305 sealed key');
  }
  const key = deriveKey(readPassphrase(passphrasePath), sodium.from_hex(field(fields, 'kdf_salt')),
    Number(field(fields, 'kdf_opslimit')), Number(field(fields, 'kdf_memlimit')));
  let secret;
  try {
    secret = sodium.crypto_aead_xchacha20poly1305_ietf_decrypt(
      null, sodium.from_hex(field(fields, 'sealed_key')), associatedData(fields),
      sodium.from_hex(field(fields, 'aead_nonce')), key);
  } catch (error) {
    fail(1, `does not open: ${error.message}`);
  }
  process.stdout.write(`${sodium.to_hex(secret)}\n`);
}

function seal(walletPath, passphrasePath, opslimit, memlimit) {
  const fields = readFields(walletPath);
  const secret = sodium.from_hex(field(fields, 'private_key'));
  if (secret.length !== SECRET_KEY_BYTES) fail(2, `private_key is ${secret.length} bytes`);
  const salt = sodium.randombytes_buf(sodium.crypto_pwhash_SALTBYTES);
  const nonce = sodium.randombytes_buf(sodium.crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  const key = deriveKey(readPassphrase(passphrasePath), salt, opslimit, memlimit);
  const sealed = sodium.crypto_aead_xchacha20poly1305_ietf_encrypt(secret, associatedData(fields), null, nonce, key);
  const lines = [
    '# A wallet sealed by libsodium.js',
    ...['network', 'algorithm', 'address', 'public_key', 'next_nonce'].map((k) => `${k}=${field(fields, k)}`),
    'kdf=argon2id', `kdf_opslimit=${opslimit}`, `kdf_memlimit=${memlimit}`, `kdf_salt=${sodium.to_hex(salt)}`,
    'aead=xchacha20poly1305', `aead_nonce=${sodium.to_hex(nonce)}`, `sealed_key=${sodium.to_hex(sealed)}`,
  ];
  process.stdout.write(`${lines.join('\n')}\n`);
}

await sodium.ready;
const [command, ...args] = process.argv.slice(2);
if (command === 'open' && args.length === 2) {
  open(...args);
} else if (command === 'seal' && args.length === 4) {
  seal(args[0], args[1], Number(args[2]), Number(args[3]));
} else {
  fail(2, 'usage: node sealed_key.mjs open WALLET PASSPHRASE_FILE | seal WALLET PASSPHRASE_FILE OPSLIMIT MEMLIMIT');
}
