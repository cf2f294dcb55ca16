// The Node host's rows: the binding's call, the bare floor (the same export
// through a raw koffi function, the bytes prepared beforehand) and the usual
// way a Node developer would write it (plain JavaScript RC4 + Buffer hex:
// Node's crypto refuses rc4 under OpenSSL 3), side by side in one process,
// the cases interleaved round by round, best of 7.
//   node bench/hosts/node_rows.js PACKAGE_DIR [ROUNDS]
// Prints ROW<TAB>node<TAB>case<TAB>size<TAB>ns lines.
'use strict';

const path = require('path');

const packageDir = path.resolve(process.argv[2] || path.join(__dirname, '..', '..', 'node'));
const rounds = Number(process.argv[3] || 7);
process.env.DORV_STANDIN_SCENARIO = path.join(__dirname, 'doc1KiB-scenario.json');
delete process.env.DORV_STANDIN_LOG;

const sdk = require(packageDir);
const koffi = require(require.resolve('koffi', { paths: [packageDir] }));

if (!sdk.initial('node-host-rows'))
  throw new Error('the member service did not start');
const lib = koffi.load(sdk.libraryPath());
const rawEncryptKnown = lib.func('EncryptStringRC4', 'const void *', ['const uint8_t *']);
const rawEncryptText = lib.func('EncryptStringRC4', 'const char *', ['const uint8_t *']);
const rawDocument = lib.func('GetMemberInfo', 'const char *', []);

// Plain RC4 over the text's UTF-8, as a host would write it.
const USUAL_KEY = Buffer.from('bench-key-18-bytes');
function usualEncrypt(text) {
  const bytes = Buffer.from(text, 'utf8');
  const s = new Uint8Array(256);
  for (let i = 0; i < 256; ++i)
    s[i] = i;
  for (let i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + USUAL_KEY[i % USUAL_KEY.length]) & 255;
    const t = s[i]; s[i] = s[j]; s[j] = t;
  }
  const out = Buffer.allocUnsafe(bytes.length);
  for (let k = 0, i = 0, j = 0; k < bytes.length; ++k) {
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    const t = s[i]; s[i] = s[j]; s[j] = t;
    out[k] = bytes[k] ^ s[(s[i] + s[j]) & 255];
  }
  return out.toString('hex').toUpperCase();
}

const texts = {
  '30B': 'x'.repeat(30),
  '1KiB': 'é'.repeat(512),
  '64KiB': 'y'.repeat(64 * 1024),
  '1MiB': 'z'.repeat(1024 * 1024),
};

let sink = 0;
const keep = (value) => { sink ^= value.length; };

// Each row: its cases by name, each a function of no arguments.
const rows = [];
for (const [size, text] of Object.entries(texts)) {
  const bytes = Buffer.from(`${text}\0`, 'utf8');
  const length = 2 * (bytes.length - 1);
  const expected = sdk.encryptStringRC4(text);
  if (expected.length !== length || koffi.decode.string(rawEncryptKnown(bytes), length) !== expected)
    throw new Error(`${size}: the binding and the raw call disagree`);
  rows.push({ size, cases: {
    binding: () => keep(sdk.encryptStringRC4(text)),
    // The faster of the two raw forms: koffi's own string in the call, or
    // the pointer read with its known length.
    floor: [() => keep(rawEncryptText(bytes)), () => keep(koffi.decode.string(rawEncryptKnown(bytes), length))],
    usual: () => keep(usualEncrypt(text)),
  } });
}
const document = sdk.getMemberInfo();
if (!document.includes('"Success"') || document !== rawDocument())
  throw new Error('the 1 KiB document did not come');
rows.push({ size: 'doc1KiB', cases: {
  binding: () => keep(sdk.getMemberInfo()),
  floor: [() => keep(rawDocument())],
} });

// Nanoseconds a call over `calls` calls.
function sample(run, calls) {
  const start = process.hrtime.bigint();
  for (let k = 0; k < calls; ++k)
    run();
  return Number(process.hrtime.bigint() - start) / calls;
}

// Calls per sample: about 20 ms each.
const plan = [];
for (const row of rows) {
  for (const [name, forms] of Object.entries(row.cases)) {
    for (const run of [].concat(forms)) {
      const once = sample(run, 3);
      plan.push({ row, name, run, calls: Math.max(1, Math.round(2e7 / once)), best: Infinity });
    }
  }
}
for (let round = 0; round < rounds; ++round) {
  for (let step = 0; step < plan.length; ++step) {
    const entry = plan[(step + round) % plan.length];
    entry.best = Math.min(entry.best, sample(entry.run, entry.calls));
  }
}
const best = new Map();
for (const { row, name, best: ns } of plan) {
  const key = `${name}\t${row.size}`;
  best.set(key, Math.min(best.get(key) ?? Infinity, ns));
}
for (const [key, ns] of best)
  console.log(`ROW\tnode\t${key}\t${ns.toFixed(1)}`);
if (sink === 0.5)
  console.log(sink);
