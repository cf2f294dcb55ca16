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
const info = sdk.memberInfo();
// @ts-expect-error the profile is there only once Status is narrowed to 'Success'
export const email: string = info.MemberInfo.Email;
if (info.Status === 'NoLogin') {
  // @ts-expect-error a status document has no error
  console.log(info.error);
}
// @ts-expect-error the typed value is read-only
info.raw = '';
// @ts-expect-error no status word of the document is spelled otherwise
export const same: boolean = info.Status === 'DbFail';
// @ts-expect-error the success code is the literal 2
export const code: 3 = sdk.LOGIN_SUCCESS;
// @ts-expect-error parseMemberInfo takes the document's text
sdk.parseMemberInfo({ Status: 'Success' });
