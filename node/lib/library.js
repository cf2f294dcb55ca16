// Finding and loading the SDK's native library.
'use strict';

const fs = require('fs');
const path = require('path');
const koffi = require('koffi');

// Names the environment variable that, when set, gives the library's path.
const LIBRARY_SETTING = 'KESTRIN_SDK_LIBRARY';

// The file a runtime install has (no unversioned development link needed).
const LIBRARY_FILE = {
  win32: 'DorvKestrinMemberServiceSDK.dll',
  darwin: 'libDorvKestrinMemberServiceSDK.1.dylib',
}[process.platform] || 'libDorvKestrinMemberServiceSDK.so.1';

// The package carries the SDK and the service libraries it loads from beside
// itself in one folder per platform. In an Electron app packed into an asar
// archive the system cannot load files from inside it; they lie in the
// unpacked folder beside the archive (asarUnpack).
const PREBUILDS = path.join(__dirname, '..', 'prebuilds', `${process.platform}-${process.arch}`)
  .replace(/([\\/])app\.asar([\\/])/, '$1app.asar.unpacked$2');

function isFile(file) {
  try {
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// The setting, else the package's own copy, else the bare name for the
// system's search.
function libraryPath() {
  const configured = process.env[LIBRARY_SETTING] || '';
  if (configured !== '') {
    if (!isFile(configured))
      throw new Error(`${LIBRARY_SETTING} names ${JSON.stringify(configured)}, which is not a file`);
    return configured;
  }
  const prebuilt = path.join(PREBUILDS, LIBRARY_FILE);
  return isFile(prebuilt) ? prebuilt : LIBRARY_FILE;
}

function loadLibrary() {
  const file = libraryPath();
  try {
    return { file, library: koffi.load(file) };
  } catch (error) {
    const searched = path.isAbsolute(file) || process.env[LIBRARY_SETTING]
      ? ''
      : ` (the package has no ${path.join(PREBUILDS, LIBRARY_FILE)}, so the system's search was asked)`;
    throw new Error(`cannot load the member service SDK library ${JSON.stringify(file)}${searched}: ` +
                    `${error.message}. Set ${LIBRARY_SETTING} to the library's path.`);
  }
}

module.exports = { LIBRARY_SETTING, libraryPath, loadLibrary };
