// A TypeScript host of the installed package: the session, typed.
import * as sdk from 'kestrin-member-service';

interface MemberInfoDocument {
  Status: string;
  MemberInfo?: { Email: string; NickName: string };
}

async function main(): Promise<number> {
  if (!sdk.initial('ts-host'))
    return 1;
  const handler: sdk.LoginHandler = (result) => console.log(`handler ${result}`);
  sdk.setLoginCallback(handler);
  sdk.on('loginCallbackFailed', (error: unknown, result: number) => console.error(result, error));
  const result: number = await sdk.loginPollingAsync('ts-login');
  const info = JSON.parse(sdk.getMemberInfo()) as MemberInfoDocument;
  const cipher: string = sdk.encryptStringRC4('ts');
  console.log(`ts host: login result ${result}, ${info.Status}, ${sdk.getUserMemberID()}, ${cipher}`);
  return sdk.memberLogout() ? 0 : 1;
}

main().then((status) => { process.exitCode = status; });
