// Ending the login reports when the process exits.
//
// koffi hands a call from the service's thread to the main thread's event
// loop, and the service's thread waits until it has run. Once Node has begun
// to exit, its loop never runs again: a report that arrives then would wait for
// good, or reach a thread-safe function Node has already freed (an abort).
// So at exit the SDK's callback is cleared, and SetLoginCallback(NULL) returns
// only once no report is being handed over. But if a report was handed over
// just before (the main thread was busy and called process.exit), the main
// thread may not wait for it: that report can only finish on the main thread.
// So the clearing runs on a thread of its own, and the main thread waits for
// it a bounded time. When the time is up, a report is stuck in the hand-over
// and will never return; the service's own exit handlers would wait for its
// thread. The process then ends with its own status as soon as the C runtime's
// exit begins, after the 'exit' listeners and Node's own last words (an
// uncaught exception's report), before the exit handlers of the libraries.
'use strict';

const koffi = require('koffi');

// A cleared callback returns within microseconds; only a stuck report makes
// the clearing wait longer.
const CLEAR_LIMIT_MS = 250;

// The native helpers, or null where the platform offers no bounded join.
function nativeHelpers() {
  try {
    if (process.platform === 'win32') {
      const kernel32 = koffi.load('kernel32.dll');
      const createThread = kernel32.func('void * __stdcall CreateThread(void *attributes, size_t stack, ' +
                                         'const void *start, void *argument, uint32_t flags, void *id)');
      const waitFor = kernel32.func('uint32_t __stdcall WaitForSingleObject(void *handle, uint32_t ms)');
      const currentProcess = kernel32.func('void * __stdcall GetCurrentProcess(void)');
      const terminate = kernel32.func('bool __stdcall TerminateProcess(void *process, uint32_t code)');
      return {
        runBounded(start, limitMs) {
          const thread = createThread(null, 0, start, null, 0, null);
          return thread !== null && waitFor(thread, limitMs) === 0; // WAIT_OBJECT_0
        },
        end(status) {
          terminate(currentProcess(), status >>> 0);
        },
        endWhenExitBegins: () => false,
      };
    }
    const c = koffi.load(null); // the process's own C runtime
    const until = koffi.struct({ tv_sec: 'int64_t', tv_nsec: 'long' });
    const createThread = c.func('pthread_create', 'int',
                                [koffi.out(koffi.pointer('uint64_t')), 'void *', 'const void *', 'void *']);
    const timedJoin = c.func('pthread_timedjoin_np', 'int', ['uint64_t', 'void *', koffi.pointer(until)]);
    const flush = c.func('int fflush(void *stream)');
    const exitNow = c.func('void _exit(int status)');
    // glibc calls an on_exit handler with the status and the argument:
    // registered now, _exit is the first handler the C runtime's exit runs.
    let onExit = null;
    try {
      onExit = c.func('int on_exit(const void *handler, void *argument)');
    } catch {
      // not in every C runtime
    }
    const exitNowAddress = onExit === null ? null : c.symbol('_exit');
    return {
      runBounded(start, limitMs) {
        const thread = [0];
        if (createThread(thread, null, start, null) !== 0)
          return false;
        const deadline = Date.now() + limitMs; // the realtime clock, as the join wants
        return timedJoin(thread[0], null, {
          tv_sec: Math.floor(deadline / 1000), tv_nsec: (deadline % 1000) * 1e6,
        }) === 0;
      },
      end(status) {
        flush(null);
        exitNow(status);
      },
      endWhenExitBegins() {
        if (onExit === null)
          return false;
        flush(null);
        return onExit(exitNowAddress, null) === 0;
      },
    };
  } catch {
    return null;
  }
}

// Prepared while the process runs, so that exit only calls.
// `clearOnThisThread` is SetLoginCallback(NULL); `startAddress` is the same
// function's address, run as a thread's start routine: it takes one pointer
// (NULL here) and its result is ignored.
function prepareExitClear(startAddress, clearOnThisThread) {
  const helpers = nativeHelpers();
  return {
    // True once the callback is cleared and no report is being handed over.
    // `reportsMayCome` is false when no poll is out.
    clear(reportsMayCome) {
      if (helpers !== null)
        return helpers.runBounded(startAddress, CLEAR_LIMIT_MS);
      if (reportsMayCome)
        return false;
      clearOnThisThread();
      return true;
    },
    // Ends the process after the 'exit' listeners, skipping the exit handlers
    // that would wait for the service's stuck thread. Where the C runtime
    // cannot be asked for that, process.exit's last step is replaced (Node's
    // own exit after an uncaught exception then still runs those handlers).
    endAfterExitListeners() {
      if (helpers === null || helpers.endWhenExitBegins())
        return;
      const reallyExit = process.reallyExit;
      process.reallyExit = function endNow(status) {
        helpers.end(status);
        reallyExit.call(process, status);
      };
    },
  };
}

module.exports = { prepareExitClear };
