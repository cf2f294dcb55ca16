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
// thread may call, the login handler included. The library's callback slot
// holds the binding's one relay from the first successful Initial on; the
// host's raw handler is swapped behind it, in managed code. The raw handler
// runs on the service's thread; LoginPollingAsync's continuations and the
// LoginCompleted event run where the host's code lives (its
// SynchronizationContext, else the thread pool).
using System;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Threading;
#if NET
using System.Buffers;
using System.Runtime.CompilerServices;
#endif

namespace Dorv.Kestrin
{
    /// <summary>Receives one login poll's result on the service's thread.</summary>
    /// <param name="result">The service's result code of the poll; <see cref="MemberServiceSdk.LoginSuccess"/>
    /// when the member is now logged in.</param>
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void LoginResultCallback(int result);

    /// <summary>One login poll's result, for the <see cref="MemberServiceSdk.LoginCompleted"/> event.</summary>
    public sealed class LoginCompletedEventArgs : EventArgs
    {
        /// <summary>Makes the event's arguments for one result.</summary>
        /// <param name="result">The service's result code of the poll.</param>
        public LoginCompletedEventArgs(int result)
        {
            Result = result;
        }

        /// <summary>The service's result code of the poll.</summary>
        public int Result { get; private set; }

        /// <summary>Whether the poll logged the member in (<see cref="Result"/> is
        /// <see cref="MemberServiceSdk.LoginSuccess"/>).</summary>
        public bool Succeeded
        {
            get { return Result == MemberServiceSdk.LoginSuccess; }
        }
    }

    /// <summary>The member account service: start it, log a member in by polling, read who is logged in
    /// and their profile, encrypt a text, log out. Every member may be called from any thread, a login
    /// handler included; the binding serialises the calls into the native library.</summary>
    public static partial class MemberServiceSdk
    {
        /// <summary>The native library's name without prefix or extension:
        /// <c>DorvKestrinMemberServiceSDK.dll</c> on Windows, <c>libDorvKestrinMemberServiceSDK.so</c>
        /// elsewhere.</summary>
        public const string LibraryName = "DorvKestrinMemberServiceSDK";

        /// <summary>The environment variable that names the native library's path; when set, that file is
        /// loaded or its failure reported, never passed over.</summary>
        public const string LibraryPathVariable = "KESTRIN_SDK_LIBRARY";

        /// <summary>The login result of a poll that logged the member in.</summary>
        public const int LoginSuccess = 2;

        /// <summary>The longest text <see cref="EncryptStringRC4"/> takes, in bytes of UTF-8 (a lone surrogate
        /// counts three): 536 870 895, as its result has two digits per byte and the runtime's longest string
        /// is 1 073 741 791 characters.</summary>
        public const int EncryptMaxBytes = 536870895;

        // Every call into the library holds this lock, up to the copy of its
        // text result: the library has one converter and one buffer per text
        // function for the whole process. Monitor locks are reentrant, so a
        // handler called on a thread that holds it can still call in.
        private static readonly object s_callLock = new object();

        // Serialises installing the relay (one SetLoginCallback of the
        // library per process, which writes its two trace lines).
        private static readonly object s_installLock = new object();

        // The host's raw handler and the bookkeeping of the relay's calls.
        // Held for the bookkeeping only, never across a handler.
        private static readonly object s_dispatchLock = new object();
        private static LoginResultCallback s_handler; // under s_dispatchLock
        private static long s_generation;             // under s_dispatchLock; bumped by every replacement
        private static int s_currentCalls;            // under s_dispatchLock; relay calls of the stored handler
        private static int s_earlierCalls;            // under s_dispatchLock; relay calls of replaced handlers
        private static bool s_relayInstalled;         // under s_dispatchLock
        private static bool s_exiting;                // under s_dispatchLock
        private static int s_exitHookAdded;

        // How deep this thread is inside relay calls, and the generation of
        // the handler that its innermost call may still replace.
        [ThreadStatic] private static int t_relayDepth;
        [ThreadStatic] private static long t_relayGeneration;
#if !NET
        // The relay as a function pointer: a delegate kept alive in a static
        // field for the life of the process, so the collector never frees a
        // pointer the service may still call.
        private static readonly NativeApi.LoginResult s_relay = RelayLoginResult;
#endif

        private static NativeApi s_api; // under s_callLock

        /// <summary>Raised when a login handler (the raw one or a <see cref="LoginCompleted"/> one) throws:
        /// an exception never unwinds into the service's native frames or ends the host. Raised on the
        /// thread the handler ran on; what this event's own handlers throw is dropped.</summary>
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

#if NET
        [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
        private static void RelayFromLibrary(int result)
        {
            RelayLoginResult(result);
        }

        private static unsafe IntPtr RelayPointer
        {
            get { return (IntPtr)(delegate* unmanaged[Cdecl]<int, void>)&RelayFromLibrary; }
        }
#else
        private static IntPtr RelayPointer
        {
            get { return Marshal.GetFunctionPointerForDelegate(s_relay); }
        }
#endif

        // The library calls this for each report, on the service's thread.
        // A report is delivered whole, in order (the raw handler, then the
        // poll's task, then LoginCompleted), or, once the exit step has
        // begun, not at all.
        private static void RelayLoginResult(int result)
        {
            // The service's thread enters the runtime here, and never ends on
            // its own: the service runs on it. It must not hold the host's exit.
            Thread current = Thread.CurrentThread;
            if (!current.IsBackground)
                current.IsBackground = true;
            LoginResultCallback handler;
            long generation;
            PollOut poll;
            lock (s_dispatchLock)
            {
                if (s_exiting)
                    return;
                handler = s_handler;
                generation = s_generation;
                ++s_currentCalls;
                poll = TakeOldestPoll();
            }
            long outer = t_relayGeneration;
            ++t_relayDepth;
            t_relayGeneration = generation;
            try
            {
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
            finally
            {
                --t_relayDepth;
                t_relayGeneration = outer;
                lock (s_dispatchLock)
                {
                    if (generation == s_generation)
                        --s_currentCalls;
                    else
                        --s_earlierCalls;
                    Monitor.PulseAll(s_dispatchLock);
                }
            }
        }

        // The exit step. From here on no report reaches .NET. A report the
        // relay has begun is let end first, so that it is delivered whole,
        // except where it cannot end: its handler called Environment.Exit.
        // On Mono the exit step then runs on the handler's own thread, which
        // is not waited for; .NET runs it on another thread while the
        // handler's thread waits inside Environment.Exit, so the wait is
        // bounded. Then the call into the library under way on another
        // thread, if any, is let end and no later one starts: the process
        // must not tear the library down under a call. The relay stays in the
        // library's slot and refuses reports from now on (replacing it would
        // write the trace lines again).
        private static void OnProcessExit(object sender, EventArgs args)
        {
            lock (s_dispatchLock)
            {
                s_exiting = true;
                int start = Environment.TickCount;
                while (s_currentCalls + s_earlierCalls > t_relayDepth)
                {
                    int left = ExitRelayWaitMilliseconds - unchecked(Environment.TickCount - start);
                    if (left <= 0)
                        break;
                    Monitor.Wait(s_dispatchLock, left);
                }
            }
            // Held for good; this thread's later ProcessExit handlers may
            // still call in. Bounded: a call blocked for long (a start-up
            // under way) must not hold the exit.
            Monitor.TryEnter(s_callLock, ExitCallWaitMilliseconds);
#if !NET
            bool relayInstalled;
            lock (s_dispatchLock)
                relayInstalled = s_relayInstalled;
            if (relayInstalled)
                MonoExit.Finish(OnProcessExit, sender, args);
#endif
        }

        private const int ExitRelayWaitMilliseconds = 1000, ExitCallWaitMilliseconds = 2000;

        /// <summary>Starts the member service and waits until it is ready, at most 30 seconds. Call it once
        /// before the functions that need the service; a later call after a successful one returns true and
        /// starts nothing. The first success also installs the binding's login relay in the library, which
        /// writes the two trace lines <c>GetLoginCallback</c> and <c>SetLoginResultCallback</c> to standard
        /// output, once per process.</summary>
        /// <param name="application">The application's name handed to the service; no NUL inside.</param>
        /// <returns>True when the service is ready; false when start-up failed or is not over within 30
        /// seconds.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="application"/> is null.</exception>
        /// <exception cref="ArgumentException"><paramref name="application"/> holds a NUL character, or has more than
        /// 715 827 863 characters (<see cref="ArgumentOutOfRangeException"/>).</exception>
        /// <exception cref="DllNotFoundException">The native library cannot be found or loaded.</exception>
        public static bool Initial(string application)
        {
            Utf8Text.CheckArgument(application, "application");
            bool started;
            NativeApi api;
            unsafe
            {
                using (var text = new Utf8Argument(application))
                {
                    fixed (byte* bytes = text.Bytes)
                    {
                        lock (s_callLock)
                        {
                            api = Api();
                            started = api.Initial(bytes) != 0;
                        }
                    }
                }
            }
            if (started)
                InstallRelay(api);
            return started;
        }

        /// <summary><see cref="Initial"/> on a thread of its own, for a UI thread that must not wait: the
        /// task completes with <see cref="Initial"/>'s result, within the same 30 seconds. An <c>await</c>
        /// continues on the caller's <see cref="SynchronizationContext"/> when it has one (a WinForms or WPF
        /// UI thread), else on the thread pool.</summary>
        /// <remarks>Every call into the library waits for a start-up under way (the binding serialises
        /// them), so a window enables what calls in once the task has completed. Waiting for the task on
        /// the UI thread (<c>.Result</c>, <c>.Wait()</c>) does not deadlock, it blocks that thread as
        /// <see cref="Initial"/> would.</remarks>
        /// <param name="application">The application's name handed to the service; no NUL inside.</param>
        /// <returns>True when the service is ready; false when start-up failed or is not over within 30
        /// seconds. The task faults with <see cref="DllNotFoundException"/> when the native library cannot
        /// be found or loaded.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="application"/> is null.</exception>
        /// <exception cref="ArgumentException"><paramref name="application"/> holds a NUL character.</exception>
        public static System.Threading.Tasks.Task<bool> InitialAsync(string application)
        {
            // Checked here, so that a bad name throws at the call, not in the task.
            Utf8Text.CheckArgument(application, "application");
            // A dedicated thread rather than a pool thread: the start-up may
            // block for its whole bound. The continuations of the task run
            // where its awaiter asks (the task's own, not this thread's).
            return System.Threading.Tasks.Task.Factory.StartNew(
                () => Initial(application), CancellationToken.None,
                System.Threading.Tasks.TaskCreationOptions.LongRunning |
                    System.Threading.Tasks.TaskCreationOptions.RunContinuationsAsynchronously,
                System.Threading.Tasks.TaskScheduler.Default);
        }

        private static void AddExitHook()
        {
            if (Interlocked.Exchange(ref s_exitHookAdded, 1) == 0)
                AppDomain.CurrentDomain.ProcessExit += OnProcessExit;
        }

        // The library's one SetLoginCallback of the process. Not under
        // s_callLock, which a host's handler may be waiting for; the slot is
        // empty before, so the library has no call of it to wait for.
        private static void InstallRelay(NativeApi api)
        {
            AddExitHook();
            lock (s_installLock)
            {
                lock (s_dispatchLock)
                {
                    if (s_relayInstalled || s_exiting)
                        return;
                }
                if (api.SetLoginCallback(RelayPointer) == 0)
                    return;
                lock (s_dispatchLock)
                    s_relayInstalled = true;
                RefuseUnloading();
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

        /// <summary>The logged-in member's identifier. Needs <see cref="Initial"/>.</summary>
        /// <returns>The identifier; <c>""</c> on failure (before <see cref="Initial"/> included).</returns>
        public static string GetUserMemberID()
        {
            unsafe
            {
                lock (s_callLock)
                    return Utf8Text.FromNative(Api().GetUserMemberID());
            }
        }

        /// <summary>The service's answer whether a member is logged in. Needs <see cref="Initial"/>.</summary>
        /// <returns>The answer; false on failure.</returns>
        public static bool IsLogin()
        {
            lock (s_callLock)
                return Api().IsLogin() != 0;
        }

        /// <summary>Logs the member out. Does not need <see cref="Initial"/>.</summary>
        /// <returns>The service's answer; false on failure.</returns>
        public static bool MemberLogout()
        {
            lock (s_callLock)
                return Api().MemberLogout() != 0;
        }

        /// <summary>The machine identifier. Needs <see cref="Initial"/>.</summary>
        /// <returns>The identifier; <c>""</c> on failure.</returns>
        public static string GetMachineId()
        {
            unsafe
            {
                lock (s_callLock)
                    return Utf8Text.FromNative(Api().GetMachineId());
            }
        }

        /// <summary>The member information document as JSON text (<see cref="ReadMemberInfo"/> gives it
        /// parsed): <c>"Status"</c> with one of the status words and, on <c>Success</c>, <c>"MemberInfo"</c>
        /// with the profile. Needs <see cref="Initial"/>.</summary>
        /// <returns>The document; the <c>GeneralError</c> document on failure.</returns>
        public static string GetMemberInfo()
        {
            unsafe
            {
                lock (s_callLock)
                    return Utf8Text.FromNative(Api().GetMemberInfo());
            }
        }

        /// <summary>The member information, parsed: see <see cref="MemberInfo"/>.</summary>
        /// <returns>The parsed document; never null.</returns>
        public static MemberInfo ReadMemberInfo()
        {
            return MemberInfo.Parse(GetMemberInfo());
        }

        /// <summary>Has <paramref name="handler"/> called with each login poll's result, on the service's
        /// thread, before the poll's task and <see cref="LoginCompleted"/>; null: no raw handler. Writes
        /// nothing: the library's trace lines come once, from <see cref="Initial"/>.</summary>
        /// <remarks>Once it has returned on a thread other than the service's, the handler it replaced is
        /// not running and is never called again. Called from inside a handler it returns at once; when
        /// another thread has replaced that handler since its call began, the later call stands and this
        /// one changes nothing.</remarks>
        /// <param name="handler">The handler, or null.</param>
        /// <returns>True; false before a successful <see cref="Initial"/> or while the process exits (then
        /// the previous handler stays).</returns>
        public static bool SetLoginCallback(LoginResultCallback handler)
        {
            lock (s_callLock)
                Api();
            lock (s_dispatchLock)
            {
                if (!s_relayInstalled || s_exiting)
                    return false;
                bool inside = t_relayDepth > 0;
                if (inside && t_relayGeneration != s_generation)
                    return true;
                s_handler = handler;
                s_earlierCalls += s_currentCalls;
                s_currentCalls = 0;
                ++s_generation;
                if (inside)
                {
                    // This handler's own replacement: it may replace it again.
                    t_relayGeneration = s_generation;
                    return true;
                }
                while (s_earlierCalls > 0)
                    Monitor.Wait(s_dispatchLock);
            }
            return true;
        }

        /// <summary>Starts a login poll; its result goes to the handlers (the raw one,
        /// <see cref="LoginCompleted"/>). Needs <see cref="Initial"/>.</summary>
        /// <param name="loginText">The login text handed to the service; no NUL inside.</param>
        /// <returns>True when a poll was started; false when none was.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="loginText"/> is null.</exception>
        /// <exception cref="ArgumentException"><paramref name="loginText"/> holds a NUL character, or has more than
        /// 715 827 863 characters (<see cref="ArgumentOutOfRangeException"/>).</exception>
        public static bool LoginPolling(string loginText)
        {
            Utf8Text.CheckArgument(loginText, "loginText");
            return StartPoll(loginText, null);
        }

        /// <summary>Probes the internet connection through the service; blocks while the probe runs. Does
        /// not need <see cref="Initial"/>.</summary>
        /// <returns>The service's answer; false on failure.</returns>
        public static bool CheckInternetConnection()
        {
            lock (s_callLock)
                return Api().CheckInternetConnection() != 0;
        }

        /// <summary>RC4 of the text's UTF-8 bytes under the key the native library was built with, as
        /// uppercase hexadecimal, two characters per byte. This obfuscates, it does not protect. Does not
        /// need <see cref="Initial"/>.</summary>
        /// <param name="text">The text, at most <see cref="EncryptMaxBytes"/> bytes as UTF-8; no NUL inside.</param>
        /// <returns>The hexadecimal text; <c>""</c> for an empty text or on failure.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="text"/> is null.</exception>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="text"/> is longer than
        /// <see cref="EncryptMaxBytes"/> bytes as UTF-8; refused before any work.</exception>
        /// <exception cref="ArgumentException"><paramref name="text"/> holds a NUL character.</exception>
        public static string EncryptStringRC4(string text)
        {
            Utf8Text.CheckArgument(text, "text");
            Utf8Text.CheckEncryptLength(text, "text");
            unsafe
            {
#if NET
                // Short texts, most calls, on the stack.
                if (text.Length <= Utf8Text.StackUnits)
                {
                    byte* small = stackalloc byte[Utf8Text.EncodedBound(Utf8Text.StackUnits)];
                    bool canonical;
                    int count = Utf8Text.Encode(text.AsSpan(), new Span<byte>(small, Utf8Text.EncodedBound(text.Length)),
                                                out canonical);
                    return Encrypt(small, count, canonical);
                }
#endif
                using (var bytes = new Utf8Argument(text))
                {
                    fixed (byte* start = bytes.Bytes)
                        return Encrypt(start, bytes.Count, bytes.Canonical);
                }
            }
        }

        private static unsafe string Encrypt(byte* text, int count, bool canonical)
        {
            lock (s_callLock)
            {
                byte* result = Api().EncryptStringRC4(text);
                // Standard UTF-8 is encrypted byte for byte: the result's
                // length is known.
                return canonical ? Utf8Text.FromNativeHex(result, 2 * count) : Utf8Text.FromNative(result);
            }
        }

        /// <summary>Sets whether the network layer uses an external proxy dialog. Does not need
        /// <see cref="Initial"/>.</summary>
        /// <param name="enabled">Whether to use the external dialog.</param>
        /// <returns>True.</returns>
        public static bool SetUsingExternalProxyDialog(bool enabled)
        {
            lock (s_callLock)
                return Api().SetUsingExternalProxyDialog((byte)(enabled ? 1 : 0)) != 0;
        }
    }

#if !NET
    // Mono's shutdown waits without end for every thread that has entered the
    // runtime to reach a safe point, background ones included, and the
    // service's thread stays in its event loop for good; a thread that first
    // enters while that shutdown tears the runtime down crashes it. Once the
    // relay is in the library's slot, the service's thread may enter at any
    // moment, so the exit hook ends the process the native way: the
    // ProcessExit handlers after the binding's own run first, then the C
    // runtime's exit with the host's exit code, which also runs the library's
    // exit handlers. The runtime stays whole meanwhile, and the relay refuses
    // what the service's thread still reports. Other runtimes let such
    // threads be and need none of this.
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
}
