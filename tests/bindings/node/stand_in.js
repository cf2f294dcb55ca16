// Sets up the stand-in service for one test file (each runs in a process of
// its own): a scenario, a call log, and the binding, loaded after both are set.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');

function startStandIn(scenario) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrin-node-'));
  const log = path.join(work, 'calls.jsonl');
  process.env.DORV_STANDIN_LOG = log;
  if (scenario) {
    const file = path.join(work, 'scenario.json');
    fs.writeFileSync(file, JSON.stringify(scenario));
    process.env.DORV_STANDIN_SCENARIO = file;
  } else {
    delete process.env.DORV_STANDIN_SCENARIO;
  }
  return {
    sdk: require('../../../node'),
    callsOf(op) {
      if (!fs.existsSync(log))
        return [];
      return fs.readFileSync(log, 'utf8').split('\n').filter((line) => line.trim() !== '')
        .map((line) => JSON.parse(line)).filter((call) => call.op === op).map((call) => call.args);
    },
  };
}

// Resolves with the results the handler received once one has arrived, or
// with what arrived by the deadline.
function collectLoginResults(sdk, timeoutMs = 10000) {
  const results = [];
  let wake = null;
  const arrived = () => new Promise((resolve) => {
    if (results.length > 0)
      return resolve(results);
    const timer = setTimeout(() => resolve(results), timeoutMs);
    wake = () => { clearTimeout(timer); resolve(results); };
  });
  const handler = (result) => {
    results.push({ result, isLogin: sdk.isLogin() });
    if (wake)
      wake();
  };
  return { handler, results, arrived };
}

module.exports = { startStandIn, collectLoginResults };
