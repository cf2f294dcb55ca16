// Login reports through the Node binding's own forms: the loginCallbackFailed
// listeners of a throwing handler, and the main thread only. (Replacing,
// clearing and calling in from a handler are cases of the host table.)
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('worker_threads');
const { packageDir, startStandIn } = require('./stand_in');

const { sdk } = startStandIn({ login_poll_ms: 30 });

test.before(() => assert.equal(sdk.initial('node-login-reports'), true));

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
