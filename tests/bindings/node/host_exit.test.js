// Hosts that end while a login report is on its way keep their own status,
// and a poll that is out keeps a script alive until its report has come.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { runHost } = require('./stand_in');

// The stand-in's exit waits up to 5 s for a service thread that is stuck; a
// host that ends promptly takes less than 3 s more than twice a plain host
// (it loads the package and ends), timed in this run.
const PROMPT_MS = 3000;
const shortPoll = { login_poll_ms: 10, startup_ms: 5 };

const START = `
if (!sdk.initial('exit-test')) throw new Error('Initial failed');
function spin(ms) { const end = performance.now() + ms; while (performance.now() < end); }
`;

const cases = [
  {
    name: 'a script that ends with a poll out still gets its result',
    source: `sdk.setLoginCallback((r) => console.log('result ' + r)); sdk.loginPolling('ends');`,
    status: 0, stdout: /^result 2$/m,
  },
  {
    name: 'a script that only awaits the Promise form gets its result',
    source: `sdk.loginPollingAsync('awaits').then((r) => { console.log('result ' + r); process.exitCode = 5; });`,
    status: 5, stdout: /^result 2$/m,
  },
  {
    name: 'process.exit from inside the handler while another poll is out',
    source: `let reports = 0;
             sdk.setLoginCallback(() => { if (++reports === 1) { sdk.loginPolling('second'); process.exit(7); } });
             sdk.loginPolling('first');`,
    status: 7,
  },
  {
    name: 'process.exit while the main thread was busy as the report came',
    source: `sdk.setLoginCallback(() => {}); sdk.loginPolling('busy'); spin(100); process.exit(7);`,
    status: 7,
  },
  {
    name: 'an uncaught exception while the main thread was busy as the report came',
    source: `sdk.setLoginCallback(() => {}); sdk.loginPolling('throws'); spin(100); throw new Error('host gives up');`,
    status: 1, stderr: /host gives up/,
  },
  {
    name: 'a throwing handler with no listener is written to standard error; the host goes on',
    source: `sdk.setLoginCallback(() => { throw new Error('handler broke'); });
             sdk.loginPollingAsync('throws').then(() => setTimeout(() => console.log('still running'), 10));`,
    status: 0, stdout: /^still running$/m, stderr: /login handler threw on result 2[^]*handler broke/,
  },
  {
    // Node has no fork: a child process starts with a library of its own, and
    // a worker cannot load the binding, so neither waits for the parent's
    // handler at its exit.
    name: 'a child process and a worker started from inside a running handler end with their own status',
    source: `
      const { spawnSync } = require('child_process');
      const { Worker } = require('worker_threads');
      sdk.setLoginCallback(() => {
        const child = spawnSync(process.execPath, ['-e', \`
          const sdk = require(process.argv[1]);
          if (!sdk.initial('child')) process.exit(9);
          sdk.loginPollingAsync('child').then((r) => process.exit(r === sdk.LOGIN_SUCCESS ? 3 : 8));\`,
          packageDir], { timeout: 10000 });
        const worker = new Worker('process.exit(4)', { eval: true });
        worker.on('exit', (code) => { console.log('child ' + child.status + ', worker ' + code); process.exitCode = 6; });
        spin(50);
      });
      sdk.loginPolling('forks');`,
    status: 6, stdout: /^child 3, worker 4$/m,
  },
];

test('hosts that end around a login report', async (t) => {
  let plainMs = 0;
  for (let i = 0; i < 3; ++i)
    plainMs = Math.max(plainMs, (await runHost('')).ms);
  const limitMs = PROMPT_MS + 2 * plainMs;
  for (const c of cases) {
    await t.test(c.name, async () => {
      const run = await runHost(START + c.source, { scenario: shortPoll });
      const shown = `status ${run.status}, signal ${run.signal}, ${Math.round(run.ms)} ms\n${run.stderr}`;
      assert.equal(run.signal, null, shown);
      assert.equal(run.status, c.status, shown);
      assert.ok(run.ms < limitMs, `${shown}\nlimit ${Math.round(limitMs)} ms`);
      if (c.stdout)
        assert.match(run.stdout, c.stdout, shown);
      if (c.stderr)
        assert.match(run.stderr, c.stderr, shown);
    });
  }
});
