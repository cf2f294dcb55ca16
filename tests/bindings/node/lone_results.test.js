// A lone surrogate in a text the service hands out comes back as that unit.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { startStandIn } = require('./stand_in');

const cases = {
  member_id: 'id-\ud800-\udbff-😀',
  machine_id: '\udc00machine\udfff',
};
const { sdk } = startStandIn({ ...cases, logged_in: true,
  login_info: ['token', 'a\ud800@example.com', 'Nick\udc00', 'F', 'L', '', ''] });

test('lone surrogates from the service round-trip', () => {
  assert.equal(sdk.initial('node-lone-results'), true);
  assert.equal(sdk.getUserMemberID(), cases.member_id);
  assert.equal(sdk.getMachineId(), cases.machine_id);
  const info = JSON.parse(sdk.getMemberInfo()).MemberInfo;
  assert.deepEqual([info.Email, info.NickName], ['a\ud800@example.com', 'Nick\udc00']);
});
