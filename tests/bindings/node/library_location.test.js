// Where the Node binding finds the SDK: the package's prebuilt copy with no
// setting, or the file that KESTRIN_SDK_LIBRARY names; and what a failed load says.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { packageDir } = require('./stand_in');

const platformDir = path.join('prebuilds', `${process.platform}-${process.arch}`);
const libraryFile = 'libDorvKestrinMemberServiceSDK.so.1';
// Where the native files come from: the setting's folder, else the package's own.
const nativeDir = process.env.KESTRIN_SDK_LIBRARY
  ? path.dirname(process.env.KESTRIN_SDK_LIBRARY) : path.join(packageDir, platformDir);
const koffiModules = path.dirname(path.dirname(require.resolve('koffi', { paths: [packageDir] })));

// A copy of the package's JavaScript, with or without the native files (in
// `nativeRoot`, by default the package folder itself).
function packageCopy(withNative, dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrin-node-package-')),
                     nativeRoot = dir) {
  fs.mkdirSync(dir, { recursive: true });
  fs.copyFileSync(path.join(packageDir, 'index.js'), path.join(dir, 'index.js'));
  fs.cpSync(path.join(packageDir, 'lib'), path.join(dir, 'lib'), { recursive: true });
  fs.symlinkSync(koffiModules, path.join(dir, 'node_modules'));
  if (withNative) {
    const target = path.join(nativeRoot, platformDir);
    fs.mkdirSync(target, { recursive: true });
    for (const name of fs.readdirSync(nativeDir).filter((n) => /^libDorv.*\.so/.test(n)))
      fs.copyFileSync(path.join(nativeDir, name), path.join(target, name));
    if (!fs.existsSync(path.join(target, libraryFile)))
      fs.copyFileSync(path.join(nativeDir, 'libDorvKestrinMemberServiceSDK.so'), path.join(target, libraryFile));
  }
  return dir;
}

function runIn(dir, setting, source) {
  const env = { ...process.env };
  for (const name of ['KESTRIN_SDK_LIBRARY', 'DORV_STANDIN_SCENARIO', 'DORV_STANDIN_LOG', 'LD_LIBRARY_PATH'])
    delete env[name];
  if (setting !== undefined)
    env.KESTRIN_SDK_LIBRARY = setting;
  return spawnSync(process.execPath, ['-e', `const sdk = require(${JSON.stringify(dir)}); ${source}`],
                   { env, encoding: 'utf8' });
}

test('the prebuilt library is found with no setting, and its service libraries beside it', () => {
  const top = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrin-node-package-'));
  const inApp = path.join('resources', 'app.asar', 'node_modules', 'kestrin-member-service');
  const unpacked = path.join('resources', 'app.asar.unpacked', 'node_modules', 'kestrin-member-service');
  const cases = [
    ['in the package folder', packageCopy(true, path.join(top, 'plain')), path.join(top, 'plain')],
    // As in an Electron app whose native files asarUnpack keeps outside the archive.
    ['unpacked beside an asar archive', packageCopy(true, path.join(top, inApp), path.join(top, unpacked)),
      path.join(top, unpacked)],
  ];
  try {
    for (const [name, dir, nativeRoot] of cases) {
      const run = runIn(dir, undefined, `
        console.log(JSON.stringify([sdk.libraryPath(), sdk.initial('located'), sdk.encryptStringRC4('abc')]));`);
      assert.equal(run.status, 0, `${name}: ${run.stderr}`);
      const [found, started, cipher] = JSON.parse(run.stdout.split('\n').find((line) => line.startsWith('[')));
      assert.equal(found, path.join(nativeRoot, platformDir, libraryFile), name);
      assert.equal(started, true, name);
      assert.match(cipher, /^[0-9A-F]{6}$/, name);
    }
  } finally {
    fs.rmSync(top, { recursive: true, force: true });
  }
});

test('a failed load names the file tried and the setting', () => {
  const dir = packageCopy(false);
  const notALibrary = path.join(dir, 'index.js');
  const missing = path.join(dir, 'no-such-dir', 'libnothing.so');
  const cases = [
    ['no prebuilt copy, none on the system', undefined,
      [path.join(dir, platformDir, libraryFile), `"${libraryFile}"`, 'Set KESTRIN_SDK_LIBRARY']],
    ['a setting that names no library', notALibrary,
      [`"${notALibrary}"`, 'Set KESTRIN_SDK_LIBRARY']],
    ['a setting that names no file', missing,
      [`KESTRIN_SDK_LIBRARY names "${missing}", which is not a file`]],
  ];
  try {
    for (const [name, setting, parts] of cases) {
      const run = runIn(dir, setting, `sdk.encryptStringRC4('abc')`);
      assert.notEqual(run.status, 0, name);
      for (const part of parts)
        assert.ok(run.stderr.includes(part), `${name}: ${part} not in\n${run.stderr}`);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
