// Texts across the Node binding: unchanged both ways, lone surrogates included.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { startStandIn } = require('./stand_in');

const memberId = 'Zoë-😀-東京';
const profile = ['token', 'zoë@example.com', 'Zoë', 'Zoë', 'O\'Brien "Z"', '', '\u0001\n'];
const { sdk, callsOf } = startStandIn({
  member_id: memberId, machine_id: '機械-1', login_info: profile, login_poll_ms: 20,
});

function lastPollText() {
  return callsOf('MemberLogInPollingAsync').at(-1)[0];
}

test('texts cross unchanged both ways', async () => {
  assert.equal(sdk.initial('node-texts'), true);
  assert.equal(await sdk.loginPollingAsync('login: Zoë 😀'), 2);
  assert.equal(lastPollText(), 'login: Zoë 😀');
  assert.equal(sdk.getUserMemberID(), memberId);
  assert.equal(sdk.getMachineId(), '機械-1');
  const info = JSON.parse(sdk.getMemberInfo()).MemberInfo;
  assert.deepEqual(['Email', 'NickName', 'FirstName', 'LastName', 'AvatarImageUrl', 'RegisterDate']
    .map((key) => info[key]), profile.slice(1));
});

test('a lone surrogate in a text argument reaches the service as that unit', async () => {
  const cases = [
    ['a high one inside', 'a\ud800b'],
    ['a low one first', '\udc00b'],
    ['a high one last', 'ab\udbff'],
    ['two highs, then a pair', '\ud83d\ud83d\ude00'],
    ['a low before a high', '\ude00\ud83d'],
    ['beside other text', 'Grüße \udfff 東京'],
  ];
  for (const [name, text] of cases) {
    assert.equal(sdk.loginPolling(text), true, name);
    assert.equal(lastPollText(), text, name);
  }
  // The cipher takes the text as Qt's UTF-8, which has '?' for a lone surrogate.
  assert.equal(sdk.encryptStringRC4('x\ud800y'), sdk.encryptStringRC4('x?y'));
  assert.notEqual(sdk.encryptStringRC4('x\ud800y'), sdk.encryptStringRC4('x\ufffdy'));
});

test('texts the C interface cannot carry whole are refused before the call', () => {
  const cases = [
    ['a NUL inside', () => sdk.loginPolling('a\0b')],
    ['a NUL beside a lone surrogate', () => sdk.encryptStringRC4('\ud800\0')],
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
