// The member information document as a typed value.
'use strict';

// The status words of the document; on 'Success' it holds the profile too.
const STATUS_WORDS = new Set(['Success', 'NoLogin', 'NotAuth', 'TokenExpire', 'DB_Fail', 'GeneralError',
  'NoInternet', 'ConnectionTimeout']);
// The profile's keys in the order of the login record's list
// (src/service/MemberLoginFields.def; a test holds them to it).
const PROFILE_KEYS = ['Email', 'NickName', 'FirstName', 'LastName', 'AvatarImageUrl', 'RegisterDate'];

function unknown(raw, error) {
  return Object.freeze({ Status: 'Unknown', raw, error });
}

function isObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The document's status and, on 'Success', its six profile texts, with the
// raw text beside them. A text that is not such a document gives the
// 'Unknown' variant with the reason; nothing is thrown for a bad document.
function parseMemberInfo(raw) {
  if (typeof raw !== 'string')
    throw new TypeError('the member information document must be a string');
  let document;
  try {
    document = JSON.parse(raw);
  } catch (error) {
    return unknown(raw, `the member information document is not JSON: ${error.message}`);
  }
  if (!isObject(document))
    return unknown(raw, 'the member information document is not a JSON object');
  const status = document.Status;
  if (typeof status !== 'string' || !STATUS_WORDS.has(status))
    return unknown(raw, `the member information document has an unknown Status ${JSON.stringify(status)}`);
  if (status !== 'Success')
    return Object.freeze({ Status: status, raw });
  const profile = document.MemberInfo;
  if (!isObject(profile))
    return unknown(raw, 'the member information document says Success but has no MemberInfo object');
  const fields = {};
  for (const key of PROFILE_KEYS) {
    if (typeof profile[key] !== 'string')
      return unknown(raw, `the member information document's MemberInfo has no text ${key}`);
    fields[key] = profile[key];
  }
  return Object.freeze({ Status: status, MemberInfo: Object.freeze(fields), raw });
}

module.exports = { parseMemberInfo };
