// A host that ends at a chosen moment after starting a login poll:
//   node exit_host.js PACKAGE MODE DELAY_MS
// MODE: 'end' (the script ends, exit code 7), 'exit' (process.exit(7) from a
// timer, the loop idle until then), 'busy' (the main thread busy until then,
// then process.exit(7)), 'throw' (an uncaught exception: Node's status 1).
// Prints "result N" when the login handler is called.
'use strict';

const [packageDir, mode, delayText] = process.argv.slice(2);
const sdk = require(packageDir);
const delayMs = Number(delayText);

function spinUntil(deadline) {
  while (performance.now() < deadline) {
    // the main thread does not let the event loop run
  }
}

if (!sdk.initial('exit-host'))
  throw new Error('Initial failed');
sdk.setLoginCallback((result) => console.log(`result ${result}`));
sdk.loginPolling('exit-host');
const deadline = performance.now() + delayMs;

function finish() {
  if (mode === 'end')
    process.exitCode = 7;
  else if (mode === 'throw')
    throw new Error('the host gives up');
  else
    process.exit(7);
}

if (mode === 'busy') {
  spinUntil(deadline);
  finish();
} else {
  // Timers have a resolution of 1 ms: wake just before, then spin.
  setTimeout(() => {
    spinUntil(deadline);
    finish();
  }, Math.max(0, Math.floor(delayMs) - 1));
}
