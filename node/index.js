// The member account service SDK for Node and Electron hosts, on koffi.
//
// Each function calls the function of the same name in the SDK's C interface
// (in camelCase). Texts go in and come out as strings; a result is copied out
// of the library's buffer at once. On failure a function returns the C
// interface's failure result (false, "", or the "GeneralError" document).
// Call the SDK from the main thread only.
//
// Login reports: koffi runs a call from the service's thread on the main
// thread while the service's thread waits. The binding's dispatcher only
// notes the result and returns, so the service's thread goes on at once; the
// host's handler runs afterwards from the event loop (setImmediate). A handler
// may therefore call anything, the binding included, and even process.exit.
// While a poll is out, a timer keeps the event loop alive until its report has
// come, so a script that simply ends still gets its result.
'use strict';

// Each thread that loads a module gets its own copy of it, and the library's
// result buffers and callback slot are the process's: a second thread would
// call in beside the main thread. The exit handling below is the process's too.
if (!require('worker_threads').isMainThread)
  throw new Error('kestrin-member-service runs on the main thread only; call it from there ' +
                  '(in Electron: the main process)');

const koffi = require('koffi');
const { LIBRARY_SETTING, libraryPath, loadLibrary } = require('./lib/library');
const { ENCRYPT_MAX_BYTES, checkEncryptLength, textIn, textOut, encodeCareful } = require('./lib/texts');
const { prepareExitClear } = require('./lib/exit');
const { parseMemberInfo } = require('./lib/member-info');

// The result code of a login poll that logged the member in.
const LOGIN_SUCCESS = 2;

// The C interface's failure results, given here for a call that needs the
// service before initial() has succeeded: the library would only raise and
// catch an error for it, which wine does not unwind through koffi's call
// stack (the README's Windows notes).
const GENERAL_ERROR_DOCUMENT = '{\n"Status":"GeneralError"\n}';

const LoginResultCallback = koffi.proto('void DorvLoginResultCallback(int32_t result)');

// Text results that may hold a lone surrogate come back as pointers and are
// decoded by textOut. The cipher's result is uppercase hexadecimal, which
// koffi turns into a string within the call.
const PROTOTYPES = [
  'bool Initial(const char *application)',
  'const void *GetUserMemberID(void)',
  'bool IsLogin(void)',
  'bool MemberLogout(void)',
  'const void *GetMachineId(void)',
  'const void *GetMemberInfo(void)',
  'bool SetLoginCallback(DorvLoginResultCallback *callback)',
  'bool LoginPolling(const char *login_text)',
  'bool CheckInternetConnection(void)',
  'const char *EncryptStringRC4(const char *text)',
  'bool SetUsingExternalProxyDialog(bool enabled)',
];

let sdk = null;
let started = false;

function library() {
  if (sdk === null) {
    const { library: loaded } = loadLibrary();
    const functions = { library: loaded };
    for (const prototype of PROTOTYPES) {
      const fn = loaded.func(prototype);
      functions[fn.info.name] = fn;
    }
    sdk = functions;
  }
  return sdk;
}

// The SDK holds one callback: this dispatcher, handed over once when Initial
// has succeeded and kept until exit. The host's handler is swapped behind it
// in JS only, so setLoginCallback never calls SetLoginCallback, which waits for
// a report under way and would wait for good if that report were waiting for
// the main thread.
let dispatcher = null;
let loginHandler = null;
// One entry per poll whose report has not come yet, in the order of the
// polls: null, or the resolver of loginPollingAsync's promise.
const pollsOut = [];
// Reports noted by the dispatcher, not yet handed to the host.
const reports = [];
let deliveryScheduled = false;
let keepAlive = null;
let exitClear = null;
let exited = false;

const failureListeners = new Set();

function onLoginReport(result) {
  if (exited)
    return;
  // A report of a poll started elsewhere in the process has no entry.
  const poll = pollsOut.length > 0 ? pollsOut.shift() : null;
  if (pollsOut.length === 0 && keepAlive !== null) {
    clearInterval(keepAlive);
    keepAlive = null;
  }
  reports.push({ result, poll });
  if (!deliveryScheduled) {
    deliveryScheduled = true;
    setImmediate(deliverReports);
  }
}

function deliverReports() {
  deliveryScheduled = false;
  while (reports.length > 0) {
    const { result, poll } = reports.shift();
    if (poll !== null)
      poll(result);
    const handler = loginHandler;
    if (handler === null)
      continue;
    try {
      handler(result);
    } catch (error) {
      reportHandlerFailure(error, result);
    }
  }
}

// A throwing handler must not end the host: its exception goes to the
// 'loginCallbackFailed' listeners, or to standard error when there are none.
function reportHandlerFailure(error, result) {
  if (failureListeners.size === 0) {
    console.error(`kestrin-member-service: the login handler threw on result ${result}:`, error);
    return;
  }
  for (const listener of failureListeners) {
    try {
      listener(error, result);
    } catch (listenerError) {
      console.error('kestrin-member-service: a loginCallbackFailed listener threw:', listenerError);
    }
  }
}

function startDispatching(fns) {
  if (dispatcher !== null)
    return;
  const registered = koffi.register(onLoginReport, koffi.pointer(LoginResultCallback));
  if (!fns.SetLoginCallback(registered)) {
    koffi.unregister(registered);
    return;
  }
  dispatcher = registered;
  exitClear = prepareExitClear(fns.library.symbol('SetLoginCallback'),
                               () => fns.SetLoginCallback(null));
  // First among the 'exit' listeners: the sooner the callback is cleared, the
  // smaller the window in which a report could arrive while Node exits.
  process.prependListener('exit', clearAtExit);
}

function clearAtExit() {
  if (exited)
    return;
  exited = true;
  // Reports come only for polls: with none out, none can reach the
  // dispatcher, and the callback is left as it is (the SDK writes its two
  // trace lines at every change of it).
  if (pollsOut.length === 0)
    return;
  if (!exitClear.clear(true))
    exitClear.endAfterExitListeners();
}

function initial(application) {
  const fns = library();
  const ready = fns.Initial(textIn(application, 'application'));
  if (ready) {
    started = true;
    startDispatching(fns);
  }
  return ready;
}

// Calls `call` once initial() has succeeded; before, gives `failureResult`
// (the library is still loaded first, so that a load failure shows).
function withService(failureResult, call) {
  const fns = library();
  return started ? call(fns) : failureResult;
}

// Sets the function that receives each poll's result code, or none (null).
// False before a successful initial(), and nothing is stored.
function setLoginCallback(handler) {
  if (handler !== null && typeof handler !== 'function')
    throw new TypeError('the login callback must be a function or null');
  if (dispatcher === null)
    return false;
  loginHandler = handler;
  return true;
}

function trackPoll(resolve) {
  pollsOut.push(resolve);
  if (keepAlive === null)
    keepAlive = setInterval(() => {}, 1 << 30);
}

function loginPolling(loginText) {
  const text = textIn(loginText, 'loginText');
  const polling = withService(false, (fns) => fns.LoginPolling(text));
  if (polling && dispatcher !== null)
    trackPoll(null);
  return polling;
}

// The poll's result code, once its report has come.
function loginPollingAsync(loginText) {
  return new Promise((resolve, reject) => {
    const text = textIn(loginText, 'loginText');
    if (dispatcher === null)
      throw new Error('loginPollingAsync needs a successful initial() first');
    if (!library().LoginPolling(text))
      throw new Error('LoginPolling started no poll');
    trackPoll(resolve);
  });
}

function checkEvent(event) {
  if (event !== 'loginCallbackFailed')
    throw new TypeError(`unknown event ${JSON.stringify(event)}; the one event is 'loginCallbackFailed'`);
}

// textIn's steps written out: at 30 bytes the library's own work is a tenth
// of what a call from JavaScript costs.
function encryptStringRC4(text) {
  if (typeof text !== 'string' || text.includes('\0'))
    textIn(text, 'text'); // throws the TypeError that says which
  checkEncryptLength(text);
  return (sdk ?? library()).EncryptStringRC4(text.isWellFormed() ? text : encodeCareful(text));
}

function getMemberInfo() {
  return withService(GENERAL_ERROR_DOCUMENT, (fns) => textOut(fns.GetMemberInfo()));
}

module.exports = {
  LIBRARY_SETTING,
  LOGIN_SUCCESS,
  ENCRYPT_MAX_BYTES,
  libraryPath,
  initial,
  getUserMemberID: () => withService('', (fns) => textOut(fns.GetUserMemberID())),
  isLogin: () => withService(false, (fns) => fns.IsLogin()),
  memberLogout: () => library().MemberLogout(),
  getMachineId: () => withService('', (fns) => textOut(fns.GetMachineId())),
  // The member information document as JSON text.
  getMemberInfo,
  // The same document as a typed value.
  memberInfo: () => parseMemberInfo(getMemberInfo()),
  parseMemberInfo,
  setLoginCallback,
  loginPolling,
  loginPollingAsync,
  checkInternetConnection: () => library().CheckInternetConnection(),
  encryptStringRC4,
  setUsingExternalProxyDialog: (enabled) => library().SetUsingExternalProxyDialog(Boolean(enabled)),
  on(event, listener) {
    checkEvent(event);
    if (typeof listener !== 'function')
      throw new TypeError('the listener must be a function');
    failureListeners.add(listener);
  },
  off(event, listener) {
    checkEvent(event);
    failureListeners.delete(listener);
  },
};
