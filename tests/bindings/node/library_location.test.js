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

const windows = process.platform === 'win32';
const platformDir = path.join('prebuilds', `${process.platform}-${process.arch}`);
const libraryFile = windows ? 'DorvKestrinMemberServiceSDK.dll' : 'libDorvKestrinMemberServiceSDK.so.1';
// The native files a package copy needs: on Windows every DLL beside the SDK
// (the service DLLs, Qt, the compiler's runtime), elsewhere our own libraries.
const nativeName = windows ? /\.dll$/i : /^libDorv.*\.so/;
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
  if (withNative) {
    const target = path.join(nativeRoot, platformDir);
    fs.mkdirSync(target, { recursive: true });
    for (const name of fs.readdirSync(nativeDir).filter((n) => nativeName.test(n)))
      fs.copyFileSync(path.join(nativeDir, name), path.join(target, name));
    if (!fs.existsSync(path.join(target, libraryFile)))
      fs.copyFileSync(path.join(nativeDir, 'libDorvKestrinMemberServiceSDK.so'), path.join(target, libraryFile));
  }
  return dir;
}

// Runs `source` with `sdk` bound to the package copy in `dir`; koffi comes
// from the tested package's own modules.
function runIn(dir, setting, source, cwd = undefined) {
  const env = { ...process.env, NODE_PATH: koffiModules };
  for (const name of ['KESTRIN_SDK_LIBRARY', 'DORV_STANDIN_SCENARIO', 'DORV_STANDIN_LOG', 'LD_LIBRARY_PATH'])
    delete env[name];
  if (setting !== undefined)
    env.KESTRIN_SDK_LIBRARY = setting;
  return spawnSync(process.execPath, ['-e', `const sdk = require(${JSON.stringify(dir)}); ${source}`],
                   { env, cwd, encoding: 'utf8' });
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
      [path.join(dir, platformDir, libraryFile), JSON.stringify(libraryFile), 'Set KESTRIN_SDK_LIBRARY']],
    ['a setting that names no library', notALibrary,
      [JSON.stringify(notALibrary), 'Set KESTRIN_SDK_LIBRARY']],
    ['a setting that names no file', missing,
      [`KESTRIN_SDK_LIBRARY names ${JSON.stringify(missing)}, which is not a file`]],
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

// Windows looks in the working folder (and on PATH) for the DLLs a DLL
// imports; copies of Qt's or the runtime's DLLs there (another application's,
// say) must not be bound in place of the package's own.
test('on Windows the SDK binds the DLLs of its own folder, not those of the working folder',
     { skip: !windows && 'Windows only' }, () => {
  const dir = packageCopy(true);
  const foreign = path.join(dir, 'foreign');
  fs.mkdirSync(foreign);
  const imports = fs.readdirSync(path.join(dir, platformDir)).filter((n) => nativeName.test(n) && n !== libraryFile);
  for (const name of imports)
    fs.copyFileSync(path.join(dir, platformDir, name), path.join(foreign, name));
  try {
    const run = runIn(dir, undefined, `
      const koffi = require('koffi');
      const kernel32 = koffi.load('kernel32.dll');
      const moduleHandle = kernel32.func('void * __stdcall GetModuleHandleW(const char16_t *name)');
      const moduleFile = kernel32.func('uint32_t __stdcall GetModuleFileNameW(void *module, void *file, uint32_t size)');
      const started = sdk.initial('bound');
      const files = ${JSON.stringify(imports)}.map((name) => {
        const handle = moduleHandle(name);
        if (handle === null) return [name, null];
        const file = Buffer.alloc(4096);
        return [name, file.toString('utf16le', 0, 2 * moduleFile(handle, file, 2048))];
      });
      console.log(JSON.stringify({ started, files }));`, foreign);
    assert.equal(run.status, 0, run.stderr);
    const { started, files } = JSON.parse(run.stdout.split('\n').find((line) => line.startsWith('{')));
    assert.equal(started, true);
    assert.ok(files.length >= 6, JSON.stringify(files));
    for (const [name, file] of files)
      assert.equal(file && file.toLowerCase(), path.join(dir, platformDir, name).toLowerCase(), name);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
