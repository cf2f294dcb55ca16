// The binding's two ways of taking and handing out texts agree: the fast one
// (koffi's own conversion of a well-formed string; koffi's string of a result,
// kept when it holds no U+FFFD) and the careful one (the bytes written and read
// by the binding, a lone surrogate as its three-byte form), on random texts
// with a lone surrogate at every position, both directions.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { packageDir, startStandIn } = require('./stand_in');

const { sdk } = startStandIn(null);
const koffi = require(require.resolve('koffi', { paths: [packageDir] }));
const texts = require(path.join(packageDir, 'lib', 'texts'));

// The C runtime's strdup and free, to hand the decoders memory of our own
// and to see the bytes koffi writes for a string.
const c = process.platform === 'win32' ? koffi.load('msvcrt.dll') : koffi.load(null);
const copyOfBytes = c.func(process.platform === 'win32' ? '_strdup' : 'strdup', 'void *', ['const uint8_t *']);
const copyOfString = c.func(process.platform === 'win32' ? '_strdup' : 'strdup', 'void *', ['const char *']);
const free = c.func('void free(void *pointer)');
const strlen = c.func('size_t strlen(const void *text)');

const lib = koffi.load(sdk.libraryPath());
const rawEncrypt = lib.func('EncryptStringRC4', 'const char *', ['const uint8_t *']);

// Characters of every UTF-8 length, U+FFFD, and Hangul, whose UTF-8 starts
// with ED as a surrogate's three-byte form does.
const ATOMS = ['a', 'Z', '~', 'é', 'ß', '東', '京', '\ufffd', '한', '\ud7ff', '😀', '\udbff\udfff'];
const LONE = [0xD800, 0xDBFF, 0xDC00, 0xDFFF];

function randomSource(seed) {
  let state = seed >>> 0;
  return (below) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state % below;
  };
}

// Texts of atoms; with a lone surrogate put in at each atom boundary in turn
// (an atom never starts with a low surrogate nor ends with a high one, so the
// surrogate put in stays alone).
function randomTexts(seed, count = 40, longest = 12) {
  const pick = randomSource(seed);
  const result = [];
  for (let k = 0; k < count; ++k) {
    const atoms = [];
    for (let n = pick(longest + 1); n > 0; --n)
      atoms.push(ATOMS[pick(ATOMS.length)]);
    result.push(atoms);
  }
  return result;
}

function* withLoneSurrogateEverywhere(atoms, pick) {
  for (let position = 0; position <= atoms.length; ++position) {
    const lone = String.fromCharCode(pick(2) ? LONE[pick(LONE.length)] : 0xD800 + pick(0x800));
    yield { text: [...atoms.slice(0, position), lone, ...atoms.slice(position)].join(''), position, lone };
  }
}

// What koffi writes for a string argument.
function koffiBytes(text) {
  const pointer = copyOfString(text);
  try {
    return Buffer.from(koffi.decode(pointer, 'uint8_t', Number(strlen(pointer))));
  } finally {
    free(pointer);
  }
}

function decodeBoth(bytes) {
  const pointer = copyOfBytes(Buffer.concat([bytes, Buffer.of(0)]));
  try {
    return [texts.textOut(pointer), texts.textOutCareful(pointer)];
  } finally {
    free(pointer);
  }
}

test('arguments: koffi writes the careful bytes for every well-formed text', () => {
  for (const atoms of randomTexts(1)) {
    const text = atoms.join('');
    assert.equal(texts.textIn(text, 'text'), text, 'a well-formed text goes to koffi as it is');
    assert.deepEqual(koffiBytes(text), texts.encodeCareful(text).subarray(0, -1), JSON.stringify(text));
  }
});

test('arguments and results: a lone surrogate at every position crosses as that unit', () => {
  const pick = randomSource(5);
  for (const atoms of randomTexts(2)) {
    for (const { text, position } of withLoneSurrogateEverywhere(atoms, pick)) {
      const where = `${JSON.stringify(text)}, surrogate at atom ${position}`;
      const careful = texts.textIn(text, 'text');
      assert.ok(Buffer.isBuffer(careful), where);
      assert.deepEqual(careful, texts.encodeCareful(text), where);
      assert.deepEqual(decodeBoth(careful.subarray(0, -1)), [text, text], where);
    }
    const plain = atoms.join('');
    assert.deepEqual(decodeBoth(Buffer.from(plain, 'utf8')), [plain, plain], JSON.stringify(plain));
  }
  assert.deepEqual(decodeBoth(Buffer.alloc(0)), ['', '']);
});

test('the cipher: the fast and careful arguments give the same result', () => {
  const pick = randomSource(9);
  for (const atoms of [...randomTexts(3), Array(512).fill('é'), Array(300).fill('한')]) {
    const text = atoms.join('');
    assert.equal(sdk.encryptStringRC4(text), rawEncrypt(texts.encodeCareful(text)), JSON.stringify(text));
    for (const { text: withLone, position, lone } of withLoneSurrogateEverywhere(atoms.slice(0, 12), pick)) {
      // The cipher takes Qt's UTF-8 of the text, "?" for a lone surrogate.
      const asQt = withLone.replace(lone, '?');
      const where = `${JSON.stringify(withLone)}, surrogate at atom ${position}`;
      assert.equal(sdk.encryptStringRC4(withLone), sdk.encryptStringRC4(asQt), where);
      assert.equal(rawEncrypt(texts.encodeCareful(withLone)), sdk.encryptStringRC4(asQt), where);
    }
  }
});

test('a NUL at any position is refused on both paths', async () => {
  const pick = randomSource(17);
  for (const atoms of randomTexts(4, 10)) {
    for (let position = 0; position <= atoms.length; ++position) {
      const plain = [...atoms.slice(0, position), '\0', ...atoms.slice(position)].join('');
      const withLone = `${plain}${String.fromCharCode(0xD800 + pick(0x800))}`;
      for (const text of [plain, withLone]) {
        assert.throws(() => texts.textIn(text, 'text'), TypeError, JSON.stringify(text));
        assert.throws(() => sdk.encryptStringRC4(text), TypeError, JSON.stringify(text));
        assert.throws(() => sdk.loginPolling(text), TypeError, JSON.stringify(text));
      }
    }
  }
  // The Promise form throws nothing: it rejects.
  await assert.rejects(sdk.loginPollingAsync('a\0b'), TypeError);
  await assert.rejects(sdk.loginPollingAsync(5), TypeError);
});

test('failure results read the same on both paths', () => {
  // Before initial(): no call is made for the service's functions, and the
  // library's own empty text reads as "" either way.
  assert.equal(sdk.getUserMemberID(), '');
  assert.equal(sdk.getMemberInfo(), '{\n"Status":"GeneralError"\n}');
  assert.equal(sdk.encryptStringRC4(''), '');
  const empty = lib.func('EncryptStringRC4', 'const void *', ['const char *'])('');
  assert.deepEqual([texts.textOut(empty), texts.textOutCareful(empty)], ['', '']);
});
