// The member account service SDK's C interface for .NET hosts (.NET 8 and
// later, .NET Framework 4.6.2 and later, Mono).
//
// The native library, DorvKestrinMemberServiceSDK (.dll on Windows,
// libDorvKestrinMemberServiceSDK.so elsewhere), is loaded on first use: the
// file named by the environment variable KESTRIN_SDK_LIBRARY when it is set;
// else where the runtime finds a package's native files (on .NET); else
// beside this assembly, in the package's runtimes/<rid>/native/ folder,
// beside the host's application or in its runtimes/<rid>/native/ folder;
// else through the system's search. The SDK finds the service libraries
// beside itself. A library that cannot be loaded is a DllNotFoundException
// that names what was tried and the setting.
//
// Texts go in as UTF-8 and come out as strings copied from the library's
// buffer before another call can replace it. On failure a function returns
// the C interface's failure result (false, "", or the "GeneralError"
// document). Every call into the library is serialised by the binding, so any
// thread may call, the login handler included. The raw login handler runs on
// the service's thread; LoginPollingAsync's continuations and the
// LoginCompleted event run where the host's code lives (its
// SynchronizationContext, else the thread pool).
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using System.Threading.Tasks;

namespace Dorv.Kestrin
{
    // Receives one login poll's result (MemberServiceSdk.LoginSuccess: the
    // member is now logged in).
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void LoginResultCallback(int result);

    // One login poll's result, for the LoginCompleted event.
    public sealed class LoginCompletedEventArgs : EventArgs
    {
        public LoginCompletedEventArgs(int result)
        {
            Result = result;
        }

        // The service's result code of the poll.
        public int Result { get; private set; }

        // Whether the poll logged the member in.
        public bool Succeeded
        {
            get { return Result == MemberServiceSdk.LoginSuccess; }
        }
    }

    public static partial class MemberServiceSdk
    {
        public const string LibraryName = "DorvKestrinMemberServiceSDK";

        // The environment variable that names the native library's path.
        public const string LibraryPathVariable = "KESTRIN_SDK_LIBRARY";

        // The login result of a poll that logged the member in.
        public const int LoginSuccess = 2;

        // Every call into the library holds this lock, up to the copy of its
        // text result: the library has one converter and one buffer per text
        // function for the whole process. Monitor locks are reentrant, so a
        // handler called on a thread that holds it can still call in.
        private static readonly object s_callLock = new object();

        // Registration has a small lock of its own, held for the bookkeeping
        // only: the library's SetLoginCallback waits for a running handler,
        // which may itself call into the binding, SetLoginCallback included.
        private static readonly object s_registrationLock = new object();

        // The library holds one function pointer for the callback. From the
        // first successful Initial on it points at this one delegate, kept
        // alive in a static field for the life of the process, so the
        // collector never frees a pointer the service may still call; the
        // host's handler is swapped behind it.
        private static readonly NativeApi.LoginResult s_dispatcher = DispatchLoginResult;
        private static volatile LoginResultCallback s_handler;
        private static bool s_dispatcherRegistered; // under s_registrationLock
        private static bool s_exiting;              // under s_registrationLock
        private static int s_exitHookAdded;
#if !NET
        private static volatile bool s_serviceThreadEntered; // for Mono's exit
#endif

        private static NativeApi s_api; // under s_callLock

        // Raised when a login handler (the raw one or a LoginCompleted one)
        // throws: an exception must never unwind into the service's native
        // frames or end the host. Raised on the thread the handler ran on.
        public static event Action<Exception> LoginCallbackFailed;

        // Called under s_callLock.
        private static NativeApi Api()
        {
            if (s_api == null)
                s_api = NativeApi.Load();
            return s_api;
        }

        private static void ReportHandlerFailure(Exception error)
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

        private static void DispatchLoginResult(int result)
        {
            // The service's thread enters the runtime here, and never ends on
            // its own: the service runs on it. It must not hold the host's exit.
#if !NET
            s_serviceThreadEntered = true;
#endif
            Thread current = Thread.CurrentThread;
            if (!current.IsBackground)
                current.IsBackground = true;
            // The raw handler first, then the awaiter and the event: a host
            // that awaits a poll finds its handler has heard the report too.
            PollOut poll = TakeOldestPoll();
            LoginResultCallback handler = s_handler;
            if (handler != null)
            {
                try
                {
                    handler(result);
                }
                catch (Exception error)
                {
                    ReportHandlerFailure(error);
                }
            }
            if (poll != null)
                poll.Complete(result);
            RaiseLoginCompleted(result);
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
#if !NET
            if (s_serviceThreadEntered)
                MonoExit.Finish(OnProcessExit, sender, args);
#endif
        }

        // Starts the service. The first success also hands the library the
        // binding's dispatcher, so that every report from then on is matched
        // to its poll (the library writes its two trace lines then).
        public static bool Initial(string application)
        {
            byte[] text = Utf8Text.Encode(application, "application");
            bool started;
            NativeApi api;
            lock (s_callLock)
            {
                api = Api();
                started = api.Initial(text) != 0;
            }
            if (started)
                RegisterDispatcher(api);
            return started;
        }

        private static void AddExitHook()
        {
            if (Interlocked.Exchange(ref s_exitHookAdded, 1) == 0)
                AppDomain.CurrentDomain.ProcessExit += OnProcessExit;
        }

        // Not under s_callLock: the library's SetLoginCallback waits for a
        // running handler, which may be waiting for that lock.
        private static bool RegisterDispatcher(NativeApi api)
        {
            AddExitHook();
            lock (s_registrationLock)
            {
                if (s_exiting)
                    return false;
                if (s_dispatcherRegistered)
                    return true;
            }
            bool accepted = api.SetLoginCallback(Marshal.GetFunctionPointerForDelegate(s_dispatcher)) != 0;
            lock (s_registrationLock)
            {
                if (accepted && !s_dispatcherRegistered)
                {
                    s_dispatcherRegistered = true;
                    RefuseUnloading();
                }
                return s_dispatcherRegistered;
            }
        }

        // From now on the service's thread holds a pointer into this assembly
        // and calls it for each report until the process ends; no runtime can
        // take the assembly away under it. Unloading its application domain
        // (Mono, .NET Framework) or its collectible AssemblyLoadContext (.NET)
        // throws at once instead of waiting for good or leaving it loaded.
        private static void RefuseUnloading()
        {
#if NET
            System.Runtime.Loader.AssemblyLoadContext context =
                System.Runtime.Loader.AssemblyLoadContext.GetLoadContext(typeof(MemberServiceSdk).Assembly);
            if (context != null && context.IsCollectible)
                context.Unloading += unloading => { throw CannotUnload(); };
#else
            if (!AppDomain.CurrentDomain.IsDefaultAppDomain())
                AppDomain.CurrentDomain.DomainUnload += (sender, args) => { throw CannotUnload(); };
#endif
        }

        private static Exception CannotUnload()
        {
            return new InvalidOperationException(
                "the member service binding cannot be unloaded once Initial has run: the service calls into it until the process ends");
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

        // The member information document as JSON text (ReadMemberInfo gives
        // it parsed).
        public static string GetMemberInfo()
        {
            lock (s_callLock)
                return Utf8Text.Decode(Api().GetMemberInfo());
        }

        // The member information, parsed: see MemberInfo.
        public static MemberInfo ReadMemberInfo()
        {
            return MemberInfo.Parse(GetMemberInfo());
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
            AddExitHook();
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

        // Starts a login poll; its result goes to the handlers (the raw one,
        // LoginCompleted). False when no poll was started.
        public static bool LoginPolling(string loginText)
        {
            byte[] text = Utf8Text.Encode(loginText, "loginText");
            return StartPoll(text, null);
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

#if !NET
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
#endif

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
}
