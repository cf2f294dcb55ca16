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
 * returns its failure result at once, changes no result buffer and allocates
 * nothing: false for the boolean functions, a constant empty string for the
 * identifier and cipher functions, and the constant document
 * {"Status":"GeneralError"} (on three lines) for GetMemberInfo.
 *
 * Threading: call the library from one thread at a time. The login-result
 * callback is called on the service's own thread, which counts as a thread of
 * its own for that rule.
 */
#ifndef DORV_KESTRIN_MEMBER_SERVICE_SDK_H
#define DORV_KESTRIN_MEMBER_SERVICE_SDK_H

#include <stdbool.h>
#include <stdint.h>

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
 * Called on the service's thread, after the login state has changed. It may
 * call IsLogin, MemberLogout, CheckInternetConnection,
 * SetUsingExternalProxyDialog and SetLoginCallback; the text functions only
 * while no other thread calls the library. It must return normally: a C++
 * exception leaving it ends the process. */
typedef void (*DorvLoginResultCallback)(int32_t result);

/* Starts the member service: runs the service's application agent on a thread
 * of its own, waits until it is up and creates the service object, passing it
 * `application`. Call it once before the functions that need it; a later call
 * after a successful one returns true and starts nothing.
 * The wait is bounded. When start-up is not over within 30 seconds, Initial
 * returns false and creates nothing; a later call waits again. When the agent
 * has ended before its start-up was over (as for a call from an exit handler
 * that runs after the service's own exit-time teardown), it returns false at
 * once, and so does every later call: the agent is started once per process.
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
 * on every call (a broken pipe there loses them and raises no SIGPIPE). The
 * service calls a dispatcher of the library's own, which calls the function
 * of the moment and skips NULL. Returns only once no call of the replaced
 * function is under way, so the host may release it then; called from inside
 * the callback it does not wait, so a callback must never wait for a thread
 * that may be in SetLoginCallback. Needs Initial.
 * Returns true; on failure (before Initial included): false, nothing stored. */
DORV_KESTRIN_API bool SetLoginCallback(DorvLoginResultCallback callback);

/* Starts an asynchronous login poll with `login_text` and returns at once; the
 * outcome reaches the login-result callback. Needs Initial.
 * Returns true; on failure: false, and no poll is started. */
DORV_KESTRIN_API bool LoginPolling(const char* login_text);

/* Probes the internet connection through the service and returns its answer;
 * blocks while the probe runs. Does not need Initial. On failure: false. */
DORV_KESTRIN_API bool CheckInternetConnection(void);

/* Encrypts the UTF-8 bytes of `text` with RC4 under the library's key and
 * returns them as uppercase hexadecimal, two characters per byte; empty for an
 * empty text. Takes texts of up to 536870912 bytes (512 MiB) before the
 * terminating zero; a longer one is a failure. Does not need Initial. The text
 * is owned by the library and valid until the next EncryptStringRC4 call.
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
