// Recovery shares (SLIP-39) from an implementation that shares no code with
// the wallet: the npm slip39 package splits a 32-byte seed into shares and
// puts shares together again, and @noble/post-quantum derives the FIPS 204
// key pair from the seed. No passphrase, as the wallet's commands use none.
//
//   node recovery_shares.mjs combine SHARE...                  prints the seed, then the public key
//   node recovery_shares.mjs split K N SEED_HEX [EXTENDABLE]   prints the N shares, one a line
//
// Hex in lower case. EXTENDABLE is 1 (the default) or 0. Exits 1 when the
// shares are refused, 2 on a usage error.
import { createRequire } from 'node:module';
import { ml_dsa87 } from '@noble/post-quantum/ml-dsa.js';

const slip39 = createRequire(import.meta.url)('slip39');

function usage(reason) {
  process.stderr.write(`recovery_shares.mjs: ${reason}\n`);
  process.exit(2);
}

const hex = (bytes) => Buffer.from(bytes).toString('hex');

const [mode, ...args] = process.argv.slice(2);
if (mode === 'combine') {
  if (args.length === 0) usage('combine takes the shares, one an argument');
  let seed;
  try {
    seed = Uint8Array.from(slip39.recoverSecret(args, ''));
  } catch (error) {
    process.stderr.write(`refused: ${error.message ?? error}\n`);
    process.exit(1);
  }
  if (seed.length !== 32) usage(`the shares hold ${seed.length} bytes, not 32`);
  console.log(hex(seed));
  console.log(hex(ml_dsa87.keygen(seed).publicKey));
} else if (mode === 'split') {
  const [k, n, seedHex, extendable = '1'] = args;
  if (!/^[0-9a-f]{64}$/.test(seedHex ?? '')) usage('split takes K N and a 64-digit hex seed');
  const slip = slip39.fromArray(Array.from(Buffer.from(seedHex, 'hex')), {
    passphrase: '',
    threshold: 1,
    groups: [[Number(k), Number(n)]],
    extendableBackupFlag: Number(extendable),
  });
  for (let i = 0; i < Number(n); ++i) console.log(slip.fromPath(`r/0/${i}`).mnemonics[0]);
} else {
  usage('expected combine or split');
}
