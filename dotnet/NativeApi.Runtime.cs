// .NET: the runtime loads the library through this assembly's DllImport
// resolver, and the functions are DllImport declarations.
#if NET
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.InteropServices;

namespace Dorv.Kestrin
{
    internal sealed partial class NativeApi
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
            return new NativeApi
            {
                FilePath = chosen,
                Initial = Native.Initial,
                GetUserMemberID = Native.GetUserMemberID,
                IsLogin = Native.IsLogin,
                MemberLogout = Native.MemberLogout,
                GetMachineId = Native.GetMachineId,
                GetMemberInfo = Native.GetMemberInfo,
                SetLoginCallback = Native.SetLoginCallback,
                LoginPolling = Native.LoginPolling,
                CheckInternetConnection = Native.CheckInternetConnection,
                EncryptStringRC4 = Native.EncryptStringRC4,
                SetUsingExternalProxyDialog = Native.SetUsingExternalProxyDialog,
            };
        }

        private static IntPtr Resolve(string name, Assembly assembly, DllImportSearchPath? searchPath)
        {
            return name == MemberServiceSdk.LibraryName ? s_handle : IntPtr.Zero;
        }

        private static class Native
        {
            private const string Library = MemberServiceSdk.LibraryName;
            private const CallingConvention Cdecl = CallingConvention.Cdecl;

            [DllImport(Library, CallingConvention = Cdecl)]
            internal static extern byte Initial(byte[] application);

            [DllImport(Library, CallingConvention = Cdecl)]
            internal static extern IntPtr GetUserMemberID();

            [DllImport(Library, CallingConvention = Cdecl)]
            internal static extern byte IsLogin();

            [DllImport(Library, CallingConvention = Cdecl)]
            internal static extern byte MemberLogout();

            [DllImport(Library, CallingConvention = Cdecl)]
            internal static extern IntPtr GetMachineId();

            [DllImport(Library, CallingConvention = Cdecl)]
            internal static extern IntPtr GetMemberInfo();

            [DllImport(Library, CallingConvention = Cdecl)]
            internal static extern byte SetLoginCallback(IntPtr callback);

            [DllImport(Library, CallingConvention = Cdecl)]
            internal static extern byte LoginPolling(byte[] loginText);

            [DllImport(Library, CallingConvention = Cdecl)]
            internal static extern byte CheckInternetConnection();

            [DllImport(Library, CallingConvention = Cdecl)]
            internal static extern IntPtr EncryptStringRC4(byte[] text);

            [DllImport(Library, CallingConvention = Cdecl)]
            internal static extern byte SetUsingExternalProxyDialog(byte enabled);
        }
    }
}
#endif
