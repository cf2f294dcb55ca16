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
const PACKED_PREBUILDS = path.join(__dirname, '..', 'prebuilds', `${process.platform}-${process.arch}`);
const PREBUILDS = PACKED_PREBUILDS.replace(/([\\/])app\.asar([\\/])/, '$1app.asar.unpacked$2');
const IN_ASAR = PREBUILDS !== PACKED_PREBUILDS;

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

// Windows looks for the DLLs that a DLL imports beside the program (node.exe,
// electron.exe), in the working folder and on PATH, not beside the DLL; and a
// Qt5Core.dll or libstdc++-6.dll of another application found there would be
// bound in place of the SDK's own. So the SDK is loaded first by its full path
// with its own folder searched before the program's and System32's, and never
// the working folder or PATH. koffi's load of the same path then finds the
// module already loaded. The module stays loaded for the life of the process.
const LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR = 0x100;
const LOAD_LIBRARY_SEARCH_DEFAULT_DIRS = 0x1000;

function loadWithItsFolder(file) {
  const kernel32 = koffi.load('kernel32.dll');
  const loadLibraryEx = kernel32.func('void * __stdcall LoadLibraryExW(const char16_t *file, void *reserved, ' +
                                      'uint32_t flags)');
  const lastError = kernel32.func('uint32_t __stdcall GetLastError(void)');
  if (loadLibraryEx(file, null, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) === null) {
    const code = lastError();
    const why = { 126: ': it, or a DLL it imports, is missing from its folder',
                  193: ': not an x64 DLL' }[code] || '';
    throw new Error(`LoadLibraryExW failed with Windows error ${code}${why}`);
  }
}

function loadLibrary() {
  const file = libraryPath();
  const named = Boolean(process.env[LIBRARY_SETTING]) || file !== LIBRARY_FILE;
  try {
    if (process.platform === 'win32' && named) {
      const full = path.resolve(file);
      loadWithItsFolder(full);
      return { file, library: koffi.load(full) };
    }
    return { file, library: koffi.load(file) };
  } catch (error) {
    const searched = named
      ? ''
      : ` (the package has no ${path.join(PREBUILDS, LIBRARY_FILE)}, so the system's search was asked)`;
    const unpack = IN_ASAR && !named
      ? ' The package lies in an asar archive, from which the system cannot load a library: ' +
        'unpack its prebuilds/ folder beside the archive (app.asar.unpacked): electron-builder\'s ' +
        '"asarUnpack", or in Electron Forge packagerConfig.asar.unpackDir beside the auto-unpack-natives plugin ' +
        '(which unpacks only *.node files).'
      : '';
    throw new Error(`cannot load the member service SDK library ${JSON.stringify(file)}${searched}: ` +
                    `${error.message}.${unpack} Set ${LIBRARY_SETTING} to the library's path.`);
  }
}

module.exports = { LIBRARY_SETTING, libraryPath, loadLibrary };
