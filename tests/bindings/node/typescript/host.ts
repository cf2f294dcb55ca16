// A TypeScript host of the installed package: the session, typed.
import * as sdk from 'kestrin-member-service';

async function main(): Promise<number> {
  if (!sdk.initial('ts-host'))
    return 1;
  const handler: sdk.LoginHandler = (result) => console.log(`handler ${result}`);
  sdk.setLoginCallback(handler);
  sdk.on('loginCallbackFailed', (error: unknown, result: number) => console.error(result, error));
  const result: number = await sdk.loginPollingAsync('ts-login');
  if (result !== sdk.LOGIN_SUCCESS)
    return 1;
  const info: sdk.MemberInfo = sdk.memberInfo();
  // Narrowed by Status: only 'Success' has a profile, only 'Unknown' an error.
  let shown: string;
  switch (info.Status) {
  case 'Success':
    shown = `${info.Status}, ${info.MemberInfo.Email}`;
    break;
  case 'Unknown':
    shown = `${info.Status}: ${info.error}`;
    break;
  default: {
    const word: sdk.MemberStatus = info.Status;
    shown = word;
  }
  }
  const cipher: string = sdk.encryptStringRC4('ts');
  console.log(`ts host: login result ${result}, ${shown}, ${sdk.getUserMemberID()}, ${cipher}, ${info.raw.length}`);
  return sdk.memberLogout() ? 0 : 1;
}

main().then((status) => { process.exitCode = status; });
