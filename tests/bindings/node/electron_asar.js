// The binding inside an Electron app's asar archive, as the packagers lay it
// out: a host project with the package is packed into app.asar by
// @electron/asar, the native files unpacked beside it (app.asar.unpacked/,
// electron-builder's asarUnpack, Forge's auto-unpack-natives). Electron
// itself cannot run here, so its view of the archive is made by hand: the
// archive's files in a folder at the archive's path (what Electron's fs
// reads inside app.asar), without the unpacked ones, which lie only in
// app.asar.unpacked; and Node's native-module loading sent from app.asar to
// app.asar.unpacked, as Electron does. The binding's own loader must then
// find the SDK from the archive's path, and fail saying what to unpack when
// prebuilds/ was left inside.
//   node electron_asar.js PROJECT_DIR WORK_DIR
// PROJECT_DIR: an npm project with the package and @electron/asar installed.
'use strict';

const assert = require('node:assert/strict');
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const [projectDir, workDir] = process.argv.slice(2).map((dir) => path.resolve(dir));
const asar = require(require.resolve('@electron/asar', { paths: [projectDir] }));

// The host app: its package file, its main script, the binding and koffi.
function makeApp(dir) {
  fs.mkdirSync(path.join(dir, 'node_modules'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: 'asar-host', main: 'main.js' }));
  fs.writeFileSync(path.join(dir, 'main.js'), `'use strict';
const sdk = require('kestrin-member-service');
const started = sdk.initial('asar-host');
console.log(JSON.stringify({ library: sdk.libraryPath(), started, cipher: sdk.encryptStringRC4('Grüße') }));
`);
  for (const name of ['kestrin-member-service', 'koffi', '@koromix']) {
    fs.cpSync(path.join(projectDir, 'node_modules', name), path.join(dir, 'node_modules', name),
              { recursive: true, dereference: true });
  }
}

// The files the archive's header marks as unpacked, by their path in it.
function unpackedFiles(archive) {
  const found = [];
  const walk = (entry, at) => {
    for (const [name, child] of Object.entries(entry.files || {})) {
      const where = path.join(at, name);
      if (child.files)
        walk(child, where);
      else if (child.unpacked)
        found.push(where);
    }
  };
  walk(asar.getRawHeader(archive).header, '');
  return found;
}

// Electron's view of resources/: app.asar as a folder of the archive's files,
// app.asar.unpacked as the packer wrote it. Electron's fs reads an unpacked
// file at its path in the archive too, but the system's loader, which koffi
// uses for the SDK, sees no file there: so the SDK's files (prebuilds/) are
// left out of the folder.
function electronView(resources, view, prebuilds) {
  const archive = path.join(resources, 'app.asar');
  const inside = path.join(view, 'app.asar');
  asar.extractAll(archive, inside);
  const unpacked = unpackedFiles(archive);
  for (const file of unpacked.filter((name) => name.startsWith(prebuilds)))
    fs.rmSync(path.join(inside, file));
  fs.cpSync(path.join(resources, 'app.asar.unpacked'), path.join(view, 'app.asar.unpacked'),
            { recursive: true });
  return { inside, unpacked };
}

// Loads a native module from app.asar out of app.asar.unpacked, as Electron
// does; everything else is plain Node.
const SHIM = `'use strict';
const dlopen = process.dlopen;
process.dlopen = (module, file, ...rest) =>
  dlopen(module, file.replace(/([\\\\/])app\\.asar([\\\\/])/, '$1app.asar.unpacked$2'), ...rest);
`;

async function packAndRun(name, options, prebuilds) {
  const dir = path.join(workDir, name);
  makeApp(path.join(dir, 'app'));
  const resources = path.join(dir, 'resources');
  await asar.createPackageWithOptions(path.join(dir, 'app'), path.join(resources, 'app.asar'), options);
  const view = electronView(resources, path.join(dir, 'view'), prebuilds);
  fs.writeFileSync(path.join(dir, 'shim.js'), SHIM);
  const env = { ...process.env };
  for (const variable of ['KESTRIN_SDK_LIBRARY', 'LD_LIBRARY_PATH', 'DORV_STANDIN_SCENARIO', 'DORV_STANDIN_LOG'])
    delete env[variable];
  const run = spawnSync(process.execPath, ['-r', path.join(dir, 'shim.js'), path.join(view.inside, 'main.js')],
                        { env, encoding: 'utf8', timeout: 60000 });
  return { ...view, run };
}

async function main() {
  const prebuilds = path.join('node_modules', 'kestrin-member-service', 'prebuilds',
                              `${process.platform}-${process.arch}`);

  // As electron-builder's "asarUnpack": ["**/node_modules/kestrin-member-service/prebuilds/**"]
  // and Forge's auto-unpack-natives (every *.node: koffi's module) lay it out.
  // (Patterns by name and folder, which hold wherever the work folder is.)
  const natives = { unpack: '*.node' };
  const packed = await packAndRun('unpacked', { ...natives, unpackDir: path.dirname(prebuilds) }, prebuilds);
  assert.ok(packed.unpacked.some((file) => file.startsWith(prebuilds)), `nothing of ${prebuilds} was unpacked`);
  for (const file of packed.unpacked.filter((name) => name.startsWith(prebuilds)))
    assert.ok(!fs.existsSync(path.join(packed.inside, file)), `${file} is inside the archive too`);
  assert.equal(packed.run.status, 0, packed.run.stderr);
  const seen = JSON.parse(packed.run.stdout.split('\n').find((line) => line.startsWith('{')));
  assert.equal(seen.library, path.join(path.dirname(packed.inside), 'app.asar.unpacked', prebuilds,
                                       path.basename(seen.library)));
  assert.equal(seen.started, true);
  assert.match(seen.cipher, /^[0-9A-F]{14}$/);
  console.log(`unpacked beside the archive: ${seen.library}, initial ${seen.started}`);

  // Only koffi's module unpacked: the SDK's files were left in the archive.
  const left = await packAndRun('left-inside', natives, prebuilds);
  assert.ok(!left.unpacked.some((file) => file.startsWith(prebuilds)));
  assert.notEqual(left.run.status, 0, 'the host ran with the native files inside the archive');
  for (const words of ['app.asar.unpacked', 'asarUnpack', 'auto-unpack-natives', 'KESTRIN_SDK_LIBRARY'])
    assert.ok(left.run.stderr.includes(words), `the error does not say ${words}:\n${left.run.stderr}`);
  console.log(`left inside the archive: ${left.run.stderr.split('\n').find((line) => line.startsWith('Error'))}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
