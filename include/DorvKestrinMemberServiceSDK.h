/*
 * DorvKestrinMemberServiceSDK: a flat C interface to the member account service.
 *
 * Texts cross this interface as NUL-terminated UTF-8 strings. A text argument
 * stays the caller's and is read during the call only. A text result is never
 * NULL: it points into a buffer owned by the library, one buffer per
 * text-returning function, and stays valid and unchanged until the next call of
 * the same function or until the library is unloaded. Never modify or free it;
 * copy it to keep it longer.
 *
 * No function raises or reports an error code. When its work fails (a text
 * argument that is not valid UTF-8 or is NULL, exhausted memory, an error in
 * the service, or a call before Initial where Initial is needed) a function
 * returns its failure result at once, changes no result buffer and leaves
 * nothing allocated (the library holds what it held before): false for the
 * boolean functions, a constant empty string for the identifier and cipher
 * functions, and the constant document {"Status":"GeneralError"} (on three
 * lines) for GetMemberInfo.
 *
 * Threading: call the library from one thread at a time. The login-result
 * callback is called on the service's own thread, which counts as a thread of
 * its own for that rule: an export called from inside the callback may run
 * while the host's thread is inside the library too.
 *
 * Texts: a text argument is decoded by fixed rules. 1- to 6-byte forms,
 * over-long forms and encoded surrogates (ED A0 80 to ED BF BF) decode to
 * their value, as hosts that hand over modified UTF-8 (as JNI does) need; a
 * stray or bad continuation byte, a value above U+10FFFF and a sequence cut
 * off by the end are refused. What follows:
 *  - C0 80 is U+0000. It ends a text to encrypt (EncryptStringRC4("AB\xC0\x80CD")
 *    gives the result of "AB", EncryptStringRC4("\xC0\x80ABC") the empty
 *    text) and puts a U+0000 into a text for the service (Initial,
 *    LoginPolling).
 *  - An encoded surrogate pair is the one character it encodes, for the
 *    service and the cipher alike. An encoded lone surrogate reaches the
 *    service as that unit, but the cipher encrypts standard UTF-8, which has
 *    no form for it: it is encrypted as '?', so
 *    EncryptStringRC4("\xED\xA0\x80") equals EncryptStringRC4("?").
 *  - Text results are UTF-8, with two exceptions in GetUserMemberID and
 *    GetMachineId: a lone surrogate from the service comes out as its
 *    three-byte form, which strict UTF-8 decoders refuse, and a U+0000 from
 *    the service ends the text. The member information document writes both
 *    as JSON escapes (\u0000, \ud800), so it is always strict UTF-8.
 *
 * Exit: a host may end at any moment, with a login poll out or not, by
 * returning from main or by exit(): the process ends with the host's own
 * status, and a report under way may or may not reach the callback first. An
 * exit handler that the host registered before it loaded the library (atexit
 * before dlopen or LoadLibrary) runs after the service's own exit-time
 * wind-down: there Initial returns false at once and publishes nothing, so the
 * functions that need it give their failure results; if an earlier Initial
 * succeeded, LoginPolling still returns true, but no report ever comes. Never
 * wait for a login report in an exit handler, or wait with a time limit.
 *
 * Version: DORV_KESTRIN_VERSION_MAJOR, _MINOR, _PATCH, _NUMBER and _STRING
 * give the version this header belongs to. The library states its own version
 * in its file, not through a function, whatever name a package gives the file:
 * on Linux in an ELF note (owner "DorvKestrin", type 1, MAJOR, MINOR and PATCH
 * as three 32-bit numbers), on Windows in the DLL's version resource; both
 * are in the loaded image. A host runs against a library of the same major
 * version and at least its header's minor version; docs/versions.md shows how
 * to read the loaded library's version and compare it with these macros.
 */
#ifndef DORV_KESTRIN_MEMBER_SERVICE_SDK_H
#define DORV_KESTRIN_MEMBER_SERVICE_SDK_H

#include <stdbool.h>
#include <stdint.h>

#include "DorvKestrinMemberServiceSDKVersion.h"

#if defined(_WIN32)
#if defined(DORV_KESTRIN_SDK_BUILDING)
#define DORV_KESTRIN_API __declspec(dllexport)
#else
#define DORV_KESTRIN_API __declspec(dllimport)
#endif
#else
#define DORV_KESTRIN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Receives the result code of one login poll (2: the member is now logged in).
 * Called once per poll on the service's thread, after the poll has changed the
 * login state (so IsLogin from inside it already sees the new state); hand the
 * result to the host's thread through an atomic or a queue. It may call
 * IsLogin, MemberLogout, CheckInternetConnection (which holds up the service's
 * thread while the probe runs), SetUsingExternalProxyDialog and
 * SetLoginCallback. The text functions each hand out one buffer: call them
 * from the callback only while no other thread calls the library, or better,
 * tell the host's thread and call them there. Initial and LoginPolling are not
 * for the callback. It must return normally: no C++ exception, longjmp or
 * thread exit may leave it; a C++ exception leaving it ends the process. */
typedef void (*DorvLoginResultCallback)(int32_t result);

/* Starts the member service: runs the service's application agent on a thread
 * of its own, waits until it is up and creates the service object, passing it
 * `application`. Call it once before the functions that need it; a later call
 * after a successful one returns true and starts nothing.
 * The wait is bounded. When start-up is not over within 30 seconds of this
 * call's own start, Initial returns false and creates nothing; a later call
 * waits again. Calls from several threads at once start one agent and one
 * service, and each returns within 30 seconds of its own start. When the agent
 * has ended before its start-up was over (as for a call from an exit handler
 * that runs after the service's own exit-time teardown), it returns false at
 * once, and so does every later call: the agent is started once per process.
 * Called from a signal handler that interrupted Initial on the same thread, it
 * returns false at once; no function of this library is async-signal-safe.
 * The process may end at any moment, while Initial starts the service or
 * after it, from any thread (exit(), a return from main, on Windows also
 * ExitProcess): it ends with the host's status. On Windows, once Initial has
 * started the service's thread, the library ends the process from its own
 * DLL_PROCESS_DETACH, since that thread was ended wherever it was (inside
 * QtCore's start-up or a report): the detach code of the DLLs initialized
 * before this one (the service's DLLs, QtCore, the C runtime DLLs) does not
 * run. exit() and a return from main have flushed the C runtime's streams by
 * then; a host that calls ExitProcess itself flushes them first.
 * Returns true when the service is ready, false on failure. */
DORV_KESTRIN_API bool Initial(const char* application);

/* Returns the logged-in member's identifier. Needs Initial. The text is owned
 * by the library and valid until the next GetUserMemberID call.
 * On failure: a constant empty string. */
DORV_KESTRIN_API const char* GetUserMemberID(void);

/* Returns the service's answer to whether a member is logged in. Needs
 * Initial. On failure: false. */
DORV_KESTRIN_API bool IsLogin(void);

/* Logs the member out and returns the service's answer. Does not need
 * Initial. On failure: false. */
DORV_KESTRIN_API bool MemberLogout(void);

/* Returns the machine identifier. Needs Initial. The text is owned by the
 * library and valid until the next GetMachineId call.
 * On failure: a constant empty string. */
DORV_KESTRIN_API const char* GetMachineId(void);

/* Returns the member information document, a JSON object whose "Status" is one
 * of "Success", "NoLogin", "NotAuth", "TokenExpire", "DB_Fail", "GeneralError",
 * "NoInternet", "ConnectionTimeout"; on "Success" it also holds "MemberInfo"
 * with the member's profile. Needs Initial. The text is owned by the library
 * and valid until the next GetMemberInfo call.
 * On failure: the constant "GeneralError" document. */
DORV_KESTRIN_API const char* GetMemberInfo(void);

/* Makes `callback` the function that receives login results (NULL: none),
 * replacing the previous one, and writes two trace lines to standard output
 * on every call, also on failure: "GetLoginCallback", then
 * "SetLoginResultCallback", each followed by one line feed (which a stream
 * in text mode, Windows' default, writes as CR LF) and flushed at once. Each
 * line is written whole, with the standard output stream's lock held until it
 * is flushed, so lines written from two threads at once (the host's and the
 * callback's) never mix with each other or with the host's own stdio output
 * on that stream. When standard output is a pipe whose reader
 * has gone (host | head -1), the lines are lost and the call returns as usual
 * with no SIGPIPE for the host: the signal is blocked on the writing thread
 * while a line is written and one that the write raised is taken off again;
 * one that the host had pending stays pending. (Windows raises no signal for a
 * broken pipe.) The service calls a dispatcher of the library's own, which
 * calls the function of the moment and skips NULL. Returns only once no call
 * of the replaced function is under way: after SetLoginCallback(NULL) has
 * returned, the old function is not running and is never called again, so the
 * host may release what it uses or unload the code it lives in. Called from
 * inside the callback it replaces the function without waiting (a call cannot
 * wait for its own end), so a callback must never wait for a thread that may
 * be in SetLoginCallback: both would wait for good. The last call from outside
 * the callback wins: a call from inside a callback takes effect only if no
 * call from outside has replaced the function since that callback began
 * (one that is still waiting for it to end included); otherwise it changes
 * nothing and returns true, as if it had come just before. So a callback that
 * installs itself again never outlives the host's SetLoginCallback(NULL).
 * Needs Initial.
 * Returns true; on failure (before Initial included): false, nothing stored. */
DORV_KESTRIN_API bool SetLoginCallback(DorvLoginResultCallback callback);

/* Starts an asynchronous login poll with `login_text` and returns at once; the
 * outcome reaches the login-result callback. Needs Initial.
 * Returns true; on failure: false, and no poll is started. */
DORV_KESTRIN_API bool LoginPolling(const char* login_text);

/* Probes the internet connection through the service and returns its answer;
 * blocks while the probe runs. Does not need Initial. On failure: false. */
DORV_KESTRIN_API bool CheckInternetConnection(void);

/* Encrypts the UTF-8 bytes of `text` with RC4 under the key fixed when the
 * library was built (KESTRIN_RC4_KEY) and
 * returns them as uppercase hexadecimal, two characters per byte; empty for an
 * empty text. Takes texts of up to 536870912 bytes (512 MiB) before the
 * terminating zero, whose result is then 1 GiB; a longer one is a failure.
 * Does not need Initial. The text is owned by the library and valid until the
 * next EncryptStringRC4 call.
 * On failure: a constant empty string.
 * This is obfuscation, not protection: the key is fixed and there is no
 * nonce, so equal texts give equal results and two results XOR to the XOR of
 * their texts. */
DORV_KESTRIN_API const char* EncryptStringRC4(const char* text);

/* Sets whether the network layer uses an external proxy dialog. Does not need
 * Initial. Returns true. */
DORV_KESTRIN_API bool SetUsingExternalProxyDialog(bool enabled);

#ifdef __cplusplus
}
#endif

#endif /* DORV_KESTRIN_MEMBER_SERVICE_SDK_H */
