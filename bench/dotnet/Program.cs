// Prints ROW lines (ROW, host, case, size, best-of-7 nanoseconds per call):
// the binding's call, the floor (the same export by raw P/Invoke, the bytes
// prepared beforehand, the result read with its known length) and the usual
// managed way (RC4 over Encoding.UTF8, then Convert.ToHexString), measured
// side by side in this one process.
//   BindingBench KEY_FILE      (the stand-in's scenario gives a ~1 KiB document)
using System;
using System.Diagnostics;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using Dorv.Kestrin;

internal static unsafe class Program
{
    [DllImport(MemberServiceSdk.LibraryName, CallingConvention = CallingConvention.Cdecl)]
    private static extern byte* EncryptStringRC4(byte* text);

    [DllImport(MemberServiceSdk.LibraryName, CallingConvention = CallingConvention.Cdecl)]
    private static extern byte* GetMemberInfo();

    private const int Rounds = 7;

    // Best of the rounds, in nanoseconds per call; each round runs about 20 ms.
    private static double Best(Action call)
    {
        call();
        var clock = Stopwatch.StartNew();
        int calls = 0;
        while (clock.ElapsedMilliseconds < 20)
        {
            call();
            ++calls;
        }
        double best = double.MaxValue;
        for (int round = 0; round < Rounds; ++round)
        {
            clock.Restart();
            for (int i = 0; i < calls; ++i)
                call();
            best = Math.Min(best, clock.Elapsed.TotalMilliseconds * 1e6 / calls);
        }
        return best;
    }

    private static string Rc4Hex(byte[] key, string text)
    {
        byte[] bytes = Encoding.UTF8.GetBytes(text);
        var state = new byte[256];
        for (int i = 0; i < 256; ++i)
            state[i] = (byte)i;
        for (int i = 0, j = 0; i < 256; ++i)
        {
            j = (j + state[i] + key[i % key.Length]) & 0xFF;
            (state[i], state[j]) = (state[j], state[i]);
        }
        for (int n = 0, i = 0, j = 0; n < bytes.Length; ++n)
        {
            i = (i + 1) & 0xFF;
            j = (j + state[i]) & 0xFF;
            (state[i], state[j]) = (state[j], state[i]);
            bytes[n] ^= state[(state[i] + state[j]) & 0xFF];
        }
        return Convert.ToHexString(bytes);
    }

    private static void Row(string kind, string size, double ns)
    {
        Console.WriteLine("ROW\tdotnet\t" + kind + "\t" + size + "\t" + ns.ToString("0.0", System.Globalization.CultureInfo.InvariantCulture));
    }

    public static int Main(string[] args)
    {
        byte[] key = Encoding.ASCII.GetBytes(File.ReadAllText(args[0]).Trim());
        var texts = new (string Size, string Text)[]
        {
            ("30B", new string('a', 30)), ("1KiB", new string('é', 512)),
            ("64KiB", new string('a', 65536)), ("1MiB", new string('a', 1 << 20)),
        };
        foreach ((string size, string text) in texts)
        {
            string expected = Rc4Hex(key, text);
            if (MemberServiceSdk.EncryptStringRC4(text) != expected)
            {
                Console.Error.WriteLine("the binding's cipher of " + size + " is not the managed one: wrong key?");
                return 1;
            }
            byte[] bytes = Encoding.UTF8.GetBytes(text + "\0");
            int digits = 2 * (bytes.Length - 1);
            GCHandle pinned = GCHandle.Alloc(bytes, GCHandleType.Pinned);
            byte* start = (byte*)pinned.AddrOfPinnedObject();
            double floor = Best(() => GC.KeepAlive(Encoding.Latin1.GetString(EncryptStringRC4(start), digits)));
            double binding = Best(() => GC.KeepAlive(MemberServiceSdk.EncryptStringRC4(text)));
            double usual = Best(() => GC.KeepAlive(Rc4Hex(key, text)));
            pinned.Free();
            Row("binding", size, binding);
            Row("floor", size, floor);
            Row("usual", size, usual);
        }
        if (!MemberServiceSdk.Initial("dotnet-bench"))
            return 1;
        string document = MemberServiceSdk.GetMemberInfo();
        int length = new ReadOnlySpan<byte>(GetMemberInfo(), int.MaxValue).IndexOf((byte)0);
        Console.Error.WriteLine("document: " + length + " bytes");
        double docFloor = Best(() => GC.KeepAlive(Encoding.UTF8.GetString(GetMemberInfo(), length)));
        double docBinding = Best(() => GC.KeepAlive(MemberServiceSdk.GetMemberInfo()));
        GC.KeepAlive(document);
        Row("binding", "doc1KiB", docBinding);
        Row("floor", "doc1KiB", docFloor);
        return 0;
    }
}
