// Cases of the exit step, the trace lines and the handler swap, each run in
// child processes (hosts named "--host NAME ARGS..."), and the comparison of
// the fast and careful text paths.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;
using System.Threading;
using System.Threading.Tasks;
using Dorv.Kestrin;

internal static partial class BindingTests
{
    private static IEnumerable<Case> ExitAndTextCases()
    {
        return new[]
        {
            new Case { Name = "Environment.Exit inside the raw handler ends the process with its status",
                       Run = HandlerExitSweep, TimeoutSeconds = 900 },
            new Case { Name = "at exit a report reaches the handler, the task and the event in order, or none",
                       Run = ExitOrderSweep, TimeoutSeconds = 900 },
            new Case { Name = "the trace lines come once, from Initial", Run = TraceLinesOnce },
            new Case { Name = "a handler that re-installs itself is not called once cleared",
                       Scenario = "{\"login_poll_ms\":1}", Run = SelfInstallingHandler },
            new Case { Name = "the fast and careful text paths agree", Run = TextPathsAgree },
            new Case { Name = "EncryptStringRC4 takes texts up to EncryptMaxBytes bytes of UTF-8 and refuses longer ones",
                       Run = LongestTexts, TimeoutSeconds = 300 },
        };
    }

    // The hosts these cases start; null for a name that is none of them.
    private static int? RunHost(string name, string[] args)
    {
        switch (name)
        {
            case "handler-exit":
                return HandlerExitHost(int.Parse(args[0], CultureInfo.InvariantCulture));
            case "exit-order":
                return ExitOrderHost(double.Parse(args[0], CultureInfo.InvariantCulture));
            case "trace":
                return TraceHost();
            default:
                return null;
        }
    }

    // Runs a host with the scenario, returns its exit status (null: it hung
    // and was killed) and what it wrote to standard output.
    private static int? RunChild(string scenario, out string output, params string[] arguments)
    {
        ProcessStartInfo start = StartSelf(new[] { "--host" }.Concat(arguments).ToArray());
        start.EnvironmentVariables.Remove("DORV_STANDIN_LOG");
        if (scenario != null)
            start.EnvironmentVariables["DORV_STANDIN_SCENARIO"] = scenario;
        else
            start.EnvironmentVariables.Remove("DORV_STANDIN_SCENARIO");
        using (Process host = Process.Start(start))
        {
            Task<string> stdout = host.StandardOutput.ReadToEndAsync();
            Task<string> stderr = host.StandardError.ReadToEndAsync();
            if (!host.WaitForExit(20000))
            {
                host.Kill();
                host.WaitForExit();
                output = "";
                return null;
            }
            host.WaitForExit();
            output = stdout.Result.Replace("\r", "");
            GC.KeepAlive(stderr.Result);
            return host.ExitCode;
        }
    }

    private static string ScenarioFile(string json)
    {
        string file = Path.Combine(Path.GetTempPath(), "kestrin-scenario-" + Guid.NewGuid().ToString("N") + ".json");
        File.WriteAllText(file, json);
        return file;
    }

    // The raw handler ends the process; the binding's exit step runs on the
    // handler's own thread, which it must not wait for.
    private static int HandlerExitHost(int status)
    {
        if (!MemberServiceSdk.Initial("dotnet-handler-exit"))
            return 90;
        var done = new ManualResetEvent(false);
        MemberServiceSdk.SetLoginCallback(result =>
        {
            MemberServiceSdk.GetMemberInfo();
            Environment.Exit(status);
        });
        MemberServiceSdk.LoginCompleted += (sender, args) => done.Set();
        MemberServiceSdk.LoginPolling("handler-exit");
        done.WaitOne(10000);
        Thread.Sleep(10000);
        return 91;
    }

    private const int HandlerExitRuns = 24;

    private static void HandlerExitSweep()
    {
        string scenario = ScenarioFile("{\"login_poll_ms\":20}");
        var wrong = new List<string>();
        try
        {
            for (int run = 0; run < HandlerExitRuns; ++run)
            {
                int status = 3 + run % 5;
                string output;
                int? exit = RunChild(scenario, out output, "handler-exit", status.ToString(CultureInfo.InvariantCulture));
                if (exit != status)
                    wrong.Add("run " + run + ": " + (exit == null ? "hangs" : "exit status " + exit));
            }
        }
        finally
        {
            File.Delete(scenario);
        }
        CheckEqual(0, wrong.Count, "runs of " + HandlerExitRuns + " without status, first: " + wrong.FirstOrDefault());
    }

    // Returns from Main DELAY_MS after a poll that reports at 40 ms: the raw
    // handler, the awaited task and LoginCompleted each write a line.
    private static int ExitOrderHost(double delayMs)
    {
        if (!MemberServiceSdk.Initial("dotnet-exit-order"))
            return 90;
        MemberServiceSdk.SetLoginCallback(result => Console.Out.WriteLine("raw " + result));
        MemberServiceSdk.LoginCompleted += (sender, args) => Console.Out.WriteLine("event " + args.Result);
        var clock = Stopwatch.StartNew();
        MemberServiceSdk.LoginPollingAsync("exit-order").ContinueWith(
            done => Console.Out.WriteLine("task " + done.Result), TaskContinuationOptions.OnlyOnRanToCompletion);
        while (clock.Elapsed.TotalMilliseconds < delayMs)
        {
        }
        Console.Out.Flush();
        return 0;
    }

    private const int ExitOrderRuns = 60;

    private static void ExitOrderSweep()
    {
        string scenario = ScenarioFile("{\"login_poll_ms\":40}");
        var wrong = new List<string>();
        int whole = 0, none = 0;
        try
        {
            for (int run = 0; run < ExitOrderRuns; ++run)
            {
                // From 2 ms before the report to 8 ms after it.
                double delay = 38 + run % 20 * 0.5;
                string output;
                int? exit = RunChild(scenario, out output, "exit-order", delay.ToString("0.0", CultureInfo.InvariantCulture));
                string what = "run " + run + " at " + delay.ToString("0.0", CultureInfo.InvariantCulture) + " ms";
                if (exit != 0)
                {
                    wrong.Add(what + ": " + (exit == null ? "hangs" : "exit status " + exit));
                    continue;
                }
                string[] lines = output.Split(new[] { '\n' }, StringSplitOptions.RemoveEmptyEntries)
                                       .Where(line => !line.EndsWith("Callback", StringComparison.Ordinal)).ToArray();
                int raw = Array.IndexOf(lines, "raw 2"), task = Array.IndexOf(lines, "task 2"),
                    raised = Array.IndexOf(lines, "event 2");
                if ((task >= 0 || raised >= 0) && (raw < 0 || (task >= 0 && task < raw) || (raised >= 0 && raised < raw)))
                    wrong.Add(what + ": the task or the event without the raw handler before them: " +
                              string.Join(" | ", lines));
                if (raw >= 0 && task >= 0 && raised >= 0)
                    ++whole;
                else if (lines.Length == 0)
                    ++none;
            }
        }
        finally
        {
            File.Delete(scenario);
        }
        Console.Error.WriteLine("exit order: " + whole + " whole, " + none + " none, of " + ExitOrderRuns);
        CheckEqual(0, wrong.Count, "runs of " + ExitOrderRuns + " out of order, first: " + wrong.FirstOrDefault());
    }

    // Swaps the handler, polls both ways and exits.
    private static int TraceHost()
    {
        if (!MemberServiceSdk.Initial("dotnet-trace"))
            return 90;
        if (!MemberServiceSdk.Initial("dotnet-trace again"))
            return 91;
        var heard = new ManualResetEvent(false);
        MemberServiceSdk.SetLoginCallback(result => { });
        MemberServiceSdk.SetLoginCallback(result => heard.Set());
        if (MemberServiceSdk.LoginPollingAsync("trace").Wait(10000) == false || !heard.WaitOne(10000))
            return 92;
        MemberServiceSdk.SetLoginCallback(null);
        MemberServiceSdk.LoginPolling("trace");
        Thread.Sleep(400);
        return 0;
    }

    private static void TraceLinesOnce()
    {
        string output;
        int? exit = RunChild(null, out output, "trace");
        CheckEqual(0, exit ?? -1, "the host's exit status");
        string[] trace = output.Split('\n').Where(line => line.EndsWith("Callback", StringComparison.Ordinal)).ToArray();
        CheckEqual("GetLoginCallback,SetLoginResultCallback", string.Join(",", trace), "the trace lines of a session");
    }

    // The handler puts itself back from inside each call while the host
    // clears it: once SetLoginCallback(null) has returned, it is not called.
    private static void SelfInstallingHandler()
    {
        MemberServiceSdk.Initial("dotnet-self-installing");
        int calls = 0;
        LoginResultCallback handler = null;
        handler = result =>
        {
            Interlocked.Increment(ref calls);
            Thread.Sleep(1);
            MemberServiceSdk.SetLoginCallback(handler);
        };
        var wrong = new List<string>();
        for (int round = 0; round < 20; ++round)
        {
            MemberServiceSdk.SetLoginCallback(handler);
            for (int poll = 0; poll < 10; ++poll)
                MemberServiceSdk.LoginPolling("round " + round);
            Thread.Sleep(3);
            MemberServiceSdk.SetLoginCallback(null);
            int after = Volatile.Read(ref calls);
            Thread.Sleep(60);
            if (Volatile.Read(ref calls) != after)
                wrong.Add("round " + round + ": " + (Volatile.Read(ref calls) - after) + " calls after the clearing");
        }
        CheckEqual(0, wrong.Count, "rounds of 20 with calls after the clearing, first: " + wrong.FirstOrDefault());
    }

    // Random texts of one-, two-, three- and four-byte characters with a lone
    // surrogate (high or low) at every position, and a few of two; runs of
    // two-byte characters broken anywhere; both directions, fast against
    // careful; then byte strings the library never writes (cut, over-long,
    // stray bytes), which both read alike.
    // The cipher's result, two digits per byte, is one string: a text whose
    // result the runtime could not hold is refused before any work (it used
    // to run the cipher, then fail making the string), and the longest one
    // taken comes back whole.
    private static void LongestTexts()
    {
        const int longest = MemberServiceSdk.EncryptMaxBytes;
        var refused = new[]
        {
            new { What = "one ASCII byte past", Make = (Func<string>)(() => new string('a', longest + 1)) },
            new { What = "two-byte characters, fewer units than the limit",
                  Make = (Func<string>)(() => new string('\u00e9', longest / 2 + 1)) },
            new { What = "a lone surrogate counts its three bytes",
                  Make = (Func<string>)(() => new string('a', longest - 2) + "\ud800") },
            new { What = "a pair counts its four bytes", Make = (Func<string>)(() => new string('a', longest - 3) + "\ud83d\ude00") },
        };
        foreach (var text in refused)
        {
            bool threw = false;
            try { MemberServiceSdk.EncryptStringRC4(text.Make()); }
            catch (ArgumentOutOfRangeException) { threw = true; }
            Check(threw, "refused: " + text.What);
        }
        bool argumentRefused = false;
        try { MemberServiceSdk.LoginPolling(new string('a', 715827864)); }
        catch (ArgumentOutOfRangeException) { argumentRefused = true; }
        Check(argumentRefused, "a login text past the arguments' limit is refused");
        GC.Collect();
        // RC4 is a stream: the longest text's result begins with a short one's.
        string result = MemberServiceSdk.EncryptStringRC4(new string('a', longest));
        CheckEqual(2 * longest, result.Length, "the longest text's result");
        CheckEqual(MemberServiceSdk.EncryptStringRC4(new string('a', 32)), result.Substring(0, 64), "its first bytes");
    }

    private static void TextPathsAgree()
    {
        var random = new Random(20260);
        string[] pieces = { "a", "Z", "~", "é", "ß", "\u07ff", "東", "\uffff", "\ud83d\ude00", "\udbff\udfff" };
        var wrong = new List<string>();
        Action<string> compare = text =>
        {
            byte[] fast = Utf8Text.EncodeBytes(text, false), careful = Utf8Text.EncodeBytes(text, true);
            if (!fast.SequenceEqual(careful))
                wrong.Add("encoding " + Escape(text));
            string back = Utf8Text.DecodeBytes(careful, false);
            if (back != text || Utf8Text.DecodeBytes(careful, true) != text)
                wrong.Add("decoding " + Escape(text) + " gave " + Escape(back));
        };
        foreach (int length in new[] { 0, 1, 2, 7, 15, 16, 17, 31, 32, 33, 64, 100 })
        {
            var units = new StringBuilder();
            while (units.Length < length)
                units.Append(pieces[random.Next(pieces.Length)]);
            string text = units.ToString();
            compare(text);
            for (int at = 0; at <= text.Length; ++at)
            {
                foreach (char lone in new[] { '\ud800', '\udbff', '\udc00', '\udfff' })
                    compare(text.Insert(at, lone.ToString()));
                compare(text.Insert(at, "\udc00\ud800"));
            }
        }
        // Runs of two-byte characters, which go eight at a time, broken by
        // a lone surrogate or another character anywhere.
        foreach (int run in new[] { 7, 8, 9, 16, 17, 31 })
        {
            var units = new StringBuilder();
            for (int i = 0; i < run; ++i)
                units.Append((char)(0x80 + random.Next(0x780)));
            string text = units.ToString() + "a\u0800" + units;
            compare(text);
            for (int at = 0; at <= text.Length; ++at)
            {
                compare(text.Insert(at, "\ud800"));
                compare(text.Insert(at, "\udfff"));
                compare(text.Insert(at, "~"));
            }
        }
        byte[][] notWritten =
        {
            new byte[] { 0x80 }, new byte[] { 0x61, 0xC3 }, new byte[] { 0xE2, 0x82 }, new byte[] { 0xC0, 0x80 },
            new byte[] { 0xC1, 0x81, 0x62 }, new byte[] { 0xE0, 0x80, 0x80 }, new byte[] { 0xF4, 0x90, 0x80, 0x80 },
            new byte[] { 0xF5, 0x80 }, new byte[] { 0xFF, 0x61 }, new byte[] { 0xED, 0xA0 }, new byte[] { 0xF0, 0x9F, 0x98 },
        };
        foreach (byte[] bytes in notWritten)
        {
            for (int at = 0; at <= 40; at += 5)
            {
                byte[] framed = Encoding.UTF8.GetBytes(new string('x', at)).Concat(bytes)
                                             .Concat(Encoding.UTF8.GetBytes("é東")).ToArray();
                string fast = Utf8Text.DecodeBytes(framed, false), careful = Utf8Text.DecodeBytes(framed, true);
                if (fast != careful)
                    wrong.Add("decoding " + BitConverter.ToString(bytes) + " at " + at + ": " + Escape(fast) + " against " +
                              Escape(careful));
            }
        }
        CheckEqual(0, wrong.Count, "texts on which the paths differ, first: " + wrong.FirstOrDefault());
    }

    private static string Escape(string text)
    {
        var escaped = new StringBuilder();
        foreach (char unit in text)
            escaped.Append(unit < 0x80 ? unit.ToString() : "\\u" + ((int)unit).ToString("x4", CultureInfo.InvariantCulture));
        return escaped.ToString();
    }
}
