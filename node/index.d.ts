// The member account service SDK for Node and Electron hosts (main process only).
// On failure each function returns the C interface's failure result: false, "",
// or the document {"Status":"GeneralError"}.

/** The environment variable that, when set, names the SDK library to load. */
export declare const LIBRARY_SETTING: 'KESTRIN_SDK_LIBRARY';

/** The library file that is loaded: the setting, else the package's prebuilt copy, else the bare name. */
export declare function libraryPath(): string;

/** Starts the member service. True when it is ready; a later call after a successful one starts nothing. */
export declare function initial(application: string): boolean;

/** The logged-in member's identifier; "" on failure. */
export declare function getUserMemberID(): string;

/** The service's answer whether a member is logged in; false on failure. */
export declare function isLogin(): boolean;

/** Logs the member out: the service's answer; false on failure. */
export declare function memberLogout(): boolean;

/** The machine identifier; "" on failure. */
export declare function getMachineId(): string;

/** The member information document as JSON text (memberInfo() gives it typed). */
export declare function getMemberInfo(): string;

/** The eight status words of the member information document. */
export type MemberStatus =
  | 'Success' | 'NoLogin' | 'NotAuth' | 'TokenExpire' | 'DB_Fail' | 'GeneralError' | 'NoInternet'
  | 'ConnectionTimeout';

/** The logged-in member's profile: the service's texts, unchanged (the keys of src/service/MemberLoginFields.def). */
export interface MemberProfile {
  readonly Email: string;
  readonly NickName: string;
  readonly FirstName: string;
  readonly LastName: string;
  readonly AvatarImageUrl: string;
  readonly RegisterDate: string;
}

/**
 * The member information document as a value, told apart by `Status`; each
 * variant keeps the document's text in `raw`. 'Unknown' is no status word of
 * the document: the text was not JSON, had a status word this binding does
 * not know, or a 'Success' without the whole profile; `error` says which.
 */
export type MemberInfo =
  | { readonly Status: 'Success'; readonly MemberInfo: MemberProfile; readonly raw: string }
  | { readonly Status: Exclude<MemberStatus, 'Success'>; readonly raw: string }
  | { readonly Status: 'Unknown'; readonly error: string; readonly raw: string };

/** The member information document, parsed (frozen). Never throws for a bad document. */
export declare function memberInfo(): MemberInfo;

/** Parses a member information document's text, as memberInfo() does; a TypeError for a non-string. */
export declare function parseMemberInfo(raw: string): MemberInfo;

/** The login result code of a poll that logged the member in. */
export declare const LOGIN_SUCCESS: 2;

/** Receives the result code of one login poll (LOGIN_SUCCESS, 2: the member is now logged in). */
export type LoginHandler = (result: number) => void;

/**
 * Sets the function that receives each poll's result code, or none (null).
 * It runs on the main thread from the event loop, after the login state has
 * changed. False before a successful initial(), and nothing is stored.
 */
export declare function setLoginCallback(handler: LoginHandler | null): boolean;

/** Starts a login poll; its result reaches the login handler. False when no poll was started. */
export declare function loginPolling(loginText: string): boolean;

/**
 * Starts a login poll and resolves with its result code once its report has
 * come; the event loop stays alive until then. Rejects when no poll could be
 * started (before initial(), or LoginPolling returned false).
 */
export declare function loginPollingAsync(loginText: string): Promise<number>;

/** The service's connection probe; blocks while it runs. */
export declare function checkInternetConnection(): boolean;

/**
 * RC4 of the text's UTF-8 under the build's key, as uppercase hexadecimal; "" for "" or on failure.
 * A RangeError, before any work, for a text of more than ENCRYPT_MAX_BYTES bytes of UTF-8.
 */
export declare function encryptStringRC4(text: string): string;

/**
 * The longest text encryptStringRC4 takes, in bytes of UTF-8 (a lone surrogate counts three): half
 * the runtime's longest string, as the result has two digits per byte; 268435444 on 64-bit Node.
 */
export declare const ENCRYPT_MAX_BYTES: number;

/** Switches the network layer's external proxy dialog; always true. */
export declare function setUsingExternalProxyDialog(enabled: boolean): boolean;

/** Receives an exception thrown by the login handler, with the result it was given. */
export type LoginCallbackFailedListener = (error: unknown, result: number) => void;

/** Adds a listener for exceptions thrown by the login handler (without one they go to standard error). */
export declare function on(event: 'loginCallbackFailed', listener: LoginCallbackFailedListener): void;

/** Removes a listener added with on(). */
export declare function off(event: 'loginCallbackFailed', listener: LoginCallbackFailedListener): void;
