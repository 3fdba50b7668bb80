// Checksummed addresses read and written by @scure/base's bech32m, which
// shares no code with the wallet's codec.
//
//   node bech32m.mjs decode TEXT          prints the prefix, then the bytes in hex
//   node bech32m.mjs encode PREFIX HEX    prints the bech32m string of the bytes
//
// Each value on a line of its own. The length limit is lifted: a wallet
// address is longer than BIP 173's 90 characters. Exits 1 when TEXT is
// refused (the reason on standard error), 2 on a usage error.
import { bech32m } from '@scure/base';

const NO_LIMIT = false;

function usage(reason) {
  process.stderr.write(`bech32m.mjs: ${reason}\n`);
  process.exit(2);
}

const [mode, ...args] = process.argv.slice(2);
if (mode === 'decode') {
  if (args.length !== 1) usage('decode takes one text');
  let decoded;
  try {
    decoded = bech32m.decodeToBytes(args[0], NO_LIMIT);
  } catch (e) {
    process.stderr.write(`refused: ${e.message}\n`);
    process.exit(1);
  }
  console.log(decoded.prefix);
  console.log(Buffer.from(decoded.bytes).toString('hex'));
} else if (mode === 'encode') {
  if (args.length !== 2 || !/^([0-9a-f]{2})*$/.test(args[1])) usage('encode takes a prefix and lower-case hex');
  console.log(bech32m.encode(args[0], bech32m.toWords(Buffer.from(args[1], 'hex')), NO_LIMIT));
} else {
  usage('the mode is decode or encode');
}
