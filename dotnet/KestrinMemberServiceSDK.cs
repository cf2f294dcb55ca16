// Declarations of the member account service SDK's C interface for .NET hosts
// (.NET, .NET Framework, Mono).
//
// The native library, DorvKestrinMemberServiceSDK (.dll on Windows,
// libDorvKestrinMemberServiceSDK.so elsewhere), is loaded by path on first
// use: the file named by the environment variable KESTRIN_SDK_LIBRARY when it
// is set; else beside this assembly, in the package's runtimes/<rid>/native/
// folder, beside the host's application or in its runtimes/<rid>/native/
// folder; else through the system's search. The SDK finds the service
// libraries beside itself. A library that cannot be loaded is a
// DllNotFoundException that names what was tried and the setting.
//
// Texts go in as UTF-8 and come out as strings copied from the library's
// buffer before another call can replace it. On failure a function returns
// the C interface's failure result (false, "", or the "GeneralError"
// document). Every call into the library is serialised by the binding, so any
// thread may call, the login handler included; the handler runs on the
// service's thread.
using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

namespace Dorv.Kestrin
{
    // Receives one login poll's result (2: the member is now logged in).
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void LoginResultCallback(int result);

    public static class MemberServiceSdk
    {
        public const string LibraryName = "DorvKestrinMemberServiceSDK";

        // The environment variable that names the native library's path.
        public const string LibraryPathVariable = "KESTRIN_SDK_LIBRARY";

        // Every call into the library holds this lock, up to the copy of its
        // text result: the library has one converter and one buffer per text
        // function for the whole process. Monitor locks are reentrant, so a
        // handler called on a thread that holds it can still call in.
        private static readonly object s_callLock = new object();

        // Registration has a small lock of its own, held for the bookkeeping
        // only: the library's SetLoginCallback waits for a running handler,
        // which may itself call into the binding, SetLoginCallback included.
        private static readonly object s_registrationLock = new object();

        // The library holds one function pointer for the callback. It always
        // points at this one delegate, kept alive in a static field for the
        // life of the process, so the collector never frees a pointer the
        // service may still call; the host's handler is swapped behind it.
        private static readonly NativeApi.LoginResult s_dispatcher = DispatchLoginResult;
        private static volatile LoginResultCallback s_handler;
        private static bool s_dispatcherRegistered; // under s_registrationLock
        private static bool s_exiting;              // under s_registrationLock
        private static int s_exitHookAdded;
        private static volatile bool s_serviceThreadEntered;

        private static NativeApi s_api; // under s_callLock

        // Raised (on the service's thread) when the host's handler throws: an
        // exception must never unwind into the service's native frames.
        public static event Action<Exception> LoginCallbackFailed;

        // Called under s_callLock.
        private static NativeApi Api()
        {
            if (s_api == null)
                s_api = NativeApi.Load();
            return s_api;
        }

        private static void DispatchLoginResult(int result)
        {
            // The service's thread enters the runtime here, and never ends on
            // its own: the service runs on it. It must not hold the host's exit.
            s_serviceThreadEntered = true;
            Thread current = Thread.CurrentThread;
            if (!current.IsBackground)
                current.IsBackground = true;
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

        // At exit, before the runtime stops taking calls from foreign threads,
        // the callback is cleared in the library. Its SetLoginCallback returns
        // once no call of the dispatcher is under way and none will start, so
        // the service's thread never enters a runtime that is shutting down.
        private static void OnProcessExit(object sender, EventArgs args)
        {
            NativeApi api;
            lock (s_registrationLock)
            {
                s_exiting = true;
                s_handler = null;
                if (!s_dispatcherRegistered)
                    return;
                api = s_api; // set for good before the dispatcher was registered
            }
            // Not under s_callLock: a running handler may be waiting for it.
            try
            {
                api.SetLoginCallback(IntPtr.Zero);
            }
            catch (Exception)
            {
            }
            if (s_serviceThreadEntered)
                MonoExit.Finish(OnProcessExit, sender, args);
        }

        public static bool Initial(string application)
        {
            byte[] text = Utf8Text.Encode(application, "application");
            lock (s_callLock)
                return Api().Initial(text) != 0;
        }

        public static string GetUserMemberID()
        {
            lock (s_callLock)
                return Utf8Text.Decode(Api().GetUserMemberID());
        }

        public static bool IsLogin()
        {
            lock (s_callLock)
                return Api().IsLogin() != 0;
        }

        public static bool MemberLogout()
        {
            lock (s_callLock)
                return Api().MemberLogout() != 0;
        }

        public static string GetMachineId()
        {
            lock (s_callLock)
                return Utf8Text.Decode(Api().GetMachineId());
        }

        // The member information document as JSON text.
        public static string GetMemberInfo()
        {
            lock (s_callLock)
                return Utf8Text.Decode(Api().GetMemberInfo());
        }

        // Has handler called with each login poll's result, on the service's
        // thread; null: no one is told. On false the previous handler stays.
        // Once it has returned (on a thread other than the service's), the
        // previous handler is not running and will not be called again.
        // Called while the process exits, it sets no handler and returns false.
        public static bool SetLoginCallback(LoginResultCallback handler)
        {
            NativeApi api;
            lock (s_callLock)
                api = Api();
            if (Interlocked.Exchange(ref s_exitHookAdded, 1) == 0)
                AppDomain.CurrentDomain.ProcessExit += OnProcessExit;
            LoginResultCallback previous;
            lock (s_registrationLock)
            {
                if (s_exiting)
                    return false;
                previous = s_handler;
                // In place before the library can call it, so no result falls between.
                s_handler = handler;
            }
            // The library's slot keeps the dispatcher, which skips a null
            // handler; replacing it returns once the dispatcher's calls under
            // way have ended (at once when called from inside one), which is
            // what makes the previous handler finished on return.
            bool accepted = api.SetLoginCallback(Marshal.GetFunctionPointerForDelegate(s_dispatcher)) != 0;
            lock (s_registrationLock)
            {
                if (accepted)
                    s_dispatcherRegistered = true;
                else if (s_handler == handler && !s_exiting)
                    s_handler = previous;
            }
            return accepted;
        }

        public static bool LoginPolling(string loginText)
        {
            byte[] text = Utf8Text.Encode(loginText, "loginText");
            lock (s_callLock)
                return Api().LoginPolling(text) != 0;
        }

        public static bool CheckInternetConnection()
        {
            lock (s_callLock)
                return Api().CheckInternetConnection() != 0;
        }

        public static string EncryptStringRC4(string text)
        {
            byte[] bytes = Utf8Text.Encode(text, "text");
            lock (s_callLock)
                return Utf8Text.Decode(Api().EncryptStringRC4(bytes));
        }

        public static bool SetUsingExternalProxyDialog(bool enabled)
        {
            lock (s_callLock)
                return Api().SetUsingExternalProxyDialog((byte)(enabled ? 1 : 0)) != 0;
        }
    }

    // Mono's shutdown waits without end for every thread that has entered the
    // runtime to reach a safe point, background ones included, and the
    // service's thread stays in its event loop for good. Once it has entered,
    // the exit hook ends the process the native way: the ProcessExit handlers
    // after the binding's own run first, then the C runtime's exit with the
    // host's exit code, which also runs the library's exit handlers. The
    // callback is cleared by then, so the service's thread cannot call in.
    // Other runtimes let such threads be and need none of this.
    internal static class MonoExit
    {
        [DllImport("libc.so.6", EntryPoint = "exit")]
        private static extern void NativeExit(int status);

        internal static void Finish(EventHandler own, object sender, EventArgs args)
        {
            if (Type.GetType("Mono.Runtime") == null || Environment.OSVersion.Platform != PlatformID.Unix)
                return;
            FieldInfo field = typeof(AppDomain).GetField("ProcessExit", BindingFlags.NonPublic | BindingFlags.Instance);
            var handlers = field == null ? null : field.GetValue(AppDomain.CurrentDomain) as EventHandler;
            bool after = false;
            if (handlers != null)
            {
                foreach (Delegate handler in handlers.GetInvocationList())
                {
                    if (after)
                    {
                        try
                        {
                            ((EventHandler)handler)(sender, args);
                        }
                        catch (Exception)
                        {
                        }
                    }
                    else if (handler.Method == own.Method && handler.Target == null)
                    {
                        after = true;
                    }
                }
            }
            Console.Out.Flush();
            Console.Error.Flush();
            NativeExit(Environment.ExitCode);
        }
    }

    // The UTF-8 of the C interface. A lone surrogate is written as its own
    // three-byte form (ED A0 80 to ED BF BF), which the library decodes to that
    // one unit, and read back the same way, so it crosses in both directions;
    // a surrogate pair is one four-byte character. A NUL would end the text
    // early there and is refused.
    internal static class Utf8Text
    {
        internal static byte[] Encode(string text, string name)
        {
            if (text == null)
                throw new ArgumentNullException(name);
            var bytes = new List<byte>(text.Length + 1);
            for (int i = 0; i < text.Length; ++i)
            {
                int unit = text[i];
                if (unit == 0)
                    throw new ArgumentException("the text holds a NUL character", name);
                if (unit < 0x80)
                {
                    bytes.Add((byte)unit);
                }
                else if (unit < 0x800)
                {
                    bytes.Add((byte)(0xC0 | (unit >> 6)));
                    bytes.Add((byte)(0x80 | (unit & 0x3F)));
                }
                else if (char.IsHighSurrogate(text[i]) && i + 1 < text.Length && char.IsLowSurrogate(text[i + 1]))
                {
                    int value = char.ConvertToUtf32(text[i], text[i + 1]);
                    ++i;
                    bytes.Add((byte)(0xF0 | (value >> 18)));
                    bytes.Add((byte)(0x80 | ((value >> 12) & 0x3F)));
                    bytes.Add((byte)(0x80 | ((value >> 6) & 0x3F)));
                    bytes.Add((byte)(0x80 | (value & 0x3F)));
                }
                else
                {
                    bytes.Add((byte)(0xE0 | (unit >> 12)));
                    bytes.Add((byte)(0x80 | ((unit >> 6) & 0x3F)));
                    bytes.Add((byte)(0x80 | (unit & 0x3F)));
                }
            }
            bytes.Add(0);
            return bytes.ToArray();
        }

        // Reads a NUL-terminated text of the library. A byte sequence that is
        // not UTF-8 gives U+FFFD per byte; the library never writes one.
        internal static string Decode(IntPtr text)
        {
            if (text == IntPtr.Zero)
                return "";
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0)
                ++length;
            var bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            var units = new StringBuilder(length);
            for (int i = 0; i < length;)
            {
                int first = bytes[i];
                int extra = first < 0x80 ? 0 : first >= 0xC2 && first < 0xE0 ? 1 : first >= 0xE0 && first < 0xF0 ? 2
                            : first >= 0xF0 && first < 0xF5 ? 3 : -1;
                int value = extra == 0 ? first : first & (0x3F >> extra);
                bool valid = extra >= 0 && i + extra < length;
                for (int k = 1; valid && k <= extra; ++k)
                {
                    int next = bytes[i + k];
                    valid = (next & 0xC0) == 0x80;
                    value = (value << 6) | (next & 0x3F);
                }
                int[] shortest = { 0, 0x80, 0x800, 0x10000 };
                valid = valid && value >= shortest[extra] && value <= 0x10FFFF;
                if (!valid)
                {
                    units.Append('\uFFFD');
                    ++i;
                    continue;
                }
                if (value >= 0x10000)
                    units.Append(char.ConvertFromUtf32(value));
                else
                    units.Append((char)value); // a lone surrogate included
                i += extra + 1;
            }
            return units.ToString();
        }
    }

    // The library's eleven functions, found by name in the library loaded by
    // path. Loading it ourselves lets KESTRIN_SDK_LIBRARY and the package's
    // folders work on every runtime, Mono included, where DllImport alone
    // would search by name only.
    internal sealed class NativeApi
    {
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void LoginResult(int result);

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate byte TextToBool(byte[] text);

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate IntPtr TextToText(byte[] text);

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate IntPtr NoneToText();

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate byte NoneToBool();

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate byte PointerToBool(IntPtr callback);

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate byte BoolToBool(byte enabled);

        internal string FilePath; // the file loaded
        internal TextToBool Initial;
        internal NoneToText GetUserMemberID;
        internal NoneToBool IsLogin;
        internal NoneToBool MemberLogout;
        internal NoneToText GetMachineId;
        internal NoneToText GetMemberInfo;
        internal PointerToBool SetLoginCallback;
        internal TextToBool LoginPolling;
        internal NoneToBool CheckInternetConnection;
        internal TextToText EncryptStringRC4;
        internal BoolToBool SetUsingExternalProxyDialog;

        private static bool IsWindows
        {
            get { return Environment.OSVersion.Platform == PlatformID.Win32NT; }
        }

        private static string FileName
        {
            get { return IsWindows ? MemberServiceSdk.LibraryName + ".dll" : "lib" + MemberServiceSdk.LibraryName + ".so"; }
        }

        // The runtime identifier of the package's native folder.
        private static string RuntimeId
        {
            get { return (IsWindows ? "win" : "linux") + (IntPtr.Size == 8 ? "-x64" : "-x86"); }
        }

        // Folders to look in, nearest first: this assembly's folder and the
        // package layout around it (lib/<framework>/ beside runtimes/), then
        // the application's folder and its runtimes/ tree.
        private static IEnumerable<string> CandidatePaths()
        {
            var folders = new List<string>();
            string native = Path.Combine("runtimes", RuntimeId, "native");
            string location = typeof(NativeApi).Assembly.Location;
            if (!string.IsNullOrEmpty(location))
            {
                string own = Path.GetDirectoryName(Path.GetFullPath(location));
                folders.Add(own);
                folders.Add(Path.Combine(own, native));
                folders.Add(Path.GetFullPath(Path.Combine(own, "..", "..", native)));
            }
            string app = AppDomain.CurrentDomain.BaseDirectory;
            if (!string.IsNullOrEmpty(app))
            {
                folders.Add(Path.GetFullPath(app));
                folders.Add(Path.Combine(Path.GetFullPath(app), native));
            }
            var seen = new HashSet<string>();
            foreach (string folder in folders)
            {
                string path = Path.Combine(folder, FileName);
                if (seen.Add(path))
                    yield return path;
            }
        }

        private static string SystemError()
        {
            if (IsWindows)
                return "error " + Marshal.GetLastWin32Error();
            IntPtr text = Unix.dlerror();
            return text == IntPtr.Zero ? "unknown error" : Marshal.PtrToStringAnsi(text);
        }

        private static IntPtr Open(string path)
        {
            // The library's own folder is searched for what it needs (the
            // service libraries): by RUNPATH elsewhere, by this flag on Windows.
            const int LoadWithAlteredSearchPath = 0x8;
            const int RtldNow = 2;
            return IsWindows ? Windows.LoadLibraryEx(path, IntPtr.Zero, LoadWithAlteredSearchPath)
                             : Unix.dlopen(path, RtldNow);
        }

        internal static NativeApi Load()
        {
            var tried = new List<string>();
            IntPtr handle = IntPtr.Zero;
            // Bound now, so that binding it later cannot clear the error it should report.
            if (!IsWindows)
                Unix.dlerror();
            string chosen = null;
            string named = Environment.GetEnvironmentVariable(MemberServiceSdk.LibraryPathVariable);
            if (!string.IsNullOrEmpty(named))
            {
                // A path the host named is used or reported, never passed over.
                handle = Open(named);
                if (handle == IntPtr.Zero)
                    throw new DllNotFoundException("cannot load " + named + " named by " +
                                                   MemberServiceSdk.LibraryPathVariable + ": " + SystemError());
                chosen = named;
            }
            else
            {
                foreach (string path in CandidatePaths())
                {
                    if (!File.Exists(path))
                    {
                        tried.Add(path + " (not there)");
                        continue;
                    }
                    handle = Open(path);
                    if (handle != IntPtr.Zero)
                    {
                        chosen = path;
                        break;
                    }
                    tried.Add(path + " (" + SystemError() + ")");
                }
                // The system's search: the versioned name is what a runtime-only install has.
                string[] systemNames = IsWindows ? new[] { FileName } : new[] { FileName + ".1", FileName };
                for (int i = 0; handle == IntPtr.Zero && i < systemNames.Length; ++i)
                {
                    handle = Open(systemNames[i]);
                    if (handle != IntPtr.Zero)
                        chosen = systemNames[i];
                    else
                        tried.Add(systemNames[i] + " (" + SystemError() + ")");
                }
                if (handle == IntPtr.Zero)
                    throw new DllNotFoundException("cannot find " + FileName + "; set " +
                                                   MemberServiceSdk.LibraryPathVariable + " to its path. Tried: " +
                                                   string.Join("; ", tried));
            }
            var api = new NativeApi { FilePath = chosen };
            api.Initial = Bind<TextToBool>(handle, "Initial", chosen);
            api.GetUserMemberID = Bind<NoneToText>(handle, "GetUserMemberID", chosen);
            api.IsLogin = Bind<NoneToBool>(handle, "IsLogin", chosen);
            api.MemberLogout = Bind<NoneToBool>(handle, "MemberLogout", chosen);
            api.GetMachineId = Bind<NoneToText>(handle, "GetMachineId", chosen);
            api.GetMemberInfo = Bind<NoneToText>(handle, "GetMemberInfo", chosen);
            api.SetLoginCallback = Bind<PointerToBool>(handle, "SetLoginCallback", chosen);
            api.LoginPolling = Bind<TextToBool>(handle, "LoginPolling", chosen);
            api.CheckInternetConnection = Bind<NoneToBool>(handle, "CheckInternetConnection", chosen);
            api.EncryptStringRC4 = Bind<TextToText>(handle, "EncryptStringRC4", chosen);
            api.SetUsingExternalProxyDialog = Bind<BoolToBool>(handle, "SetUsingExternalProxyDialog", chosen);
            return api;
        }

        private static T Bind<T>(IntPtr handle, string name, string path) where T : class
        {
            IntPtr function = IsWindows ? Windows.GetProcAddress(handle, name) : Unix.dlsym(handle, name);
            if (function == IntPtr.Zero)
                throw new EntryPointNotFoundException(path + " has no function " + name);
            return (T)(object)Marshal.GetDelegateForFunctionPointer(function, typeof(T));
        }

        private static class Unix
        {
            [DllImport("libdl.so.2", CharSet = CharSet.Ansi)]
            internal static extern IntPtr dlopen(string path, int flags);

            [DllImport("libdl.so.2", CharSet = CharSet.Ansi)]
            internal static extern IntPtr dlsym(IntPtr handle, string name);

            [DllImport("libdl.so.2")]
            internal static extern IntPtr dlerror();
        }

        private static class Windows
        {
            [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true, EntryPoint = "LoadLibraryExW")]
            internal static extern IntPtr LoadLibraryEx(string path, IntPtr reserved, int flags);

            [DllImport("kernel32", CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern IntPtr GetProcAddress(IntPtr module, string name);
        }
    }
}
