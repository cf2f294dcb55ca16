// The member account service SDK for Node and Electron hosts, on koffi.
//
// Each function calls the function of the same name in the SDK's C interface
// (in camelCase). Texts go in and come out as strings; a result is copied out
// of the library's buffer at once. On failure a function returns the C
// interface's failure result (false, "", or the "GeneralError" document).
// Call the SDK from the main thread only. The login callback is called on the
// main thread too: the service's thread waits while it runs.
'use strict';

const fs = require('fs');
const path = require('path');
const koffi = require('koffi');

// Names the environment variable that, when set, gives the library's path.
const LIBRARY_SETTING = 'KESTRIN_SDK_LIBRARY';

const LIBRARY_FILE = {
  win32: 'DorvKestrinMemberServiceSDK.dll',
  darwin: 'libDorvKestrinMemberServiceSDK.dylib',
}[process.platform] || 'libDorvKestrinMemberServiceSDK.so';

const LoginResultCallback = koffi.proto('void DorvLoginResultCallback(int32_t result)');

const PROTOTYPES = [
  'bool Initial(const char *application)',
  'const char *GetUserMemberID(void)',
  'bool IsLogin(void)',
  'bool MemberLogout(void)',
  'const char *GetMachineId(void)',
  'const char *GetMemberInfo(void)',
  'bool SetLoginCallback(DorvLoginResultCallback *callback)',
  'bool LoginPolling(const char *login_text)',
  'bool CheckInternetConnection(void)',
  'const char *EncryptStringRC4(const char *text)',
  'bool SetUsingExternalProxyDialog(bool enabled)',
];

// The setting, else the library beside this module, else the bare name for
// the system's own search.
function libraryPath() {
  const configured = process.env[LIBRARY_SETTING] || '';
  if (configured !== '') {
    if (!fs.existsSync(configured) || !fs.statSync(configured).isFile())
      throw new Error(`${LIBRARY_SETTING} names ${JSON.stringify(configured)}, which is not a file`);
    return configured;
  }
  const beside = path.join(__dirname, LIBRARY_FILE);
  return fs.existsSync(beside) ? beside : LIBRARY_FILE;
}

let sdk = null;

function library() {
  if (sdk === null) {
    const loaded = koffi.load(libraryPath());
    const functions = {};
    for (const prototype of PROTOTYPES) {
      const fn = loaded.func(prototype);
      functions[fn.info.name] = fn;
    }
    sdk = functions;
  }
  return sdk;
}

// A text for the C interface: a string that UTF-8 carries whole. A NUL would
// cut it short there and a lone surrogate would be replaced, so both are refused.
function textIn(text, what) {
  if (typeof text !== 'string')
    throw new TypeError(`${what} must be a string`);
  if (text.includes('\0'))
    throw new TypeError(`${what} holds a NUL character`);
  if (!text.isWellFormed())
    throw new TypeError(`${what} holds a lone surrogate`);
  return text;
}

// The library holds one C function pointer for the callback. It always points
// at this one registered dispatcher, never unregistered, so no pointer the
// service may still call is ever released; the host's function is swapped behind it.
let loginHandler = null;
let dispatcher = null;

function dispatchLoginResult(result) {
  const handler = loginHandler;
  if (handler !== null)
    handler(result);
}

function setLoginCallback(handler) {
  if (handler !== null && typeof handler !== 'function')
    throw new TypeError('the login callback must be a function or null');
  const fns = library();
  const previous = loginHandler;
  if (handler === null) {
    const accepted = fns.SetLoginCallback(null);
    if (accepted)
      loginHandler = null;
    return accepted;
  }
  if (dispatcher === null)
    dispatcher = koffi.register(dispatchLoginResult, koffi.pointer(LoginResultCallback));
  // In place before the library can call it, so no result falls between.
  loginHandler = handler;
  const accepted = fns.SetLoginCallback(dispatcher);
  if (!accepted)
    loginHandler = previous;
  return accepted;
}

module.exports = {
  LIBRARY_SETTING,
  libraryPath,
  initial: (application) => library().Initial(textIn(application, 'application')),
  getUserMemberID: () => library().GetUserMemberID(),
  isLogin: () => library().IsLogin(),
  memberLogout: () => library().MemberLogout(),
  getMachineId: () => library().GetMachineId(),
  // The member information document as JSON text (parse it with JSON.parse).
  getMemberInfo: () => library().GetMemberInfo(),
  setLoginCallback,
  loginPolling: (loginText) => library().LoginPolling(textIn(loginText, 'loginText')),
  checkInternetConnection: () => library().CheckInternetConnection(),
  encryptStringRC4: (text) => library().EncryptStringRC4(textIn(text, 'text')),
  setUsingExternalProxyDialog: (enabled) => library().SetUsingExternalProxyDialog(Boolean(enabled)),
};
