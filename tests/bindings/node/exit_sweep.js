// The exit sweep: a host ends at 0.5 ms steps across the window in which its
// login report arrives, in each way a Node host ends, and every run must end
// promptly with the host's own status, by no signal.
//   node exit_sweep.js [PACKAGE]     (default: KESTRIN_NODE_PACKAGE or the source)
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const packageDir = process.argv[2] || process.env.KESTRIN_NODE_PACKAGE ||
  path.resolve(__dirname, '../../../node');
const host = path.join(__dirname, 'exit_host.js');
const POLL_MS = 15;
const STEPS = 60; // 0 to 29.5 ms: before, across and after the report
const PARALLEL = 4;
// The stand-in's exit waits up to 5 s for a service thread that is stuck: a
// run ends promptly within 3 s more than twice a plain start of Node that
// loads the package and exits, timed in this run (a busy machine slows both).
const PROMPT_MS = 3000;
const MODES = { end: 7, exit: 7, busy: 7, throw: 1 };

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrin-node-sweep-'));
const scenario = path.join(work, 'scenario.json');
fs.writeFileSync(scenario, JSON.stringify({ login_poll_ms: POLL_MS, startup_ms: 5 }));
const env = { ...process.env, DORV_STANDIN_SCENARIO: scenario };
delete env.DORV_STANDIN_LOG;

function runOnce(mode, delayMs) {
  return new Promise((resolve) => {
    const started = performance.now();
    const child = spawn(process.execPath, [host, packageDir, mode, String(delayMs)], { env });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => { stdout += chunk; });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      resolve({ mode, delayMs, status, signal, ms: performance.now() - started,
                result: /^result 2$/m.test(stdout), stderr });
    });
  });
}

// The slowest of PARALLEL plain starts run side by side, as the sweep runs.
async function plainStartMs() {
  const once = () => new Promise((resolve) => {
    const started = performance.now();
    const child = spawn(process.execPath, ['-e', `require(${JSON.stringify(packageDir)})`],
                        { env, stdio: 'ignore' });
    child.on('close', () => resolve(performance.now() - started));
  });
  return Math.max(...await Promise.all(Array.from({ length: PARALLEL }, once)));
}

async function main() {
  const limitMs = PROMPT_MS + 2 * await plainStartMs();
  const jobs = [];
  for (const mode of Object.keys(MODES))
    for (let step = 0; step < STEPS; ++step)
      jobs.push([mode, step * 0.5]);
  const runs = [];
  let next = 0;
  await Promise.all(Array.from({ length: PARALLEL }, async () => {
    while (next < jobs.length) {
      const [mode, delayMs] = jobs[next++];
      runs.push(await runOnce(mode, delayMs));
    }
  }));
  fs.rmSync(work, { recursive: true, force: true });

  const problems = [];
  for (const run of runs) {
    const why = [];
    if (run.signal !== null)
      why.push(`signal ${run.signal}`);
    else if (run.status !== MODES[run.mode])
      why.push(`status ${run.status}`);
    if (run.ms >= limitMs)
      why.push(`${Math.round(run.ms)} ms`);
    if (run.mode === 'end' && !run.result)
      why.push('no login result');
    if (why.length > 0)
      problems.push(`${run.mode} at ${run.delayMs} ms: ${why.join(', ')}\n${run.stderr.trim()}`);
  }
  console.log(`mode   runs  statuses            results  slowest`);
  for (const mode of Object.keys(MODES)) {
    const mine = runs.filter((run) => run.mode === mode);
    const statuses = {};
    for (const run of mine) {
      const key = run.signal !== null ? run.signal : String(run.status);
      statuses[key] = (statuses[key] || 0) + 1;
    }
    const shown = Object.entries(statuses).map(([key, count]) => `${key}: ${count}`).join(', ');
    const slowest = Math.max(...mine.map((run) => run.ms));
    console.log(`${mode.padEnd(6)} ${String(mine.length).padStart(4)}  ${shown.padEnd(18)}  ` +
                `${String(mine.filter((run) => run.result).length).padStart(7)}  ${Math.round(slowest)} ms`);
  }
  if (problems.length > 0) {
    console.error(`${problems.length} of ${runs.length} runs went wrong:\n${problems.join('\n')}`);
    process.exitCode = 1;
  }
}

main();
