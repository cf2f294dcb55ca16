// The member information document as a typed value: the same as the raw
// document on every status word and on profiles with texts that JSON must
// escape, and the 'Unknown' variant for documents the binding cannot read.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { startStandIn, runHost } = require('./stand_in');

// Lone surrogates, quotation marks, reverse solidi, control characters and
// text beyond the BMP: each must arrive as the very units the service gave.
const profile = ['token', 'grüße@example.com', '東京 "Tokyo"', 'back\\slash', 'tab\tline\nend\u0001',
  'https://example.com/\ud800.png', '2024-03-15 😀\udfff'];
const { sdk } = startStandIn({ logged_in: true, login_info: profile });
const PROFILE_KEYS = ['Email', 'NickName', 'FirstName', 'LastName', 'AvatarImageUrl', 'RegisterDate'];

test('a profile with escaped and non-ASCII texts comes out typed as the service gave it', () => {
  assert.equal(sdk.initial('node-member-info'), true);
  const raw = sdk.getMemberInfo();
  const info = sdk.memberInfo();
  assert.equal(info.Status, 'Success');
  assert.equal(info.raw, raw);
  assert.deepEqual(info.MemberInfo, Object.fromEntries(PROFILE_KEYS.map((key, i) => [key, profile[i + 1]])));
  assert.deepEqual(info.MemberInfo, JSON.parse(raw).MemberInfo);
  assert.ok(Object.isFrozen(info) && Object.isFrozen(info.MemberInfo));
  assert.equal(sdk.LOGIN_SUCCESS, 2);
});

// The code GetMemberLoginInfo answers, and the status word it stands for.
const statusCases = [
  [-9, 'GeneralError'], [-8, 'ConnectionTimeout'], [-7, 'NoInternet'], [-6, 'GeneralError'],
  [-3, 'NotAuth'], [-2, 'NoLogin'], [-1, 'GeneralError'], [0, 'GeneralError'], [2, 'Success'],
  [3, 'DB_Fail'], [4, 'GeneralError'], [6, 'TokenExpire'], [7, 'NotAuth'], [8, 'GeneralError'],
];

test('the typed value matches the raw document on every status word', async () => {
  const host = `
    if (!sdk.initial('node-status')) throw new Error('Initial failed');
    const raw = sdk.getMemberInfo();
    console.log(JSON.stringify({ raw, typed: sdk.memberInfo() }));`;
  const scenarios = [
    ...statusCases.map(([code, status]) => [`result ${code}`, { logged_in: true, login_info_result: code }, status]),
    ['no member logged in', { logged_in: false }, 'NoLogin'],
  ];
  const runs = await Promise.all(scenarios.map(([, scenario]) => runHost(host, { scenario })));
  scenarios.forEach(([name, , status], i) => {
    const run = runs[i];
    assert.equal(run.status, 0, `${name}: ${run.stderr}`);
    const { raw, typed } = JSON.parse(run.stdout.split('\n').find((line) => line.startsWith('{"raw"')));
    const document = JSON.parse(raw);
    assert.equal(document.Status, status, name);
    assert.deepEqual(typed, { ...document, raw }, name);
  });
});

test('a document the binding cannot read gives the Unknown variant with the reason', () => {
  const success = (fields) => JSON.stringify({ Status: 'Success', MemberInfo: fields });
  const whole = Object.fromEntries(PROFILE_KEYS.map((key) => [key, '']));
  const cases = [
    ['empty', '', /not JSON/],
    ['the opening alone', '{\n', /not JSON/],
    ['not an object', '["Success"]', /not a JSON object/],
    ['null', 'null', /not a JSON object/],
    ['no status', '{}', /unknown Status undefined/],
    ['a status word the binding does not know', '{"Status":"Maintenance"}', /unknown Status "Maintenance"/],
    ['a status of another case', '{"Status":"success"}', /unknown Status "success"/],
    ['a status that is no text', '{"Status":2}', /unknown Status 2/],
    ['success without a profile', '{"Status":"Success"}', /no MemberInfo object/],
    ['success with a profile field missing', success({ ...whole, RegisterDate: undefined }), /no text RegisterDate/],
    ['success with a profile field that is no text', success({ ...whole, Email: 7 }), /no text Email/],
  ];
  for (const [name, raw, reason] of cases) {
    const info = sdk.parseMemberInfo(raw);
    assert.equal(info.Status, 'Unknown', name);
    assert.equal(info.raw, raw, name);
    assert.match(info.error, reason, name);
  }
  assert.throws(() => sdk.parseMemberInfo(null), TypeError);
  // Extra keys are left out; a status document keeps its word.
  assert.deepEqual(sdk.parseMemberInfo(success({ ...whole, Extra: 'x' })).MemberInfo, whole);
  assert.deepEqual(sdk.parseMemberInfo('{"Status":"NotAuth"}'), { Status: 'NotAuth', raw: '{"Status":"NotAuth"}' });
});
