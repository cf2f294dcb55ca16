// A service that raises an error: each function gives the C interface's
// failure result and the host goes on.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { packageDir, runHost } = require('./stand_in');

// Each operation raises from its first call on.
const failing = ['IsMemberLogIn', 'MemberLogOut', 'MemberLogInPollingAsync', 'CheckInternetConnection',
  'GetMemberIDByToken', 'GetMachineID', 'GetMemberLoginInfo'];

// Under wine an error raised and caught inside the library during a call from
// Node is not caught (the README's Windows notes); wine's ntdll tells itself
// by a function of its own.
function underWine() {
  if (process.platform !== 'win32')
    return false;
  const koffi = require(require.resolve('koffi', { paths: [packageDir] }));
  try {
    koffi.load('ntdll.dll').func('const char *wine_get_version(void)');
    return true;
  } catch {
    return false;
  }
}

test('each function gives its failure result when the service raises', {
  skip: underWine() && 'wine does not unwind through koffi\'s call stack',
}, async () => {
  const run = await runHost(`
    if (!sdk.initial('node-service-errors')) throw new Error('Initial failed');
    const results = {
      getUserMemberID: sdk.getUserMemberID(), getMachineId: sdk.getMachineId(), isLogin: sdk.isLogin(),
      memberLogout: sdk.memberLogout(), checkInternetConnection: sdk.checkInternetConnection(),
      loginPolling: sdk.loginPolling('raises'), getMemberInfo: sdk.getMemberInfo(), memberInfo: sdk.memberInfo().Status,
    };
    sdk.loginPollingAsync('raises').catch((error) => {
      results.loginPollingAsync = error.message;
      console.log(JSON.stringify(results));
    });`, { scenario: { logged_in: true, throws: Object.fromEntries(failing.map((op) => [op, 0])) } });
  assert.equal(run.status, 0, run.stderr);
  const results = JSON.parse(run.stdout.split('\n').find((line) => line.startsWith('{')));
  assert.deepEqual(results, {
    getUserMemberID: '', getMachineId: '', isLogin: false, memberLogout: false, checkInternetConnection: false,
    loginPolling: false, getMemberInfo: '{\n"Status":"GeneralError"\n}', memberInfo: 'GeneralError',
    loginPollingAsync: 'LoginPolling started no poll',
  });
});
