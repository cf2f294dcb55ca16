// The SDK's two trace lines reach standard output once per process, when the
// first successful initial() hands the SDK the binding's dispatcher: handler
// changes, polls, a second initial() and the exit write none.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { runHost } = require('./stand_in');

const TRACE = ['GetLoginCallback', 'SetLoginResultCallback'];

function traceLines(stdout) {
  return stdout.split(/\r?\n/).filter((line) => TRACE.includes(line) || line.startsWith('host:'));
}

test('trace lines once, from the first successful initial()', async () => {
  const cases = [
    ['the script ends', ''],
    ['process.exit(3), no poll out', 'process.exit(3);'],
  ];
  for (const [name, ending] of cases) {
    const run = await runHost(`
      (async () => {
        console.log('host: ' + [sdk.loginPolling('before'), sdk.setLoginCallback(() => {})].join(','));
        console.log('host: ' + [sdk.initial('node-trace'), sdk.initial('node-trace')].join(','));
        for (let k = 0; k < 3; ++k) {
          await new Promise((resolve) => { sdk.setLoginCallback(() => resolve()); sdk.loginPolling('p' + k); });
        }
        console.log('host: ' + await sdk.loginPollingAsync('awaited'));
        sdk.setLoginCallback(null);
        ${ending}
      })();`, { scenario: { login_poll_ms: 5, startup_ms: 5 } });
    assert.equal(run.status, ending ? 3 : 0, `${name}: ${run.stderr}`);
    assert.deepEqual(traceLines(run.stdout),
                     ['host: false,false', ...TRACE, 'host: true,true', 'host: 2'], name);
  }
});
