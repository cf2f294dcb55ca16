// The UTF-8 of the C interface. A lone surrogate is written as its own
// three-byte form (ED A0 80 to ED BF BF), which the library decodes to that
// one unit, and read back the same way, so it crosses in both directions; a
// surrogate pair is one four-byte character. A NUL would end the text early
// there and is refused.
//
// Well-formed text goes through the runtime's own transcoder, which is
// vectorised; it stops at the first sequence it does not take (a lone
// surrogate going out; a surrogate's three-byte form or a byte that is not
// UTF-8 coming in), and the careful step below handles that one sequence
// before the transcoder goes on. The careful forms of both directions are
// kept whole as well: they are the reference the fast forms are tested
// against.
using System;
using System.Runtime.CompilerServices;
using System.Text;
#if NET
using System.Buffers;
using System.Runtime.InteropServices;
using System.Runtime.Intrinsics;
using System.Text.Unicode;
#endif

// The binding's tests (the xunit project, the Windows case host, the Mono
// program) compare the fast text paths with the careful ones.
[assembly: InternalsVisibleTo("Dorv.Kestrin.MemberServiceSdk.Tests")]
[assembly: InternalsVisibleTo("CaseHost")]
[assembly: InternalsVisibleTo("BindingTests")]
#if NET
// The stack buffers of the text crossing are written before they are read.
[module: SkipLocalsInit]
#endif

namespace Dorv.Kestrin
{
    internal static unsafe partial class Utf8Text
    {
        // Bytes that any text of `length` units can need, its NUL included.
        internal static int EncodedBound(int length)
        {
            return checked(length * 3 + 1);
        }

        // The longest text argument, in UTF-16 units: its bound of three
        // bytes a unit, and the NUL, must fit in one array.
        internal const int ArgumentMaxUnits = (0x7FFFFFC7 - 1) / 3;

        internal static void CheckArgument(string text, string name)
        {
            if (text == null)
                throw new ArgumentNullException(name);
            if (text.Length > ArgumentMaxUnits)
                throw new ArgumentOutOfRangeException(
                    name, "the text has " + text.Length + " characters; a text argument has at most " + ArgumentMaxUnits);
#if NET
            if (text.AsSpan().IndexOf('\0') >= 0)
#else
            if (text.IndexOf('\0') >= 0)
#endif
                throw new ArgumentException("the text holds a NUL character", name);
        }

        // Refuses a cipher text longer than MemberServiceSdk.EncryptMaxBytes
        // before anything is encoded. A UTF-16 unit is one to three bytes (a
        // pair of units four, a lone surrogate its three-byte form, as the
        // runtime's count of U+FFFD), so only a text between the two bounds is
        // measured.
        internal static void CheckEncryptLength(string text, string name)
        {
            const int longest = MemberServiceSdk.EncryptMaxBytes;
            if ((long)text.Length * 3 <= longest)
                return;
            bool measured = text.Length <= longest;
            int bytes = measured ? Encoding.UTF8.GetByteCount(text) : text.Length;
            if (bytes > longest)
                throw new ArgumentOutOfRangeException(
                    name, "the text is " + (measured ? "" : "at least ") + bytes + " bytes of UTF-8; EncryptStringRC4 " +
                          "takes at most " + longest + ", as its result, two digits per byte, must fit in one string");
        }

        // Writes the three-byte form of one UTF-16 unit; returns 3.
        private static int WriteUnit3(int unit, byte* to)
        {
            to[0] = (byte)(0xE0 | (unit >> 12));
            to[1] = (byte)(0x80 | ((unit >> 6) & 0x3F));
            to[2] = (byte)(0x80 | (unit & 0x3F));
            return 3;
        }

        // One unit at `i` (and its partner when it opens a pair), encoded at
        // `to`; returns the bytes written and moves `i` past what it read.
        private static int EncodeOne(char* text, int length, ref int i, byte* to)
        {
            int unit = text[i];
            if (unit < 0x80)
            {
                to[0] = (byte)unit;
                ++i;
                return 1;
            }
            if (unit < 0x800)
            {
                to[0] = (byte)(0xC0 | (unit >> 6));
                to[1] = (byte)(0x80 | (unit & 0x3F));
                ++i;
                return 2;
            }
            if (char.IsHighSurrogate((char)unit) && i + 1 < length && char.IsLowSurrogate(text[i + 1]))
            {
                int value = char.ConvertToUtf32((char)unit, text[i + 1]);
                to[0] = (byte)(0xF0 | (value >> 18));
                to[1] = (byte)(0x80 | ((value >> 12) & 0x3F));
                to[2] = (byte)(0x80 | ((value >> 6) & 0x3F));
                to[3] = (byte)(0x80 | (value & 0x3F));
                i += 2;
                return 4;
            }
            ++i;
            return WriteUnit3(unit, to);
        }

        // The careful encoder: unit by unit. Writes the bytes and a NUL into
        // `to` (EncodedBound(length) bytes) and returns the bytes before the NUL.
        internal static int EncodeCareful(char* text, int length, byte* to)
        {
            int written = 0;
            for (int i = 0; i < length;)
                written += EncodeOne(text, length, ref i, to + written);
            to[written] = 0;
            return written;
        }

        // One sequence at `i` read unit by unit into `to`; returns the units
        // written (1 or 2) and moves `i` past what it read. A byte that starts
        // no sequence the library writes gives U+FFFD and is passed over alone.
        private static int DecodeOne(byte* bytes, int length, ref int i, char* to)
        {
            int first = bytes[i];
            int extra = first < 0x80                  ? 0
                        : first >= 0xC2 && first < 0xE0 ? 1
                        : first >= 0xE0 && first < 0xF0 ? 2
                        : first >= 0xF0 && first < 0xF5 ? 3
                                                        : -1;
            bool valid = extra >= 0 && i + extra < length;
            int value = extra <= 0 ? first : first & (0x3F >> extra);
            for (int k = 1; valid && k <= extra; ++k)
            {
                int next = bytes[i + k];
                valid = (next & 0xC0) == 0x80;
                value = (value << 6) | (next & 0x3F);
            }
            int shortest = extra == 1 ? 0x80 : extra == 2 ? 0x800 : extra == 3 ? 0x10000 : 0;
            if (!valid || value < shortest || value > 0x10FFFF)
            {
                to[0] = '\uFFFD';
                ++i;
                return 1;
            }
            i += extra + 1;
            if (value < 0x10000)
            {
                to[0] = (char)value; // a lone surrogate included
                return 1;
            }
            value -= 0x10000;
            to[0] = (char)(0xD800 + (value >> 10));
            to[1] = (char)(0xDC00 + (value & 0x3FF));
            return 2;
        }

        // The careful decoder: sequence by sequence, into `to` (at least
        // `length` units, which is always enough); returns the units written.
        internal static int DecodeCareful(byte* bytes, int length, char* to)
        {
            int written = 0;
            for (int i = 0; i < length;)
                written += DecodeOne(bytes, length, ref i, to + written);
            return written;
        }

        // The fast or the careful form of either direction, on arrays: for the
        // tests that compare them.
        internal static byte[] EncodeBytes(string text, bool careful)
        {
            var to = new byte[EncodedBound(text.Length)];
            int count;
            bool canonical;
            if (careful)
            {
                fixed (char* units = text)
                fixed (byte* bytes = to)
                    count = EncodeCareful(units, text.Length, bytes);
            }
            else
            {
#if NET
                count = Encode(text.AsSpan(), to, out canonical);
#else
                count = Encode(text, to, out canonical);
#endif
            }
            var exact = new byte[count];
            Array.Copy(to, exact, count);
            return exact;
        }

        internal static string DecodeBytes(byte[] bytes, bool careful)
        {
            fixed (byte* start = bytes)
            {
                if (!careful)
#if NET
                    return FromNative(new ReadOnlySpan<byte>(start, bytes.Length));
#else
                    return FromNative(start, bytes.Length);
#endif
                var units = new char[Math.Max(bytes.Length, 1)];
                fixed (char* to = units)
                    return new string(to, 0, DecodeCareful(start, bytes.Length, to));
            }
        }

#if NET
        // Texts of up to this many units are encoded on the stack.
        internal const int StackUnits = 1024;

        // The fast encoder, with the same bytes as EncodeCareful. `to` holds
        // EncodedBound(text.Length) bytes. `canonical` tells whether the bytes
        // are standard UTF-8 (no lone surrogate), which any UTF-8 reader, the
        // library's cipher included, takes byte for byte.
        internal static int Encode(ReadOnlySpan<char> text, Span<byte> to, out bool canonical)
        {
            canonical = true;
            // ASCII, most texts, is narrowed in one step; the rest goes on
            // from the first unit that is not.
            int ascii;
            if (System.Text.Ascii.FromUtf16(text, to, out ascii) == OperationStatus.Done)
            {
                to[ascii] = 0;
                return ascii;
            }
            int read = ascii, written = ascii;
            while (true)
            {
                // The runtime's transcoder takes two-byte characters one at
                // a time; a run of them that opens the text (or follows a lone
                // surrogate) goes eight at a time here.
                if (text.Length - read >= 8 && (uint)(text[read] - 0x80) < 0x780u)
                {
                    int run = EncodeTwoByteBlocks(text.Slice(read), to.Slice(written));
                    read += run;
                    written += 2 * run;
                }
                int units, bytes;
                OperationStatus status = Utf8.FromUtf16(text.Slice(read), to.Slice(written), out units, out bytes,
                                                        replaceInvalidSequences: false, isFinalBlock: true);
                read += units;
                written += bytes;
                if (status == OperationStatus.Done)
                    break;
                // InvalidData: a lone surrogate, the only unit the transcoder refuses.
                canonical = false;
                fixed (char* units16 = text)
                fixed (byte* out8 = to)
                    written += EncodeOne(units16, text.Length, ref read, out8 + written);
            }
            to[written] = 0;
            return written;
        }

        // Encodes whole blocks of eight units from U+0080 to U+07FF, each
        // into its two bytes, up to the first block that holds another unit;
        // returns the units done. `to` holds at least two bytes per unit.
        private static int EncodeTwoByteBlocks(ReadOnlySpan<char> text, Span<byte> to)
        {
            if (!Vector128.IsHardwareAccelerated)
                return 0;
            ref ushort units = ref Unsafe.As<char, ushort>(ref MemoryMarshal.GetReference(text));
            ref byte bytes = ref MemoryMarshal.GetReference(to);
            Vector128<ushort> low = Vector128.Create((ushort)0x80), span = Vector128.Create((ushort)0x780);
            Vector128<ushort> six = Vector128.Create((ushort)0x3F), lead = Vector128.Create((ushort)0xC0);
            int done = 0;
            while (done + 8 <= text.Length)
            {
                Vector128<ushort> block = Vector128.LoadUnsafe(ref units, (nuint)done);
                if (!Vector128.LessThanAll(block - low, span))
                    break;
                // Little-endian: each unit's lead byte, then its continuation byte.
                Vector128<ushort> pairs = (Vector128.ShiftRightLogical(block, 6) | lead) |
                                          Vector128.ShiftLeft((block & six) | low, 8);
                pairs.AsByte().StoreUnsafe(ref bytes, (nuint)(2 * done));
                done += 8;
            }
            return done;
        }

        // The fast decoder, with the same units as DecodeCareful. `to` holds
        // at least bytes.Length units.
        internal static int Decode(ReadOnlySpan<byte> bytes, Span<char> to)
        {
            int read = 0, written = 0;
            while (true)
            {
                int taken, units;
                OperationStatus status = Utf8.ToUtf16(bytes.Slice(read), to.Slice(written), out taken, out units,
                                                      replaceInvalidSequences: false, isFinalBlock: true);
                read += taken;
                written += units;
                if (status == OperationStatus.Done)
                    return written;
                // InvalidData: a surrogate's own three-byte form, or bytes
                // the library never writes.
                fixed (byte* in8 = bytes)
                fixed (char* out16 = to)
                    written += DecodeOne(in8, bytes.Length, ref read, out16 + written);
            }
        }

        // A NUL-terminated text of the library, as a string.
        internal static string FromNative(byte* text)
        {
            if (text == null)
                return "";
            ReadOnlySpan<byte> bytes = MemoryMarshal.CreateReadOnlySpanFromNullTerminated(text);
            return FromNative(bytes);
        }

        // Texts up to this many units are decoded into a buffer on the stack.
        private const int StackChars = 2048;

        internal static string FromNative(ReadOnlySpan<byte> bytes)
        {
            if (bytes.Length == 0)
                return "";
            // Plain ASCII is most texts (the cipher's always): one widening pass.
            if (System.Text.Ascii.IsValid(bytes))
                return Encoding.Latin1.GetString(bytes);
            char[] rented = null;
            Span<char> units = bytes.Length <= StackChars ? stackalloc char[StackChars]
                                                          : (rented = ArrayPool<char>.Shared.Rent(bytes.Length));
            try
            {
                return new string(units.Slice(0, Decode(bytes, units)));
            }
            finally
            {
                if (rented != null)
                    ArrayPool<char>.Shared.Return(rented);
            }
        }

        // The cipher's result: `expected` hexadecimal digits when the text went
        // out as standard UTF-8, which the library encrypts byte for byte. Its
        // zero byte is checked where it must be; a result of another length
        // (an empty failure result) is measured instead.
        internal static string FromNativeHex(byte* text, int expected)
        {
            if (text == null || text[0] == 0)
                return "";
            if (text[expected] == 0)
                return Encoding.Latin1.GetString(text, expected);
            return FromNative(text);
        }
#else
        [ThreadStatic] private static char[] t_chars;
        private const int KeptBytes = 1 << 16;
        private static readonly Encoding s_strictUtf8 = new UTF8Encoding(false, true);

        private static char[] CharBuffer(int size)
        {
            char[] kept = t_chars;
            if (kept != null && kept.Length >= size)
                return kept;
            var fresh = new char[Math.Max(size, 256)];
            if (fresh.Length <= KeptBytes)
                t_chars = fresh;
            return fresh;
        }

        // Whether the text has a surrogate that is not half of a pair.
        private static bool HasLoneSurrogate(string text)
        {
            for (int i = 0; i < text.Length; ++i)
            {
                char unit = text[i];
                if (unit < '\uD800' || unit > '\uDFFF')
                    continue;
                if (!char.IsHighSurrogate(unit) || i + 1 == text.Length || !char.IsLowSurrogate(text[i + 1]))
                    return true;
                ++i;
            }
            return false;
        }

        // The text's bytes and a NUL in `to` (EncodedBound(text.Length)
        // bytes); the runtime's encoder unless a lone surrogate needs the
        // careful one. Returns the bytes before the NUL.
        internal static int Encode(string text, byte[] to, out bool canonical)
        {
            canonical = !HasLoneSurrogate(text);
            if (canonical)
            {
                int written = Encoding.UTF8.GetBytes(text, 0, text.Length, to, 0);
                to[written] = 0;
                return written;
            }
            fixed (char* units = text)
            fixed (byte* bytes = to)
                return EncodeCareful(units, text.Length, bytes);
        }

        internal static string FromNative(byte* text)
        {
            if (text == null)
                return "";
            int length = 0;
            while (text[length] != 0)
                ++length;
            return FromNative(text, length);
        }

        internal static string FromNative(byte* bytes, int length)
        {
            if (length == 0)
                return "";
            // No surrogate's three-byte form (ED A0..BF): the runtime's strict
            // decoder, unless the bytes are not UTF-8 at all.
            bool surrogateForm = false;
            for (int i = 0; i + 1 < length && !surrogateForm; ++i)
                surrogateForm = bytes[i] == 0xED && bytes[i + 1] >= 0xA0;
            if (!surrogateForm)
            {
                try
                {
                    return s_strictUtf8.GetString(bytes, length);
                }
                catch (ArgumentException)
                {
                }
            }
            char[] units = CharBuffer(length);
            fixed (char* to = units)
                return new string(to, 0, DecodeCareful(bytes, length, to));
        }

        internal static string FromNativeHex(byte* text, int expected)
        {
            if (text == null || text[0] == 0)
                return "";
            if (text[expected] == 0)
                return Encoding.ASCII.GetString(text, expected);
            return FromNative(text);
        }
#endif
    }
}

namespace Dorv.Kestrin
{
    // A text argument as NUL-terminated UTF-8, for the length of one call.
    // Texts that fit are encoded into a buffer the thread keeps, larger ones
    // into a pooled buffer (on .NET) or one of their own; none is kept in use
    // beyond Dispose.
    internal struct Utf8Argument : IDisposable
    {
        private const int KeptBytes = 1 << 16;
        [ThreadStatic] private static byte[] t_kept;
        [ThreadStatic] private static bool t_keptInUse;

        internal readonly byte[] Bytes;
        internal readonly int Count;     // bytes before the NUL
        internal readonly bool Canonical; // standard UTF-8: no lone surrogate
        private readonly byte m_owner;   // 1: the thread's kept buffer; 2: the pool's

        internal Utf8Argument(string text)
        {
            int bound = Utf8Text.EncodedBound(text.Length);
            if (bound <= KeptBytes && !t_keptInUse)
            {
                Bytes = t_kept ?? (t_kept = new byte[KeptBytes]);
                t_keptInUse = true;
                m_owner = 1;
            }
            else
            {
#if NET
                Bytes = System.Buffers.ArrayPool<byte>.Shared.Rent(bound);
                m_owner = 2;
#else
                Bytes = new byte[bound];
                m_owner = 0;
#endif
            }
            try
            {
#if NET
                Count = Utf8Text.Encode(text.AsSpan(), Bytes, out Canonical);
#else
                Count = Utf8Text.Encode(text, Bytes, out Canonical);
#endif
            }
            catch
            {
                Release(Bytes, m_owner);
                throw;
            }
        }

        public void Dispose()
        {
            Release(Bytes, m_owner);
        }

        private static void Release(byte[] bytes, byte owner)
        {
            if (owner == 1)
                t_keptInUse = false;
#if NET
            else if (owner == 2)
                System.Buffers.ArrayPool<byte>.Shared.Return(bytes);
#endif
        }
    }
}
