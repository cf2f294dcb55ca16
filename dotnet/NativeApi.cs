// Finding and binding the native library.
//
// On .NET (net8.0 and later) the runtime loads it: a DllImportResolver
// chooses the file (KESTRIN_SDK_LIBRARY, else the runtime's own probing,
// which knows the package's runtimes/<rid>/native/ folder through the host's
// deps.json, else the folders below), and the eleven functions are
// LibraryImport declarations. On .NET Framework and Mono, which have neither
// NativeLibrary nor a resolver, the binding opens the file by path itself
// (dlopen, LoadLibraryExW) and binds the functions by name, so the same
// setting and the same folders work there. Either way the eleven calls are
// the methods of NativeApi, with blittable arguments only: texts as pointers
// to NUL-terminated UTF-8, booleans as bytes.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;

namespace Dorv.Kestrin
{
    internal sealed unsafe partial class NativeApi
    {
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void LoginResult(int result);

        internal string FilePath; // the file loaded

        internal static readonly string[] FunctionNames =
        {
            "Initial", "GetUserMemberID", "IsLogin", "MemberLogout", "GetMachineId", "GetMemberInfo",
            "SetLoginCallback", "LoginPolling", "CheckInternetConnection", "EncryptStringRC4",
            "SetUsingExternalProxyDialog",
        };

        private static bool IsWindows
        {
            get { return Environment.OSVersion.Platform == PlatformID.Win32NT; }
        }

        internal static string FileName
        {
            get { return IsWindows ? MemberServiceSdk.LibraryName + ".dll" : "lib" + MemberServiceSdk.LibraryName + ".so"; }
        }

        // The runtime identifier of the package's native folder.
        private static string RuntimeId
        {
            get { return (IsWindows ? "win" : "linux") + (IntPtr.Size == 8 ? "-x64" : "-x86"); }
        }

        // The versioned name is what a runtime-only install has.
        private static string[] SystemNames
        {
            get { return IsWindows ? new[] { FileName } : new[] { FileName + ".1", FileName }; }
        }

        // This assembly's file; empty in a single-file or ahead-of-time host,
        // whose files lie in the application's folder, searched as well.
#if NET
        [System.Diagnostics.CodeAnalysis.UnconditionalSuppressMessage(
            "SingleFile", "IL3000", Justification = "an empty location is passed over for the application's folder")]
#endif
        private static string OwnLocation()
        {
            return typeof(NativeApi).Assembly.Location;
        }

        // Folders to look in, nearest first: this assembly's folder and the
        // package layout around it (lib/<framework>/ beside runtimes/), then
        // the application's folder and its runtimes/ tree.
        private static IEnumerable<string> CandidatePaths()
        {
            var folders = new List<string>();
            string native = Path.Combine("runtimes", RuntimeId, "native");
            string location = OwnLocation();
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

        private static Exception NamedPathFailed(string named, string reason)
        {
            return new DllNotFoundException("cannot load " + named + " named by " + MemberServiceSdk.LibraryPathVariable +
                                            ": " + reason);
        }

        private static Exception NotFound(List<string> tried)
        {
            return new DllNotFoundException("cannot find " + FileName + "; set " + MemberServiceSdk.LibraryPathVariable +
                                            " to its path. Tried: " + string.Join("; ", tried));
        }

        // The library's handle, chosen in the order above; open(path) returns
        // the handle or null with the reason in its out argument.
        private delegate IntPtr Opener(string path, out string reason);

        private static IntPtr Choose(Opener open, Func<List<string>, IntPtr> runtimeSearch, out string chosen)
        {
            string reason;
            string named = Environment.GetEnvironmentVariable(MemberServiceSdk.LibraryPathVariable);
            if (!string.IsNullOrEmpty(named))
            {
                // A path the host named is used or reported, never passed over.
                IntPtr own = open(named, out reason);
                if (own == IntPtr.Zero)
                    throw NamedPathFailed(named, reason);
                chosen = named;
                return own;
            }
            var tried = new List<string>();
            IntPtr handle = runtimeSearch == null ? IntPtr.Zero : runtimeSearch(tried);
            if (handle != IntPtr.Zero)
            {
                chosen = MemberServiceSdk.LibraryName;
                return handle;
            }
            foreach (string path in CandidatePaths())
            {
                if (!File.Exists(path))
                {
                    tried.Add(path + " (not there)");
                    continue;
                }
                handle = open(path, out reason);
                if (handle != IntPtr.Zero)
                {
                    chosen = path;
                    return handle;
                }
                tried.Add(path + " (" + reason + ")");
            }
            foreach (string name in SystemNames)
            {
                handle = open(name, out reason);
                if (handle != IntPtr.Zero)
                {
                    chosen = name;
                    return handle;
                }
                tried.Add(name + " (" + reason + ")");
            }
            throw NotFound(tried);
        }
    }
}
