// Sets up the stand-in service for one test file (each runs in a process of
// its own): a scenario, a call log, and the binding, loaded after both are set.
// KESTRIN_NODE_PACKAGE names the package to test (an installed one, say);
// by default the source folder.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');

const packageDir = process.env.KESTRIN_NODE_PACKAGE || path.resolve(__dirname, '../../../node');

function writeScenario(dir, scenario) {
  const file = path.join(dir, 'scenario.json');
  fs.writeFileSync(file, JSON.stringify(scenario));
  return file;
}

// On Windows the C runtime of the stand-in's DLLs (msvcrt.dll) reads a copy
// of the environment of its own, taken when it was loaded (before the tests
// run): a variable set in process.env reaches the system's block only. So the
// setting goes to that copy too (an empty value removes it).
let putenvForDlls = null;

function setStandInVariable(name, value) {
  if (value === null)
    delete process.env[name];
  else
    process.env[name] = value;
  if (process.platform !== 'win32')
    return;
  if (putenvForDlls === null) {
    const koffi = require(require.resolve('koffi', { paths: [packageDir] }));
    putenvForDlls = koffi.load('msvcrt.dll').func('int _wputenv_s(const char16_t *name, const char16_t *value)');
  }
  if (putenvForDlls(name, value === null ? '' : value) !== 0)
    throw new Error(`cannot set ${name} for the stand-in's C runtime`);
}

function startStandIn(scenario) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrin-node-'));
  const log = path.join(work, 'calls.jsonl');
  setStandInVariable('DORV_STANDIN_LOG', log);
  setStandInVariable('DORV_STANDIN_SCENARIO', scenario ? writeScenario(work, scenario) : null);
  // The stand-in keeps its log open until the process ends; where the system
  // refuses to remove an open file (Windows), the stage's own TMP is removed.
  process.on('exit', () => {
    try {
      fs.rmSync(work, { recursive: true, force: true });
    } catch {
      // left to the stage
    }
  });
  return {
    sdk: require(packageDir),
    callsOf(op) {
      if (!fs.existsSync(log))
        return [];
      return fs.readFileSync(log, 'utf8').split('\n').filter((line) => line.trim() !== '')
        .map((line) => JSON.parse(line)).filter((call) => call.op === op).map((call) => call.args);
    },
  };
}

// Runs a Node host script (given as text, with `sdk` bound to the package and
// `packageDir` to its folder)
// against the stand-in; resolves with its status, signal, output and time.
function runHost(source, { scenario = null, env = {}, timeoutMs = 20000 } = {}) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrin-node-host-'));
  const script = path.join(work, 'host.js');
  fs.writeFileSync(script, `'use strict';\nconst packageDir = ${JSON.stringify(packageDir)};\n` +
                           `const sdk = require(packageDir);\n${source}\n`);
  const childEnv = { ...process.env, ...env };
  delete childEnv.DORV_STANDIN_LOG;
  if (scenario)
    childEnv.DORV_STANDIN_SCENARIO = writeScenario(work, scenario);
  else
    delete childEnv.DORV_STANDIN_SCENARIO;
  return new Promise((resolve) => {
    const started = performance.now();
    const child = spawn(process.execPath, [script], { env: childEnv });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => { stdout += chunk; });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      fs.rmSync(work, { recursive: true, force: true });
      resolve({ status, signal, stdout, stderr, ms: performance.now() - started });
    });
  });
}

module.exports = { packageDir, startStandIn, runHost };
