// The Node binding's own refusals of texts: arguments of the wrong type, and
// a cipher text longer than the result a string can hold. (What crosses, and
// a NUL inside, are cases of the host table, tests/host-cases/.)
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { startStandIn } = require('./stand_in');

const { sdk, callsOf } = startStandIn({ login_poll_ms: 20 });

test('arguments of the wrong type are refused before the call', () => {
  const cases = [
    ['not a string', () => sdk.encryptStringRC4(42)],
    ['null', () => sdk.loginPolling(null)],
    ['a callback that is not a function', () => sdk.setLoginCallback('later')],
  ];
  const pollsBefore = callsOf('MemberLogInPollingAsync').length;
  for (const [name, call] of cases)
    assert.throws(call, TypeError, name);
  assert.equal(callsOf('MemberLogInPollingAsync').length, pollsBefore);
});

// The cipher's result, two digits per byte, is one string: a text whose
// result V8 could not make is refused before the call (V8 would end the
// process inside it), and the longest one taken comes back whole.
test('encryptStringRC4 takes texts up to ENCRYPT_MAX_BYTES bytes of UTF-8 and refuses longer ones', () => {
  const longest = sdk.ENCRYPT_MAX_BYTES;
  assert.equal(longest, Math.floor(require('buffer').constants.MAX_STRING_LENGTH / 2));
  const refused = [
    ['one ASCII byte past', () => 'a'.repeat(longest + 1)],
    ['two-byte characters, fewer units than the limit', () => 'é'.repeat(Math.floor(longest / 2) + 1)],
    ['a lone surrogate counts its three bytes', () => 'a'.repeat(longest - 2) + '\ud800'],
    ['a pair counts its four bytes', () => 'a'.repeat(longest - 3) + '😀'],
    ['the runtime\'s longest string', () => 'a'.repeat(require('buffer').constants.MAX_STRING_LENGTH)],
  ];
  for (const [name, make] of refused)
    assert.throws(() => sdk.encryptStringRC4(make()), RangeError, name);
  // RC4 is a stream: the longest text's result begins with a short one's.
  const result = sdk.encryptStringRC4('a'.repeat(longest));
  assert.equal(result.length, 2 * longest);
  assert.equal(result.slice(0, 64), sdk.encryptStringRC4('a'.repeat(32)));
});
