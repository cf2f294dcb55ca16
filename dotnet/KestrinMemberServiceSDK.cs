// Declarations of the member account service SDK's C interface for .NET hosts
// (.NET, .NET Framework, Mono). The native library, DorvKestrinMemberServiceSDK
// (.dll on Windows, libDorvKestrinMemberServiceSDK.so elsewhere), is found
// beside the host's assembly or on the system's library path.
//
// Texts go in as UTF-8 and come out as strings copied from the library's
// buffer at once. On failure a function returns the C interface's failure
// result (false, "", or the "GeneralError" document). Call the SDK from one
// thread at a time; the login callback runs on the service's thread.
using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace Dorv.Kestrin
{
    // Receives one login poll's result (2: the member is now logged in).
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void LoginResultCallback(int result);

    public static class MemberServiceSdk
    {
        public const string LibraryName = "DorvKestrinMemberServiceSDK";

        private static class Native
        {
            [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
            [return: MarshalAs(UnmanagedType.U1)]
            internal static extern bool Initial([MarshalAs(UnmanagedType.LPUTF8Str)] string application);

            [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
            internal static extern IntPtr GetUserMemberID();

            [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
            [return: MarshalAs(UnmanagedType.U1)]
            internal static extern bool IsLogin();

            [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
            [return: MarshalAs(UnmanagedType.U1)]
            internal static extern bool MemberLogout();

            [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
            internal static extern IntPtr GetMachineId();

            [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
            internal static extern IntPtr GetMemberInfo();

            [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
            [return: MarshalAs(UnmanagedType.U1)]
            internal static extern bool SetLoginCallback(LoginResultCallback callback);

            [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
            [return: MarshalAs(UnmanagedType.U1)]
            internal static extern bool LoginPolling([MarshalAs(UnmanagedType.LPUTF8Str)] string loginText);

            [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
            [return: MarshalAs(UnmanagedType.U1)]
            internal static extern bool CheckInternetConnection();

            [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
            internal static extern IntPtr EncryptStringRC4([MarshalAs(UnmanagedType.LPUTF8Str)] string text);

            [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
            [return: MarshalAs(UnmanagedType.U1)]
            internal static extern bool SetUsingExternalProxyDialog([MarshalAs(UnmanagedType.U1)] bool enabled);
        }

        // The library holds one function pointer for the callback. It always
        // points at this one delegate, kept alive in a static field for the
        // life of the process, so the collector never frees a pointer the
        // service may still call; the host's handler is swapped behind it.
        private static readonly LoginResultCallback s_dispatcher = DispatchLoginResult;
        private static volatile LoginResultCallback s_handler;
        private static readonly object s_callbackLock = new object();

        // Raised (on the service's thread) when the host's handler throws: an
        // exception must never unwind into the service's native frames.
        public static event Action<Exception> LoginCallbackFailed;

        private static void DispatchLoginResult(int result)
        {
            // The service's thread enters the runtime here, and never ends on
            // its own: the service runs on it. It must not hold the host's exit.
            Thread current = Thread.CurrentThread;
            if (!current.IsBackground)
                current.IsBackground = true;
            ServiceThreadExit.Arrange();
            LoginResultCallback handler = s_handler;
            if (handler == null)
                return;
            try
            {
                handler(result);
            }
            catch (Exception error)
            {
                try
                {
                    Action<Exception> failed = LoginCallbackFailed;
                    if (failed != null)
                        failed(error);
                }
                catch (Exception)
                {
                }
            }
        }

        // A text the C interface carries whole: a NUL would cut it short there
        // and a lone surrogate would be replaced, so both are refused.
        private static string TextIn(string text, string name)
        {
            if (text == null)
                throw new ArgumentNullException(name);
            for (int i = 0; i < text.Length; ++i)
            {
                char unit = text[i];
                if (unit == '\0')
                    throw new ArgumentException("the text holds a NUL character", name);
                if (char.IsHighSurrogate(unit) && i + 1 < text.Length && char.IsLowSurrogate(text[i + 1]))
                    ++i;
                else if (char.IsSurrogate(unit))
                    throw new ArgumentException("the text holds a lone surrogate", name);
            }
            return text;
        }

        private static string TextOut(IntPtr text)
        {
            return text == IntPtr.Zero ? "" : Marshal.PtrToStringUTF8(text);
        }

        public static bool Initial(string application)
        {
            return Native.Initial(TextIn(application, "application"));
        }

        public static string GetUserMemberID()
        {
            return TextOut(Native.GetUserMemberID());
        }

        public static bool IsLogin()
        {
            return Native.IsLogin();
        }

        public static bool MemberLogout()
        {
            return Native.MemberLogout();
        }

        public static string GetMachineId()
        {
            return TextOut(Native.GetMachineId());
        }

        // The member information document as JSON text.
        public static string GetMemberInfo()
        {
            return TextOut(Native.GetMemberInfo());
        }

        // Has handler called with each login poll's result, on the service's
        // thread; null: no one is told. On false the previous handler stays.
        public static bool SetLoginCallback(LoginResultCallback handler)
        {
            lock (s_callbackLock)
            {
                LoginResultCallback previous = s_handler;
                if (handler == null)
                {
                    bool cleared = Native.SetLoginCallback(null);
                    if (cleared)
                        s_handler = null;
                    return cleared;
                }
                // In place before the library can call it, so no result falls between.
                s_handler = handler;
                bool accepted = Native.SetLoginCallback(s_dispatcher);
                if (!accepted)
                    s_handler = previous;
                return accepted;
            }
        }

        public static bool LoginPolling(string loginText)
        {
            return Native.LoginPolling(TextIn(loginText, "loginText"));
        }

        public static bool CheckInternetConnection()
        {
            return Native.CheckInternetConnection();
        }

        public static string EncryptStringRC4(string text)
        {
            return TextOut(Native.EncryptStringRC4(TextIn(text, "text")));
        }

        public static bool SetUsingExternalProxyDialog(bool enabled)
        {
            return Native.SetUsingExternalProxyDialog(enabled);
        }
    }

    // Mono, at exit, waits without end for every thread that has entered the
    // runtime to stop, background ones included, and the service's thread
    // never stops. Once that thread has entered, the process is ended the
    // native way after the ProcessExit handlers registered so far have run:
    // the C runtime's exit, which also runs the library's own exit handlers.
    // Other runtimes let such threads be and need none of this.
    internal static class ServiceThreadExit
    {
        private static int s_arranged;

        [DllImport("libc", EntryPoint = "exit")]
        private static extern void NativeExit(int status);

        internal static void Arrange()
        {
            if (Type.GetType("Mono.Runtime") == null || Environment.OSVersion.Platform != PlatformID.Unix)
                return;
            if (Interlocked.Exchange(ref s_arranged, 1) != 0)
                return;
            AppDomain.CurrentDomain.ProcessExit += (sender, args) =>
            {
                Console.Out.Flush();
                Console.Error.Flush();
                NativeExit(Environment.ExitCode);
            };
        }
    }
}
