// Login reports through the Node binding: replacing the handler, a handler
// that calls the binding, and a handler that throws.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('worker_threads');
const { packageDir, startStandIn, collectLoginResults } = require('./stand_in');

const { sdk } = startStandIn({ login_poll_ms: 30 });

test('a replaced handler hears nothing; a cleared one stops the reports', async () => {
  assert.equal(sdk.initial('node-login-reports'), true);
  const first = collectLoginResults(sdk);
  const second = collectLoginResults(sdk);
  assert.equal(sdk.setLoginCallback(first.handler), true);
  assert.equal(sdk.setLoginCallback(second.handler), true);
  assert.equal(sdk.loginPolling('replaced'), true);
  assert.deepEqual(await second.arrived(), [{ result: 2, isLogin: true }]);
  assert.deepEqual(first.results, []);

  assert.equal(sdk.setLoginCallback(null), true);
  sdk.memberLogout();
  assert.equal(await sdk.loginPollingAsync('cleared'), 2);
  assert.equal(second.results.length, 1);
  assert.equal(sdk.isLogin(), true);
});

test('a handler may call the binding, its own replacement included', async () => {
  const seen = [];
  const done = new Promise((resolve) => {
    sdk.setLoginCallback((result) => {
      // The service's thread is not waiting for this handler: a call that
      // waits for it (SetLoginCallback does) cannot hang here.
      seen.push([result, JSON.parse(sdk.getMemberInfo()).Status, sdk.getUserMemberID()]);
      assert.equal(sdk.setLoginCallback(null), true);
      sdk.loginPollingAsync('from the handler').then(resolve);
    });
  });
  sdk.memberLogout();
  assert.equal(sdk.loginPolling('calls back in'), true);
  assert.equal(await done, 2);
  assert.deepEqual(seen, [[2, 'Success', 'M-100042']]);
});

test('a throwing handler is reported, and the reports go on', async () => {
  const failures = [];
  const listener = (error, result) => failures.push([error.message, result]);
  assert.throws(() => sdk.on('error', listener), TypeError);
  sdk.on('loginCallbackFailed', listener);
  let calls = 0;
  sdk.setLoginCallback(() => {
    calls += 1;
    throw new Error(`handler failure ${calls}`);
  });
  assert.equal(await sdk.loginPollingAsync('throws once'), 2);
  assert.equal(await sdk.loginPollingAsync('throws twice'), 2);
  assert.deepEqual(failures, [['handler failure 1', 2], ['handler failure 2', 2]]);

  sdk.off('loginCallbackFailed', listener);
  sdk.setLoginCallback(null);
});

test('a worker thread cannot load the binding beside the main thread', async () => {
  const worker = new Worker(`require(${JSON.stringify(packageDir)})`, { eval: true });
  const [error] = await new Promise((resolve) => {
    worker.once('error', (e) => resolve([e]));
    worker.once('exit', () => resolve([null]));
  });
  assert.match(String(error), /runs on the main thread only/);
});
