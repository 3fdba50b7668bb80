// Recovery phrases and ML-DSA-87 keys from implementations that share no
// code with the wallet: @scure/bip39 turns words into the 32-byte seed and
// back, and @noble/post-quantum derives the FIPS 204 key pair from the seed.
//
//   node recovery_phrase.mjs public-key SEED_HEX   prints the public key
//   node recovery_phrase.mjs from-words WORDS...   prints the seed, then the public key
//   node recovery_phrase.mjs new                   prints new words, then their public key
//
// Each value on a line of its own, hex in lower case. Exits 1 when the words
// are refused, 2 on a usage error.
import { ml_dsa87 } from '@noble/post-quantum/ml-dsa.js';
import { entropyToMnemonic, generateMnemonic, mnemonicToEntropy } from '@scure/bip39';
import { wordlist } from '@scure/bip39/wordlists/english.js';

function usage(reason) {
  process.stderr.write(`recovery_phrase.mjs: ${reason}\n`);
  process.exit(2);
}

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const publicKey = (seed) => hex(ml_dsa87.keygen(seed).publicKey);

const [mode, ...args] = process.argv.slice(2);
if (mode === 'public-key') {
  if (args.length !== 1 || !/^[0-9a-f]{64}$/.test(args[0])) usage('public-key takes a 64-digit hex seed');
  console.log(publicKey(Uint8Array.from(Buffer.from(args[0], 'hex'))));
} else if (mode === 'from-words') {
  let seed;
  try {
    seed = mnemonicToEntropy(args.join(' '), wordlist);
  } catch (error) {
    process.stderr.write(`refused: ${error.message}\n`);
    process.exit(1);
  }
  if (seed.length !== 32) usage(`the words hold ${seed.length} bytes, not 32`);
  console.log(hex(seed));
  console.log(publicKey(seed));
} else if (mode === 'new') {
  const words = generateMnemonic(wordlist, 256);
  const seed = mnemonicToEntropy(words, wordlist);
  if (entropyToMnemonic(seed, wordlist) !== words) usage('the package does not round-trip its own words');
  console.log(words);
  console.log(publicKey(seed));
} else {
  usage('expected public-key, from-words or new');
}
