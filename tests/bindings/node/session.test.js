// The sample session through the Node binding against the stand-in service.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { startStandIn, collectLoginResults } = require('./stand_in');

const { sdk, callsOf } = startStandIn(null);

function xorHex(left, right) {
  const a = Buffer.from(left, 'hex');
  const b = Buffer.from(right, 'hex');
  return Buffer.from(a.map((byte, i) => byte ^ b[i]));
}

test('the sample session', async (t) => {
  await t.test('before Initial each call gives its failure result', async () => {
    assert.equal(sdk.getUserMemberID(), '');
    assert.equal(sdk.getMemberInfo(), '{\n"Status":"GeneralError"\n}');
    assert.deepEqual([sdk.getMachineId(), sdk.isLogin(), sdk.loginPolling('too early')], ['', false, false]);
    assert.equal(sdk.memberInfo().Status, 'GeneralError');
    assert.equal(sdk.setLoginCallback(() => {}), false);
    await assert.rejects(sdk.loginPollingAsync('too early'), /initial/);
  });

  await t.test('Initial starts the service; no member is logged in', () => {
    assert.equal(sdk.initial('node-sample-host'), true);
    assert.equal(sdk.checkInternetConnection(), true);
    assert.deepEqual(JSON.parse(sdk.getMemberInfo()), { Status: 'NoLogin' });
  });

  await t.test('a poll logs the member in and reports through the callback', async () => {
    const login = collectLoginResults(sdk);
    assert.equal(sdk.setLoginCallback(login.handler), true);
    assert.equal(sdk.loginPolling('node-login'), true);
    assert.deepEqual(await login.arrived(), [{ result: 2, isLogin: true }]);
    assert.equal(sdk.isLogin(), true);
    assert.deepEqual(callsOf('MemberLogInPollingAsync')[0][0], 'node-login');
  });

  await t.test('the member information document and the identifiers', () => {
    const info = JSON.parse(sdk.getMemberInfo());
    assert.equal(info.Status, 'Success');
    assert.equal(info.MemberInfo.Email, 'ada.lovelace@example.com');
    assert.equal(sdk.getUserMemberID(), 'M-100042');
    assert.equal(sdk.getMachineId(), 'MACHINE-5C1E-77A0');
  });

  await t.test('the cipher is RC4 of the UTF-8 bytes, in uppercase hexadecimal', () => {
    const plain = 'Grüße, 東京!';
    const ascii = 'abcdefghijklmnop';
    const plainBytes = Buffer.from(plain, 'utf8');
    assert.equal(plainBytes.length, ascii.length);
    const [cipherPlain, cipherAscii] = [sdk.encryptStringRC4(plain), sdk.encryptStringRC4(ascii)];
    for (const hex of [cipherPlain, cipherAscii])
      assert.match(hex, /^([0-9A-F]{2}){16}$/);
    // One key stream: the XOR of two cipher texts is the XOR of the plain bytes.
    assert.deepEqual(xorHex(cipherPlain, cipherAscii),
                     Buffer.from(plainBytes.map((byte, i) => byte ^ ascii.charCodeAt(i))));
    assert.equal(sdk.encryptStringRC4(''), '');
  });

  await t.test('logout ends the session', () => {
    assert.equal(sdk.setUsingExternalProxyDialog(true), true);
    assert.equal(sdk.memberLogout(), true);
    assert.equal(sdk.isLogin(), false);
  });

  await t.test('the Promise form resolves with the poll\'s result, the handler hears it too', async () => {
    const login = collectLoginResults(sdk);
    sdk.setLoginCallback(login.handler);
    const [first, second] = await Promise.all([sdk.loginPollingAsync('async-1'),
                                               sdk.loginPollingAsync('async-2')]);
    assert.deepEqual([first, second], [2, 2]);
    assert.equal(login.results.length, 2);
    assert.equal(sdk.isLogin(), true);
    assert.deepEqual(callsOf('MemberLogInPollingAsync').slice(-2).map((args) => args[0]), ['async-1', 'async-2']);
  });
});
