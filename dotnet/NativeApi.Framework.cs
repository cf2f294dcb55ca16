// .NET Framework and Mono: the library opened by path, its functions bound by name.
#if !NET
using System;
using System.Runtime.InteropServices;

namespace Dorv.Kestrin
{
    internal sealed partial class NativeApi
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
#endif
