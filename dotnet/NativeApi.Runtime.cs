// .NET: the runtime loads the library through this assembly's DllImport
// resolver, and the functions are LibraryImport declarations with blittable
// arguments, so the generated stubs marshal nothing.
#if NET
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace Dorv.Kestrin
{
    internal sealed unsafe partial class NativeApi
    {
        private static IntPtr s_handle; // set once, before the resolver is installed

        private static IntPtr Open(string path, out string reason)
        {
            // A full path is loaded with its own folder searched for what it
            // needs (the service libraries), by the runtime on Windows too.
            try
            {
                reason = null;
                return NativeLibrary.Load(path);
            }
            catch (DllNotFoundException error)
            {
                reason = error.Message;
                return IntPtr.Zero;
            }
            catch (BadImageFormatException error)
            {
                reason = error.Message;
                return IntPtr.Zero;
            }
        }

        // The runtime's own probing: the host's deps.json (a package's
        // runtimes/<rid>/native/ files), its native search folders, the
        // application's folder.
        private static IntPtr RuntimeSearch(List<string> tried)
        {
            IntPtr handle;
            Assembly own = typeof(NativeApi).Assembly;
            if (NativeLibrary.TryLoad(MemberServiceSdk.LibraryName, own, DllImportSearchPath.AssemblyDirectory, out handle))
                return handle;
            tried.Add(MemberServiceSdk.LibraryName + " (the runtime's probing of the application and its packages)");
            return IntPtr.Zero;
        }

        internal static NativeApi Load()
        {
            string chosen;
            IntPtr handle = Choose(Open, RuntimeSearch, out chosen);
            foreach (string name in FunctionNames)
            {
                IntPtr function;
                if (!NativeLibrary.TryGetExport(handle, name, out function))
                    throw new EntryPointNotFoundException(chosen + " has no function " + name);
            }
            if (s_handle == IntPtr.Zero)
            {
                s_handle = handle;
                NativeLibrary.SetDllImportResolver(typeof(NativeApi).Assembly, Resolve);
            }
            return new NativeApi { FilePath = chosen };
        }

        internal byte Initial(byte* application) { return Native.Initial(application); }
        internal byte* GetUserMemberID() { return Native.GetUserMemberID(); }
        internal byte IsLogin() { return Native.IsLogin(); }
        internal byte MemberLogout() { return Native.MemberLogout(); }
        internal byte* GetMachineId() { return Native.GetMachineId(); }
        internal byte* GetMemberInfo() { return Native.GetMemberInfo(); }
        internal byte SetLoginCallback(IntPtr callback) { return Native.SetLoginCallback(callback); }
        internal byte LoginPolling(byte* loginText) { return Native.LoginPolling(loginText); }
        internal byte CheckInternetConnection() { return Native.CheckInternetConnection(); }
        internal byte* EncryptStringRC4(byte* text) { return Native.EncryptStringRC4(text); }
        internal byte SetUsingExternalProxyDialog(byte enabled) { return Native.SetUsingExternalProxyDialog(enabled); }

        private static IntPtr Resolve(string name, Assembly assembly, DllImportSearchPath? searchPath)
        {
            return name == MemberServiceSdk.LibraryName ? s_handle : IntPtr.Zero;
        }

        private static partial class Native
        {
            private const string Library = MemberServiceSdk.LibraryName;

            [LibraryImport(Library)]
            [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
            internal static partial byte Initial(byte* application);

            [LibraryImport(Library)]
            [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
            internal static partial byte* GetUserMemberID();

            [LibraryImport(Library)]
            [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
            internal static partial byte IsLogin();

            [LibraryImport(Library)]
            [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
            internal static partial byte MemberLogout();

            [LibraryImport(Library)]
            [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
            internal static partial byte* GetMachineId();

            [LibraryImport(Library)]
            [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
            internal static partial byte* GetMemberInfo();

            [LibraryImport(Library)]
            [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
            internal static partial byte SetLoginCallback(IntPtr callback);

            [LibraryImport(Library)]
            [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
            internal static partial byte LoginPolling(byte* loginText);

            [LibraryImport(Library)]
            [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
            internal static partial byte CheckInternetConnection();

            [LibraryImport(Library)]
            [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
            internal static partial byte* EncryptStringRC4(byte* text);

            [LibraryImport(Library)]
            [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
            internal static partial byte SetUsingExternalProxyDialog(byte enabled);
        }
    }
}
#endif
