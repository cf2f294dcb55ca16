// Where the Node binding finds the SDK: beside the module, or by the setting.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const moduleDir = path.resolve(__dirname, '../../../node');
const library = process.env.KESTRIN_SDK_LIBRARY;

function childEnv(setting) {
  const env = { ...process.env };
  delete env.KESTRIN_SDK_LIBRARY;
  delete env.DORV_STANDIN_SCENARIO;
  delete env.DORV_STANDIN_LOG;
  if (setting !== undefined)
    env.KESTRIN_SDK_LIBRARY = setting;
  return env;
}

test('the library beside the module is found with no setting', { skip: !library }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrin-node-module-'));
  try {
    fs.copyFileSync(path.join(moduleDir, 'index.js'), path.join(dir, 'index.js'));
    fs.symlinkSync(path.join(moduleDir, 'node_modules'), path.join(dir, 'node_modules'));
    // The SDK with the service libraries it finds beside itself.
    const libDir = path.dirname(library);
    for (const name of fs.readdirSync(libDir).filter((n) => n.includes('.so')))
      fs.copyFileSync(path.join(libDir, name), path.join(dir, name));
    const out = execFileSync(process.execPath, ['-e', `
      const sdk = require(${JSON.stringify(dir)});
      console.log(JSON.stringify([sdk.libraryPath(), sdk.encryptStringRC4('abc')]));`],
    { env: childEnv(undefined), encoding: 'utf8' });
    const [found, cipher] = JSON.parse(out.trim().split('\n').pop());
    assert.equal(path.dirname(found), dir);
    assert.match(cipher, /^[0-9A-F]{6}$/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a setting that names no file is reported by name', () => {
  const missing = path.join(os.tmpdir(), 'no-such-dir', 'libnothing.so');
  const run = spawnSync(process.execPath,
    ['-e', `require(${JSON.stringify(moduleDir)}).encryptStringRC4('abc')`],
    { env: childEnv(missing), encoding: 'utf8' });
  assert.notEqual(run.status, 0);
  assert.match(run.stderr, /KESTRIN_SDK_LIBRARY names .*libnothing\.so.*which is not a file/);
});
