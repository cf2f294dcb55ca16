// The host table's driver for the Node binding:
//   node driver.js --column COLUMN TABLE [CASE_ID ...]
// runs each case of TABLE (tests/host-cases/cases.json) in a child process of
// its own (this script again, with --child) and prints one CASE line per case.
// It maps the table's steps to the binding's calls and compares what they
// gave with what the case expects; no case lives here.
// KESTRIN_NODE_PACKAGE names the package to drive (default: the source tree's
// node/ folder); KESTRIN_CASE_SEED the sweeps' seed.
//
// Node's forms of the table's steps: a host `sleep` lets the event loop run
// (Node delivers login results from it; `us` is met within the event loop's
// turns); a handler's `sleep` blocks, as a handler that works that long does;
// `exit` "return" sets process.exitCode and lets the script end, "exit" calls
// process.exit; `raise` throws an Error; `await` awaits loginPollingAsync's
// promise. `thread` and `cancel` have no Node form and fail the case with the
// reason (the table marks such cases for Node).
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');

const BINDING = 'node';

// Lines go straight to the descriptor: Windows Node under wine cannot make a
// stream of a pipe from outside wine, and a stream's pending writes to a
// Windows pipe are lost at process.exit.
function out(line) {
  fs.writeSync(1, `${line}\n`);
}

class Unsupported extends Error {}

// ---- the table's values --------------------------------------------------

function lookup(byName, context) {
  if (byName === undefined || byName === null)
    return undefined;
  if (Object.prototype.hasOwnProperty.call(byName, context.column))
    return byName[context.column];
  if (Object.prototype.hasOwnProperty.call(byName, context.binding))
    return byName[context.binding];
  return undefined;
}

function count(value, context) {
  if (Number.isInteger(value))
    return value;
  const longest = lookup(context.table.longest_text, context);
  if (!Number.isInteger(longest))
    throw new Unsupported(`no longest_text for ${context.column}`);
  if (value === 'longest')
    return longest;
  if (value === 'longest+1')
    return longest + 1;
  throw new Unsupported(`count ${JSON.stringify(value)}`);
}

function isTextForm(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value) &&
         ['units', 'repeat', 'concat', 'bytes'].some((key) => key in value);
}

function text(value, context) {
  if (typeof value === 'string')
    return value;
  if (!isTextForm(value))
    throw new Unsupported(`text ${JSON.stringify(value)}`);
  if ('units' in value) {
    let built = '';
    for (let i = 0; i < value.units.length; i += 4096)
      built += String.fromCharCode(...value.units.slice(i, i + 4096));
    return built;
  }
  if ('repeat' in value)
    return text(value.repeat, context).repeat(count(value.count, context));
  if ('concat' in value)
    return value.concat.map((part) => text(part, context)).join('');
  throw new Unsupported('raw bytes: Node\'s texts are strings');
}

// An argument: a text form becomes its string; the rest is JSON as it is.
function argument(value, context) {
  return isTextForm(value) ? text(value, context) : value;
}

// ---- results and expectations --------------------------------------------

// A call that threw, or a promise that rejected.
class Raised {
  constructor(error) {
    this.error = error;
  }
}

// The binding's documented errors by the table's kinds.
function errorKind(error) {
  if (error instanceof RangeError)
    return 'range';
  if (error instanceof TypeError)
    return 'argument';
  if (error instanceof Error && error.constructor === Error && /poll/i.test(error.message))
    return 'polling';
  return `unexpected ${error && error.name}`;
}

function show(value) {
  if (value instanceof Raised)
    return `raised ${errorKind(value.error)} (${value.error && value.error.name}: ${value.error && value.error.message})`;
  if (value === undefined)
    return 'nothing';
  if (typeof value === 'string' && value.length > 80)
    return `a text of ${value.length} units beginning ${JSON.stringify(value.slice(0, 40))}`;
  const shown = JSON.stringify(value);
  return shown.length > 200 ? `${shown.slice(0, 200)}...` : shown;
}

function jsonEqual(a, b) {
  if (a === b)
    return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null)
    return false;
  if (Array.isArray(a) !== Array.isArray(b))
    return false;
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => key in b && jsonEqual(a[key], b[key]));
}

// Whether `got` meets `expected`.
function meets(got, expected, context) {
  if (got instanceof Raised)
    return expected !== null && typeof expected === 'object' && !Array.isArray(expected) &&
           ('error' in expected ? errorKind(got.error) === expected.error
                                : 'any_of' in expected && expected.any_of.some((one) => meets(got, one, context)));
  if (expected === null || typeof expected !== 'object')
    return got === expected;
  if (Array.isArray(expected))
    return Array.isArray(got) && got.length === expected.length &&
           expected.every((one, i) => meets(got[i], one, context));
  if (isTextForm(expected))
    return got === text(expected, context);
  if ('same_as' in expected)
    return jsonEqual(got, labelled(expected.same_as, context));
  if ('not_same_as' in expected)
    return !jsonEqual(got, labelled(expected.not_same_as, context));
  if ('hex' in expected)
    return typeof got === 'string' && got.length === 2 * count(expected.hex, context) && /^[0-9A-F]*$/.test(got);
  if ('json_has' in expected) {
    let parsed;
    try {
      parsed = JSON.parse(got);
    } catch {
      return false;
    }
    return parsed !== null && typeof parsed === 'object' &&
           Object.entries(expected.json_has).every(([key, value]) =>
             key in parsed && jsonEqual(parsed[key], normalised(value, context)));
  }
  if ('error' in expected)
    return false; // the call gave a result
  if ('any_of' in expected)
    return expected.any_of.some((one) => meets(got, one, context));
  if ('at_least' in expected)
    return Number.isInteger(got) && got >= expected.at_least;
  if ('at_most' in expected)
    return Number.isInteger(got) && got <= expected.at_most;
  throw new Unsupported(`expectation ${JSON.stringify(expected)}`);
}

// A JSON value with its text forms made texts.
function normalised(value, context) {
  if (isTextForm(value))
    return text(value, context);
  if (Array.isArray(value))
    return value.map((one) => normalised(one, context));
  if (value !== null && typeof value === 'object')
    return Object.fromEntries(Object.entries(value).map(([key, one]) => [key, normalised(one, context)]));
  return value;
}

function labelled(label, context) {
  if (!context.labels.has(label))
    throw new Unsupported(`no step labelled ${label}`);
  return context.labels.get(label);
}

// ---- the child: one run of one case ----------------------------------------

function blockFor(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Sleeps with the event loop running, to within its turns.
async function sleepEventLoop(step) {
  const ms = 'us' in step ? step.us / 1000 : step.ms;
  const end = performance.now() + ms;
  if (ms >= 2)
    await delay(Math.floor(ms) - 1);
  while (performance.now() < end)
    await new Promise((resolve) => setImmediate(resolve));
}

async function waitUntil(condition, ms) {
  const end = performance.now() + ms;
  while (!condition()) {
    if (performance.now() >= end)
      return false;
    await delay(1);
  }
  return true;
}

// Substitutes the sweep's value for each "$v".
function withValue(node, value) {
  if (node === '$v')
    return value;
  if (Array.isArray(node))
    return node.map((one) => withValue(one, value));
  if (node !== null && typeof node === 'object')
    return Object.fromEntries(Object.entries(node).map(([key, one]) => [key, withValue(one, value)]));
  return node;
}

function stepExpectation(step, context) {
  const byColumn = lookup(step.expect_by, context);
  return byColumn !== undefined ? byColumn : step.expect;
}

function report(context, where, got, expected) {
  if (expected === undefined)
    return;
  let ok;
  try {
    ok = meets(got, expected, context);
  } catch (error) {
    if (!(error instanceof Unsupported))
      throw error;
    out(`@@ fail ${where}: unknown step ${error.message}`);
    return;
  }
  if (!ok)
    out(`@@ fail ${where}: ${show(got)} != ${JSON.stringify(expected).slice(0, 200)}`);
}

// Ends the process as the step says. "return" stops the steps and lets
// the script end with the status.
class Returned {}

function exitStep(step) {
  if (step.how === 'exit')
    process.exit(step.status);
  if (step.how === 'return') {
    process.exitCode = step.status;
    throw new Returned();
  }
  throw new Unsupported(`exit how ${JSON.stringify(step.how)}`);
}

function call(step, context) {
  const sdk = context.sdk;
  const args = (step.args || []).map((one) => argument(one, context));
  const functions = {
    Initial: () => sdk.initial(args[0]),
    GetUserMemberID: () => sdk.getUserMemberID(),
    IsLogin: () => sdk.isLogin(),
    MemberLogout: () => sdk.memberLogout(),
    GetMachineId: () => sdk.getMachineId(),
    GetMemberInfo: () => sdk.getMemberInfo(),
    SetLoginCallback: () => sdk.setLoginCallback(args[0] === null ? null : handler(args[0], context)),
    LoginPolling: () => sdk.loginPolling(args[0]),
    CheckInternetConnection: () => sdk.checkInternetConnection(),
    EncryptStringRC4: () => sdk.encryptStringRC4(args[0]),
    SetUsingExternalProxyDialog: () => sdk.setUsingExternalProxyDialog(args[0]),
  };
  if (!(step.call in functions))
    throw new Unsupported(`call ${step.call}`);
  try {
    return functions[step.call]();
  } catch (error) {
    return new Raised(error);
  }
}

// The handler of that name: one function per name, so that installing it
// again installs the same one.
function handler(name, context) {
  if (context.handlerFunctions.has(name))
    return context.handlerFunctions.get(name);
  const steps = (context.testCase.handlers || {})[name];
  if (!steps)
    throw new Unsupported(`handler ${name}`);
  const record = { calls: 0, results: [], threads: [] };
  context.handlerRecords.set(name, record);
  const fn = (result) => {
    const call = ++record.calls;
    record.results.push(result);
    record.threads.push(require('worker_threads').isMainThread ? 'main' : 'other');
    context.order.push(`handler:${name}`);
    steps.forEach((step, j) => {
      if (step.on && !step.on.includes(call))
        return;
      const where = `handler ${name} call ${call} step ${j + 1}`;
      let got;
      try {
        got = handlerStep(step, context);
      } catch (error) {
        // A step this driver cannot take ends the run with its reason; an
        // exception of the case's own (raise) goes to the binding.
        if (!(error instanceof Unsupported))
          throw error;
        out(`@@ fail ${where}: unknown step ${error.message}`);
        process.exit(97);
      }
      if (step.label !== undefined)
        context.labels.set(step.label, got);
      report(context, where, got, stepExpectation(step, context));
    });
  };
  context.handlerFunctions.set(name, fn);
  return fn;
}

// A handler's step, run where the handler runs: a sleep blocks, as a
// handler's own work would.
function handlerStep(step, context) {
  if ('call' in step)
    return call(step, context);
  switch (step.do) {
  case 'sleep':
    blockFor('us' in step ? step.us / 1000 : step.ms);
    return undefined;
  case 'signal':
    context.events.add(step.event);
    return undefined;
  case 'wait':
    if (!context.events.has(step.event))
      blockFor(step.ms);
    return context.events.has(step.event);
  case 'raise':
    throw new Error('raised by the case\'s handler');
  case 'exit':
    if (step.how !== 'exit')
      throw new Unsupported(`a handler's exit how ${JSON.stringify(step.how)}`);
    return exitStep(step);
  default:
    return hostQuery(step, context);
  }
}

// The actions that only read what the driver recorded.
function hostQuery(step, context) {
  const record = () => context.handlerRecords.get(step.handler) || { calls: 0, results: [], threads: [] };
  switch (step.do) {
  case 'calls':
    return record().calls;
  case 'results':
    return [...record().results];
  case 'threads':
    return [...record().threads];
  case 'order':
    return [...context.order];
  default:
    throw new Unsupported(`do ${JSON.stringify(step.do)}`);
  }
}

async function hostStep(step, context) {
  if ('call' in step) {
    if (step.call !== 'LoginPollingAsync')
      return call(step, context);
    const label = step.label;
    const poll = { settled: false, value: undefined };
    let promise;
    try {
      promise = context.sdk.loginPollingAsync(argument((step.args || [])[0], context));
    } catch (error) {
      return new Raised(error);
    }
    poll.promise = promise.then((result) => {
      context.order.push(`await:${label}`);
      poll.settled = true;
      poll.value = result;
    }, (error) => {
      poll.settled = true;
      poll.value = new Raised(error);
    });
    context.polls.set(label, poll);
    // A poll that cannot start rejects at once.
    await new Promise((resolve) => setImmediate(resolve));
    return poll.settled && poll.value instanceof Raised ? poll.value : true;
  }
  switch (step.do) {
  case 'sleep':
    await sleepEventLoop(step);
    return undefined;
  case 'wait_calls':
    return waitUntil(() => (context.handlerRecords.get(step.handler) || { calls: 0 }).calls >= step.count, step.ms);
  case 'await': {
    const poll = context.polls.get(step.label);
    if (!poll)
      throw new Unsupported(`no poll labelled ${step.label}`);
    if (!(await waitUntil(() => poll.settled, step.ms)))
      return 'still waiting';
    return poll.value;
  }
  case 'signal':
    context.events.add(step.event);
    return undefined;
  case 'wait':
    return waitUntil(() => context.events.has(step.event), step.ms);
  case 'exit':
    return exitStep(step);
  case 'cancel':
    throw new Unsupported('cancel: loginPollingAsync takes no cancellation');
  case 'thread':
    throw new Unsupported('thread: the binding runs on the main thread only');
  case 'raise':
    throw new Unsupported('raise outside a handler');
  default:
    return hostQuery(step, context);
  }
}

async function runChild(tablePath, id, column, value) {
  const table = JSON.parse(fs.readFileSync(tablePath, 'utf8'));
  const testCase = withValue(table.cases.find((one) => one.id === id), value);
  const context = {
    table, testCase, column, binding: BINDING,
    sdk: require(process.env.KESTRIN_NODE_PACKAGE || path.resolve(__dirname, '../../../node')),
    labels: new Map(), polls: new Map(), events: new Set(), order: [],
    handlerFunctions: new Map(), handlerRecords: new Map(),
  };
  for (const [j, step] of testCase.steps.entries()) {
    const where = `step ${j + 1}`;
    let got;
    try {
      got = await hostStep(step, context);
    } catch (error) {
      if (error instanceof Returned)
        return;
      if (error instanceof Unsupported) {
        out(`@@ fail ${where}: unknown step ${error.message}`);
        process.exitCode = 97;
        return;
      }
      throw error;
    }
    if (step.label !== undefined && !('call' in step && step.call === 'LoginPollingAsync'))
      context.labels.set(step.label, got);
    report(context, where, got, stepExpectation(step, context));
  }
  out('@@ end');
}

// ---- the parent: every case, each run a child -------------------------------

function hasExit(node) {
  if (Array.isArray(node))
    return node.some(hasExit);
  if (node !== null && typeof node === 'object')
    return node.do === 'exit' || Object.values(node).some(hasExit);
  return false;
}

function expectationFor(testCase, context) {
  const expect = { ...(testCase.expect || {}) };
  Object.assign(expect, lookup(testCase.expect_by, context) || {});
  return expect;
}

function textCheck(name, output, rule, context) {
  if (!rule)
    return null;
  for (const wanted of rule.has || []) {
    if (!output.includes(text(wanted, context)))
      return `${name} lacks ${JSON.stringify(wanted)}: ${JSON.stringify(output.slice(0, 300))}`;
  }
  for (const unwanted of rule.lacks || []) {
    if (output.includes(text(unwanted, context)))
      return `${name} has ${JSON.stringify(unwanted)}: ${JSON.stringify(output.slice(0, 300))}`;
  }
  if (rule.empty === true && output !== '')
    return `${name} is not empty: ${JSON.stringify(output.slice(0, 300))}`;
  if (rule.empty === false && output === '')
    return `${name} is empty`;
  return null;
}

// A LINE without args names the op alone; with them, they are the logged
// line's first arguments.
function lineMeets(got, wanted, context) {
  if (got.op !== wanted.op)
    return false;
  if (wanted.args === undefined)
    return true;
  const args = normalised(wanted.args, context);
  return Array.isArray(got.args) && got.args.length >= args.length &&
         args.every((one, i) => jsonEqual(got.args[i], one));
}

// The scenario as the stand-in reads it: text forms made texts, every unit
// outside printable ASCII a \uXXXX escape (a lone surrogate included).
function scenarioText(scenario, context) {
  return JSON.stringify(normalised(scenario, context))
    .replace(/[^\x20-\x7e]/g, (unit) => `\\u${unit.charCodeAt(0).toString(16).padStart(4, '0')}`);
}

function inOrder(lines, wanted, context) {
  let at = 0;
  for (const line of lines) {
    if (at < wanted.length && lineMeets(line, wanted[at], context))
      ++at;
  }
  return at === wanted.length;
}

function logCheck(logFile, rule, context) {
  if (!rule)
    return null;
  const lines = fs.existsSync(logFile)
    ? fs.readFileSync(logFile, 'utf8').split('\n').filter((line) => line.trim() !== '').map((line) => JSON.parse(line))
      .filter((line) => line.op !== 'Start' && line.op !== 'IsStartingUp')
    : [];
  const shown = () => JSON.stringify(lines).slice(0, 300);
  if (rule.exact && !(lines.length === rule.exact.length && rule.exact.every((one, i) => lineMeets(lines[i], one, context))))
    return `the call log is ${shown()}`;
  if (rule.starts && !(lines.length >= rule.starts.length && rule.starts.every((one, i) => lineMeets(lines[i], one, context))))
    return `the call log begins otherwise: ${shown()}`;
  if (rule.contains && !inOrder(lines, rule.contains, context))
    return `the call log lacks the lines in order: ${shown()}`;
  for (const op of rule.lacks_ops || []) {
    if (lines.some((line) => line.op === op))
      return `the call log has ${op}`;
  }
  return null;
}

function runOnce(tablePath, testCase, context, value, work) {
  const scenario = path.join(work, 'scenario.json');
  const log = path.join(work, 'calls.jsonl');
  fs.rmSync(log, { force: true });
  const env = { ...process.env };
  delete env.DORV_STANDIN_SCENARIO;
  env.DORV_STANDIN_LOG = log;
  if (testCase.scenario !== undefined) {
    fs.writeFileSync(scenario, scenarioText(testCase.scenario, context));
    env.DORV_STANDIN_SCENARIO = scenario;
  }
  const expect = expectationFor(testCase, context);
  const bound = expect.within_ms || 20000;
  return new Promise((resolve) => {
    const child = spawn(process.execPath,
                        [__filename, '--child', testCase.id, '--column', context.column, '--value', String(value),
                         tablePath], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.on('data', (chunk) => err.push(chunk));
    let hung = false;
    const timer = setTimeout(() => { hung = true; child.kill('SIGKILL'); }, bound);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      const stdout = Buffer.concat(out).toString('utf8').replace(/\r/g, '');
      const stderr = Buffer.concat(err).toString('utf8').replace(/\r/g, '');
      const reports = stdout.split('\n').filter((line) => line.startsWith('@@ '));
      const plain = stdout.split('\n').filter((line) => !line.startsWith('@@ ')).join('\n');
      const firstError = stderr.trim().split('\n').slice(-3).join(' | ').slice(0, 300);
      let failure = null;
      if (hung)
        failure = `hung (killed after ${bound} ms)`;
      else if (signal !== null)
        failure = `ended by ${signal}; stderr: ${firstError}`;
      if (failure === null)
        failure = (reports.find((line) => line.startsWith('@@ fail ')) || '').slice(8) || null;
      const wantedExit = expect.exit === undefined ? 0 : expect.exit;
      if (failure === null && !meets(status, wantedExit, context))
        failure = `exit status ${status}, not ${JSON.stringify(wantedExit)}; stderr: ${firstError}`;
      if (failure === null && !hasExit(testCase) && !reports.includes('@@ end'))
        failure = 'the steps did not reach their end';
      failure = failure || textCheck('stderr', stderr, expect.stderr, context) ||
                textCheck('stdout', plain, expect.stdout, context) || logCheck(log, expect.log, context);
      resolve(failure);
    });
  });
}

function sweepValue(sweep, seed, i) {
  if (sweep.from === undefined)
    return 0;
  const span = sweep.to - sweep.from + 1;
  return sweep.from + (seed + Math.floor(i * span / sweep.runs)) % span;
}

async function runParent(tablePath, column, ids) {
  let table;
  try {
    table = JSON.parse(fs.readFileSync(tablePath, 'utf8'));
  } catch (error) {
    fs.writeSync(2, `cannot read the table ${tablePath}: ${error.message}\n`);
    return 2;
  }
  const seed = process.env.KESTRIN_CASE_SEED !== undefined ? Number(process.env.KESTRIN_CASE_SEED)
                                                            : Math.floor(Date.now() / 1000) % 2147483647;
  out(`host-table driver ${column}: seed ${seed}`);
  const context = { table, column, binding: BINDING, labels: new Map() };
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrin-node-cases-'));
  let failed = 0;
  try {
    for (const testCase of table.cases) {
      if (ids.length > 0 && !ids.includes(testCase.id))
        continue;
      const mark = lookup(testCase.marks, context);
      if (mark !== undefined) {
        out(`CASE ${testCase.id}: marked ${mark}`);
        continue;
      }
      const runs = testCase.sweep ? testCase.sweep.runs : 1;
      let failure = null;
      for (let i = 0; i < runs && failure === null; ++i) {
        const value = testCase.sweep ? sweepValue(testCase.sweep, seed, i) : 0;
        const got = await runOnce(tablePath, testCase, context, value, work);
        if (got !== null)
          failure = testCase.sweep ? `run ${i} (v=${value}, seed ${seed}): ${got}` : got;
      }
      if (failure !== null) {
        ++failed;
        out(`CASE ${testCase.id}: failed ${failure.replace(/\n/g, ' ')}`);
      } else {
        out(`CASE ${testCase.id}: passed${testCase.sweep ? ` (seed ${seed}, ${runs} runs)` : ''}`);
      }
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
  return failed === 0 ? 0 : 1;
}

function main(argv) {
  const options = {};
  const rest = [];
  for (let i = 0; i < argv.length; ++i) {
    if (['--column', '--child', '--value'].includes(argv[i]))
      options[argv[i].slice(2)] = argv[++i];
    else
      rest.push(argv[i]);
  }
  if (options.column === undefined || rest.length === 0) {
    fs.writeSync(2, 'usage: node driver.js --column COLUMN TABLE [CASE_ID ...]\n');
    process.exit(2);
  }
  if (options.child !== undefined) {
    runChild(rest[0], options.child, options.column, Number(options.value)).catch((error) => {
      out(`@@ fail driver: ${error && error.stack ? error.stack.split('\n')[0] : error}`);
      process.exitCode = 98;
    });
    return;
  }
  runParent(rest[0], options.column, rest.slice(1)).then((status) => { process.exitCode = status; });
}

main(process.argv.slice(2));
