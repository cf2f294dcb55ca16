// Texts across the C interface: NUL-terminated UTF-8 both ways.
//
// The library reads the three-byte form of a surrogate (ED A0 80 .. ED BF BF)
// as that one UTF-16 unit and writes a lone surrogate from the service the same
// way, so a JS string holding a lone surrogate crosses unchanged both ways.
// Node's own UTF-8 coding would put U+FFFD in its place.
//
// Each direction has a fast path, koffi's own conversion in the call, and a
// careful one for the texts that hold a surrogate's three-byte form; both give
// the same texts (a differential test holds them together).
'use strict';

const koffi = require('koffi');
const { MAX_STRING_LENGTH } = require('buffer').constants;

// The cipher's result has two hexadecimal digits per byte of the text's UTF-8
// and comes back as one string, so the longest text it takes is half of the
// runtime's longest string, in bytes: 268 435 444 on 64-bit Node 20 and 22.
// The library itself would take texts of up to 512 MiB, whose result V8
// cannot make, and V8 ends the process then.
const ENCRYPT_MAX_BYTES = Math.floor(MAX_STRING_LENGTH / 2);

// Refuses a text longer than ENCRYPT_MAX_BYTES before anything is encoded. A
// UTF-16 unit is one to three bytes of UTF-8 (a pair of units is four, a lone
// surrogate its three-byte form), so only a text between the two bounds is
// measured.
function checkEncryptLength(text) {
  if (text.length * 3 <= ENCRYPT_MAX_BYTES)
    return;
  const measured = text.length <= ENCRYPT_MAX_BYTES;
  const bytes = measured ? Buffer.byteLength(text, 'utf8') : text.length;
  if (bytes > ENCRYPT_MAX_BYTES)
    throw new RangeError(`text is ${measured ? '' : 'at least '}${bytes} bytes of UTF-8; encryptStringRC4 ` +
                         `takes at most ${ENCRYPT_MAX_BYTES}, as its result, two digits per byte, must fit ` +
                         'in one string');
}

// A text argument: the string itself when it is well formed (koffi writes its
// UTF-8 into the call's own memory, the fastest form it takes), else a buffer
// that also carries each lone surrogate. A NUL would cut the text short at
// the C boundary, so it is refused.
function textIn(text, what) {
  if (typeof text !== 'string')
    throw new TypeError(`${what} must be a string`);
  if (text.includes('\0'))
    throw new TypeError(`${what} holds a NUL character`);
  return text.isWellFormed() ? text : encodeCareful(text);
}

function isLowSurrogate(unit) {
  return (unit & 0xFC00) === 0xDC00;
}

// The careful form of any text: its UTF-8 with each lone surrogate as its
// three-byte form, and the closing NUL.
function encodeCareful(text) {
  const parts = [];
  let start = 0;
  for (let i = 0; i < text.length; ++i) {
    const unit = text.charCodeAt(i);
    if ((unit & 0xF800) !== 0xD800)
      continue;
    if (unit < 0xDC00 && i + 1 < text.length && isLowSurrogate(text.charCodeAt(i + 1))) {
      ++i; // a pair: part of the run, written as four bytes
      continue;
    }
    parts.push(Buffer.from(text.slice(start, i), 'utf8'),
               Buffer.of(0xE0 | (unit >> 12), 0x80 | ((unit >> 6) & 0x3F), 0x80 | (unit & 0x3F)));
    start = i + 1;
  }
  parts.push(Buffer.from(text.slice(start), 'utf8'), Buffer.of(0));
  return Buffer.concat(parts);
}

// The length of a C text, from the C runtime the process already has.
let strlen = null;

function measure(pointer) {
  if (strlen === null) {
    strlen = process.platform === 'win32'
      ? koffi.load('kernel32.dll').func('int __stdcall lstrlenA(const void *text)')
      : koffi.load(null).func('size_t strlen(const void *text)');
  }
  return Number(strlen(pointer));
}

// A text result, copied out of the library's buffer at once. koffi finds its
// end and makes the string in one step; a surrogate's three-byte form comes
// out of that as U+FFFD, so a text holding U+FFFD is read again carefully.
function textOut(pointer) {
  const text = koffi.decode(pointer, 'char', -1);
  return text.includes('\ufffd') ? textOutCareful(pointer) : text;
}

// The careful form of any text result: its bytes, then decodeUtf8.
function textOutCareful(pointer) {
  const length = measure(pointer);
  if (length === 0)
    return '';
  const copy = koffi.decode(pointer, 'uint8_t', length);
  return decodeUtf8(Buffer.from(copy.buffer, copy.byteOffset, copy.length));
}

// UTF-8 with the three-byte forms of surrogates read as single units.
function decodeUtf8(bytes) {
  let text = '';
  let start = 0;
  for (let i = bytes.indexOf(0xED); i !== -1 && i + 2 < bytes.length; i = bytes.indexOf(0xED, i + 1)) {
    const second = bytes[i + 1];
    const third = bytes[i + 2];
    if ((second & 0xE0) !== 0xA0 || (third & 0xC0) !== 0x80)
      continue;
    text += bytes.toString('utf8', start, i) +
            String.fromCharCode(0xD000 | ((second & 0x3F) << 6) | (third & 0x3F));
    i += 2;
    start = i + 1;
  }
  return text + bytes.toString('utf8', start);
}

module.exports = { ENCRYPT_MAX_BYTES, checkEncryptLength, textIn, textOut, textOutCareful, encodeCareful, decodeUtf8 };
