// Calls the declarations must refuse: tsc fails if any line below compiles.
import * as sdk from 'kestrin-member-service';

// @ts-expect-error a text argument is a string
sdk.encryptStringRC4(42);
// @ts-expect-error the handler takes the numeric result code
sdk.setLoginCallback((result: string) => console.log(result));
// @ts-expect-error a handler, or null to clear it
sdk.setLoginCallback(undefined);
// @ts-expect-error 'loginCallbackFailed' is the one event
sdk.on('error', () => {});
// @ts-expect-error text results are strings
export const machine: number = sdk.getMachineId();
// @ts-expect-error the Promise form resolves with the result code
export const pending: Promise<string> = sdk.loginPollingAsync('x');
