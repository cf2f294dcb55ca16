// Texts across the Node binding, and replacing the login callback.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { startStandIn, collectLoginResults } = require('./stand_in');

const memberId = 'Zoë-😀-東京';
const profile = ['token', 'zoë@example.com', 'Zoë', 'Zoë', 'O\'Brien "Z"', '', '\u0001\n'];
const { sdk, callsOf } = startStandIn({
  member_id: memberId, machine_id: '機械-1', login_info: profile,
});

test('texts cross unchanged both ways', async () => {
  assert.equal(sdk.initial('node-texts'), true);
  const login = collectLoginResults(sdk);
  sdk.setLoginCallback(login.handler);
  assert.equal(sdk.loginPolling('login: Zoë 😀'), true);
  assert.equal((await login.arrived()).length, 1);
  assert.equal(callsOf('MemberLogInPollingAsync')[0][0], 'login: Zoë 😀');
  assert.equal(sdk.getUserMemberID(), memberId);
  assert.equal(sdk.getMachineId(), '機械-1');
  const info = JSON.parse(sdk.getMemberInfo()).MemberInfo;
  assert.deepEqual(['Email', 'NickName', 'FirstName', 'LastName', 'AvatarImageUrl', 'RegisterDate']
    .map((key) => info[key]), profile.slice(1));
});

test('texts the C interface cannot carry whole are refused before the call', () => {
  const cases = [
    ['a NUL inside', () => sdk.loginPolling('a\0b')],
    ['a lone surrogate', () => sdk.loginPolling('a\ud800b')],
    ['not a string', () => sdk.encryptStringRC4(42)],
    ['null', () => sdk.loginPolling(null)],
    ['a callback that is not a function', () => sdk.setLoginCallback('later')],
  ];
  const pollsBefore = callsOf('MemberLogInPollingAsync').length;
  for (const [name, call] of cases)
    assert.throws(call, TypeError, name);
  assert.equal(callsOf('MemberLogInPollingAsync').length, pollsBefore);
});

test('a replaced callback hears nothing; a cleared one stops the reports', async () => {
  sdk.memberLogout();
  const first = collectLoginResults(sdk);
  const second = collectLoginResults(sdk);
  assert.equal(sdk.setLoginCallback(first.handler), true);
  assert.equal(sdk.setLoginCallback(second.handler), true);
  assert.equal(sdk.loginPolling('replaced'), true);
  assert.deepEqual(await second.arrived(), [{ result: 2, isLogin: true }]);
  assert.deepEqual(first.results, []);

  assert.equal(sdk.setLoginCallback(null), true);
  sdk.memberLogout();
  assert.equal(sdk.loginPolling('cleared'), true);
  await new Promise((resolve) => setTimeout(resolve, 800)); // reports after 200 ms
  assert.equal(second.results.length, 1);
  assert.equal(sdk.isLogin(), true);
});
