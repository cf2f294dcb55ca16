// A whole session from Node: start the service, log in by polling, read who
// is logged in, encrypt a text, log out.
'use strict';

const sdk = require('./');

async function main() {
  if (!sdk.initial('node-sample-host'))
    throw new Error('Initial failed');
  const result = await sdk.loginPollingAsync('node-login'); // the loop stays alive meanwhile
  const info = JSON.parse(sdk.getMemberInfo()); // { Status: 'Success', MemberInfo: {...} }
  const memberId = sdk.getUserMemberID();
  const cipher = sdk.encryptStringRC4('Grüße, 東京!');
  sdk.memberLogout();
  console.log(`login result ${result}, ${info.Status}, ${memberId}, ${sdk.getMachineId()}, ${cipher}`);
}

main().catch((error) => { console.error(error.message); process.exitCode = 1; });
