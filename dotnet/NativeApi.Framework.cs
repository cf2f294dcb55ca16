// .NET Framework and Mono: the library opened by path, its functions bound by name.
#if !NET
using System;
using System.Runtime.InteropServices;

namespace Dorv.Kestrin
{
    internal sealed unsafe partial class NativeApi
    {
        private static IntPtr Open(string path, out string reason)
        {
            // The library's own folder is searched for what it needs (the
            // service libraries): by RUNPATH elsewhere, by this flag on Windows.
            const int LoadWithAlteredSearchPath = 0x8;
            const int RtldNow = 2;
            IntPtr handle = IsWindows ? Windows.LoadLibraryEx(path, IntPtr.Zero, LoadWithAlteredSearchPath)
                                      : Unix.dlopen(path, RtldNow);
            reason = handle != IntPtr.Zero ? null : SystemError();
            return handle;
        }

        private static string SystemError()
        {
            if (IsWindows)
                return "error " + Marshal.GetLastWin32Error();
            IntPtr text = Unix.dlerror();
            return text == IntPtr.Zero ? "unknown error" : Marshal.PtrToStringAnsi(text);
        }

        internal static NativeApi Load()
        {
            // Bound now, so that binding it later cannot clear the error it should report.
            if (!IsWindows)
                Unix.dlerror();
            string chosen;
            IntPtr handle = Choose(Open, null, out chosen);
            var api = new NativeApi { FilePath = chosen };
            api.m_initial = Bind<TextToBool>(handle, "Initial", chosen);
            api.m_getUserMemberID = Bind<NoneToText>(handle, "GetUserMemberID", chosen);
            api.m_isLogin = Bind<NoneToBool>(handle, "IsLogin", chosen);
            api.m_memberLogout = Bind<NoneToBool>(handle, "MemberLogout", chosen);
            api.m_getMachineId = Bind<NoneToText>(handle, "GetMachineId", chosen);
            api.m_getMemberInfo = Bind<NoneToText>(handle, "GetMemberInfo", chosen);
            api.m_setLoginCallback = Bind<PointerToBool>(handle, "SetLoginCallback", chosen);
            api.m_loginPolling = Bind<TextToBool>(handle, "LoginPolling", chosen);
            api.m_checkInternetConnection = Bind<NoneToBool>(handle, "CheckInternetConnection", chosen);
            api.m_encryptStringRC4 = Bind<TextToText>(handle, "EncryptStringRC4", chosen);
            api.m_setUsingExternalProxyDialog = Bind<BoolToBool>(handle, "SetUsingExternalProxyDialog", chosen);
            return api;
        }

        // The functions' shapes, each the delegate that calls the function found by name.
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        private delegate byte TextToBool(IntPtr text);

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        private delegate IntPtr TextToText(IntPtr text);

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        private delegate IntPtr NoneToText();

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        private delegate byte NoneToBool();

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        private delegate byte PointerToBool(IntPtr callback);

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        private delegate byte BoolToBool(byte enabled);

        private TextToBool m_initial;
        private NoneToText m_getUserMemberID;
        private NoneToBool m_isLogin;
        private NoneToBool m_memberLogout;
        private NoneToText m_getMachineId;
        private NoneToText m_getMemberInfo;
        private PointerToBool m_setLoginCallback;
        private TextToBool m_loginPolling;
        private NoneToBool m_checkInternetConnection;
        private TextToText m_encryptStringRC4;
        private BoolToBool m_setUsingExternalProxyDialog;

        internal byte Initial(byte* application) { return m_initial((IntPtr)application); }
        internal byte* GetUserMemberID() { return (byte*)m_getUserMemberID(); }
        internal byte IsLogin() { return m_isLogin(); }
        internal byte MemberLogout() { return m_memberLogout(); }
        internal byte* GetMachineId() { return (byte*)m_getMachineId(); }
        internal byte* GetMemberInfo() { return (byte*)m_getMemberInfo(); }
        internal byte SetLoginCallback(IntPtr callback) { return m_setLoginCallback(callback); }
        internal byte LoginPolling(byte* loginText) { return m_loginPolling((IntPtr)loginText); }
        internal byte CheckInternetConnection() { return m_checkInternetConnection(); }
        internal byte* EncryptStringRC4(byte* text) { return (byte*)m_encryptStringRC4((IntPtr)text); }
        internal byte SetUsingExternalProxyDialog(byte enabled) { return m_setUsingExternalProxyDialog(enabled); }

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
#endif
