// The .NET binding against the stand-in service, on every runtime it serves:
// built by mcs for Mono against the net462 assembly, and into the xunit
// project (.NET, each case one test) and the Windows host. Run with no
// argument, the program runs each case in a process of its own (the service
// starts once per process) with the case's scenario and a call log, and
// reports "N passed, N failed"; given case names, it runs those alone. With
// "--case NAME" it runs that one case in this process; "--list" prints the
// cases' names; with "--exit-host MODE STATUS DELAY_MS" it is the host that
// the exit sweep ends, with "--host NAME ARGS..." another case's host.
// KESTRIN_TEST_KEY_FILE names the build's cipher key, for the reference RC4.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Collections.Concurrent;
using System.Globalization;
using System.Runtime.Serialization.Json;
using System.Text;
using System.Threading;
using System.Threading.Tasks;
using System.Xml;
using Dorv.Kestrin;

internal sealed class CheckFailed : Exception
{
    public CheckFailed(string message) : base(message) { }
}

internal static partial class BindingTests
{
    private const int WaitMilliseconds = 30000;

    // The program that runs this assembly again, and its arguments before
    // the program's own: mono and the assembly; dotnet and the assembly; or
    // an application host (the .exe of a self-contained publish) alone.
    private static ProcessStartInfo StartSelf(params string[] arguments)
    {
        string assembly = typeof(BindingTests).Assembly.Location;
        string program;
        var prefix = new List<string>();
        if (Type.GetType("Mono.Runtime") != null)
        {
            program = "mono";
            prefix.Add(assembly);
        }
        else
        {
            program = Process.GetCurrentProcess().MainModule.FileName;
            if (Path.GetFileNameWithoutExtension(program) == "dotnet")
                prefix.Add(assembly);
        }
        var start = new ProcessStartInfo(program)
        {
            UseShellExecute = false,
            RedirectStandardOutput = true,
            RedirectStandardError = true,
        };
        foreach (string argument in prefix.Concat(arguments))
            start.ArgumentList_Add(argument);
        return start;
    }

    private sealed class Case
    {
        public string Name;
        public string Scenario; // JSON text, or null for the default
        public Action Run;
        public int TimeoutSeconds = 60;
        public int Runs = 1; // processes, each of which must pass
    }

    // Made on first use: the tables of the cases lie in more than one file,
    // whose static fields have no order among them.
    private static Case[] s_cases;

    private static Case[] Cases
    {
        get { return s_cases ?? (s_cases = FixedCases().Concat(AsyncAndTypedCases()).Concat(ExitAndTextCases()).Concat(StartupCases()).ToArray()); }
    }

    private static Case[] FixedCases()
    {
        return new[]
        {
            new Case { Name = "null texts are refused before anything reaches the library", Run = NullTexts },
            new Case { Name = "replaced, throwing and cleared callbacks", Scenario = null, Run = Callbacks },
            new Case { Name = "replacing or clearing waits for the running handler", Run = ReplacingWaits },
            new Case
            {
                Name = "8 threads x 400 calls give the single-threaded results",
                Scenario = "{\"logged_in\":true}",
                Run = ThreadsAtOnce,
            },
            new Case
            {
                Name = "the handler calls in while the host does",
                Scenario = "{\"logged_in\":true,\"login_poll_ms\":1}",
                Run = HandlerCallsIn,
            },
            new Case { Name = "the host exits at any moment of a login report", Run = ExitSweep, TimeoutSeconds = 600 },
        };
    }

    private static void Check(bool condition, string what)
    {
        if (!condition)
            throw new CheckFailed(what);
    }

    private static void CheckEqual<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new CheckFailed(what + ": expected <" + expected + ">, got <" + actual + ">");
    }

    private static XmlElement ParseJson(string json)
    {
        byte[] bytes = Encoding.UTF8.GetBytes(json);
        using (XmlDictionaryReader reader =
                   JsonReaderWriterFactory.CreateJsonReader(bytes, XmlDictionaryReaderQuotas.Max))
        {
            var document = new XmlDocument();
            document.Load(reader);
            return document.DocumentElement;
        }
    }

    private static string Field(XmlElement json, string path)
    {
        XmlNode node = json.SelectSingleNode(path);
        return node == null ? null : node.InnerText;
    }

    // The call log as it is now. The stand-in keeps it open for writing, which
    // Windows lets a reader share only when the reader allows writers too.
    private static string ReadLog(string path)
    {
        using (var stream = new FileStream(path, FileMode.Open, FileAccess.Read, FileShare.ReadWrite | FileShare.Delete))
        using (var reader = new StreamReader(stream, Encoding.UTF8))
            return reader.ReadToEnd();
    }

    // The first text argument of each logged call of `op`.
    private static List<string> LoggedTexts(string op)
    {
        string log = Environment.GetEnvironmentVariable("DORV_STANDIN_LOG");
        var texts = new List<string>();
        if (log == null || !File.Exists(log))
            return texts;
        foreach (string line in ReadLog(log).Split('\n').Where(l => l.Trim() != ""))
        {
            XmlElement call = ParseJson(line);
            if (Field(call, "op") == op)
                texts.Add(Field(call, "args/item[1]"));
        }
        return texts;
    }

    private sealed class LoginResults
    {
        public readonly List<int> Results = new List<int>();
        public readonly List<bool> LoginSeen = new List<bool>();
        public readonly ManualResetEvent Arrived = new ManualResetEvent(false);

        public LoginResultCallback Handler()
        {
            // A fresh delegate that nothing but the binding keeps alive.
            return result =>
            {
                lock (Results)
                {
                    Results.Add(result);
                    LoginSeen.Add(MemberServiceSdk.IsLogin());
                }
                Arrived.Set();
            };
        }
    }

    // The table of cases (tests/host-cases/) has what crosses and the NUL
    // inside; a null string is .NET's own.
    private static void NullTexts()
    {
        var refused = new[]
        {
            new { What = "Initial", Call = (Action)(() => MemberServiceSdk.Initial(null)) },
            new { What = "LoginPolling", Call = (Action)(() => MemberServiceSdk.LoginPolling(null)) },
            new { What = "EncryptStringRC4", Call = (Action)(() => MemberServiceSdk.EncryptStringRC4(null)) },
        };
        foreach (var text in refused)
        {
            bool threw = false;
            try { text.Call(); }
            catch (ArgumentNullException) { threw = true; }
            Check(threw, "refused: " + text.What + "(null)");
        }
        CheckEqual(0, LoggedTexts("CDorvMemberWebService").Count, "no refused Initial reached the service");
    }

    private static void Callbacks()
    {
        MemberServiceSdk.Initial("dotnet-callbacks");
        var first = new LoginResults();
        var second = new LoginResults();
        MemberServiceSdk.SetLoginCallback(first.Handler());
        MemberServiceSdk.SetLoginCallback(second.Handler());
        GC.Collect();
        MemberServiceSdk.LoginPolling("replaced");
        Check(second.Arrived.WaitOne(WaitMilliseconds), "the new handler hears the result");
        CheckEqual(0, first.Results.Count, "the replaced handler hears nothing");

        // A handler that throws: the exception is handed on, the process goes on.
        Exception handedOn = null;
        var failedOnce = new ManualResetEvent(false);
        MemberServiceSdk.LoginCallbackFailed += error => { handedOn = error; failedOnce.Set(); };
        MemberServiceSdk.SetLoginCallback(result => { throw new InvalidOperationException("from the host"); });
        MemberServiceSdk.MemberLogout();
        MemberServiceSdk.LoginPolling("throwing");
        Check(failedOnce.WaitOne(WaitMilliseconds), "the handler's exception is handed on");
        CheckEqual("from the host", handedOn.Message, "the exception handed on");
        CheckEqual(true, MemberServiceSdk.IsLogin(), "the throwing handler's poll logged in");

        CheckEqual(true, MemberServiceSdk.SetLoginCallback(null), "clearing the callback");
        failedOnce.Reset();
        MemberServiceSdk.MemberLogout();
        MemberServiceSdk.LoginPolling("cleared");
        Check(!failedOnce.WaitOne(800), "a cleared callback is not called"); // reports after 200 ms
        CheckEqual(true, MemberServiceSdk.IsLogin(), "the unheard poll logged in");
    }

    // Once SetLoginCallback has returned, the handler it replaced has returned
    // too: what a host needs before it frees what its handler uses.
    private static void ReplacingWaits()
    {
        MemberServiceSdk.Initial("dotnet-replacing-waits");
        foreach (LoginResultCallback replacement in new LoginResultCallback[] { null, result => { } })
        {
            var running = new ManualResetEvent(false);
            int finished = 0;
            MemberServiceSdk.SetLoginCallback(result =>
            {
                running.Set();
                Thread.Sleep(300);
                Volatile.Write(ref finished, 1);
            });
            MemberServiceSdk.MemberLogout();
            MemberServiceSdk.LoginPolling("replacing");
            Check(running.WaitOne(WaitMilliseconds), "the handler runs");
            CheckEqual(true, MemberServiceSdk.SetLoginCallback(replacement), "SetLoginCallback while it runs");
            CheckEqual(1, Volatile.Read(ref finished),
                       "the replaced handler had returned (replacement " + (replacement == null ? "null" : "a handler") + ")");
        }
    }

    // The build's key, or null when the run names none.
    private static byte[] BuildKey()
    {
        string file = Environment.GetEnvironmentVariable("KESTRIN_TEST_KEY_FILE");
        return string.IsNullOrEmpty(file) ? null : Encoding.ASCII.GetBytes(File.ReadAllText(file).Trim());
    }

    // RC4 of `plain` under `key`, as uppercase hexadecimal.
    private static string ReferenceRc4Hex(byte[] key, byte[] plain)
    {
        var state = new byte[256];
        for (int i = 0; i < 256; ++i)
            state[i] = (byte)i;
        for (int i = 0, j = 0; i < 256; ++i)
        {
            j = (j + state[i] + key[i % key.Length]) & 0xFF;
            byte swap = state[i]; state[i] = state[j]; state[j] = swap;
        }
        var hex = new StringBuilder(plain.Length * 2);
        for (int n = 0, i = 0, j = 0; n < plain.Length; ++n)
        {
            i = (i + 1) & 0xFF;
            j = (j + state[i]) & 0xFF;
            byte swap = state[i]; state[i] = state[j]; state[j] = swap;
            hex.Append((plain[n] ^ state[(state[i] + state[j]) & 0xFF]).ToString("X2"));
        }
        return hex.ToString();
    }

    private const int Threads = 8, CallsPerThread = 400;

    private static void ThreadsAtOnce()
    {
        MemberServiceSdk.Initial("dotnet-threads");
        Func<int, int, string> textOf = (thread, call) => "thread " + thread + " call " + call + " Grüße, 東京 " +
                                                          new string('x', (thread * 37 + call) % 300);
        // Expectations, one thread at a time.
        byte[] key = BuildKey();
        var expectedCiphers = new string[Threads, CallsPerThread];
        for (int t = 0; t < Threads; ++t)
            for (int c = 0; c < CallsPerThread; ++c)
                expectedCiphers[t, c] = key != null ? ReferenceRc4Hex(key, Encoding.UTF8.GetBytes(textOf(t, c)))
                                                    : MemberServiceSdk.EncryptStringRC4(textOf(t, c));
        string info = MemberServiceSdk.GetMemberInfo(), memberId = MemberServiceSdk.GetUserMemberID();
        CheckEqual("Success", Field(ParseJson(info), "Status"), "member information before the threads");

        var wrong = new ConcurrentQueue<string>();
        ThreadPool.SetMinThreads(Threads + 2, Threads + 2);
        var started = new Barrier(Threads);
        Parallel.For(0, Threads, new ParallelOptions { MaxDegreeOfParallelism = Threads }, t =>
        {
            if (!started.SignalAndWait(WaitMilliseconds))
                wrong.Enqueue("the " + Threads + " threads did not run at once");
            for (int c = 0; c < CallsPerThread; ++c)
            {
                string cipher = MemberServiceSdk.EncryptStringRC4(textOf(t, c));
                if (cipher != expectedCiphers[t, c])
                    wrong.Enqueue("thread " + t + " call " + c + ": cipher " + cipher);
                string got = MemberServiceSdk.GetMemberInfo();
                if (got != info)
                    wrong.Enqueue("thread " + t + " call " + c + ": document " + got);
                if (c % 8 == 0 && MemberServiceSdk.GetUserMemberID() != memberId)
                    wrong.Enqueue("thread " + t + " call " + c + ": member id");
            }
        });
        CheckEqual(0, wrong.Count, "wrong results, first: " + wrong.FirstOrDefault());
    }

    private static void HandlerCallsIn()
    {
        const int Polls = 150;
        MemberServiceSdk.Initial("dotnet-handler-calls-in");
        string info = MemberServiceSdk.GetMemberInfo();
        CheckEqual("Success", Field(ParseJson(info), "Status"), "member information");
        var wrong = new ConcurrentQueue<string>();
        var arrived = new AutoResetEvent(false);
        int poll = 0;
        LoginResultCallback handler = null;
        handler = result =>
        {
            // On the service's thread, while the host thread calls in too.
            int n = Volatile.Read(ref poll);
            for (int i = 0; i < 20; ++i)
            {
                if (MemberServiceSdk.GetMemberInfo() != info)
                    wrong.Enqueue("handler " + n + ": document");
                string text = "handler " + n + " " + i;
                if (MemberServiceSdk.EncryptStringRC4(text) != MemberServiceSdk.EncryptStringRC4(text))
                    wrong.Enqueue("handler " + n + ": cipher");
            }
            // Registering from inside returns at once.
            if (!MemberServiceSdk.SetLoginCallback(handler))
                wrong.Enqueue("handler " + n + ": SetLoginCallback from inside");
            arrived.Set();
        };
        MemberServiceSdk.SetLoginCallback(handler);
        string hostText = "host text", hostCipher = MemberServiceSdk.EncryptStringRC4(hostText);
        for (poll = 0; poll < Polls; ++poll)
        {
            MemberServiceSdk.LoginPolling("poll " + poll);
            var clock = Stopwatch.StartNew();
            int calls = 0;
            while (!arrived.WaitOne(0))
            {
                if (clock.ElapsedMilliseconds > WaitMilliseconds)
                    throw new CheckFailed("no report from poll " + poll + " (a deadlock?)");
                if (MemberServiceSdk.GetMemberInfo() != info)
                    wrong.Enqueue("host " + poll + ": document");
                if (MemberServiceSdk.EncryptStringRC4(hostText) != hostCipher)
                    wrong.Enqueue("host " + poll + ": cipher");
                // The host replaces the handler while it may be running.
                if (++calls % 16 == 0 && !MemberServiceSdk.SetLoginCallback(handler))
                    wrong.Enqueue("host " + poll + ": SetLoginCallback");
            }
        }
        CheckEqual(0, wrong.Count, "wrong results, first: " + wrong.FirstOrDefault());
    }

    // The host for the exit sweep: a poll is out, a handler that calls in and
    // takes about a millisecond, and the host ends DELAY_MS after the poll
    // began, by returning STATUS from Main or by Environment.Exit(STATUS).
    // In the "await-" modes the poll is LoginPollingAsync's, awaited by a
    // method whose continuation calls in as well.
    private static int ExitHost(string mode, int status, double delayMs)
    {
        if (!MemberServiceSdk.Initial("dotnet-exit-host"))
            return 90;
        MemberServiceSdk.SetLoginCallback(result =>
        {
            var busy = Stopwatch.StartNew();
            while (busy.Elapsed.TotalMilliseconds < 1.0)
                MemberServiceSdk.GetMemberInfo();
        });
        var clock = Stopwatch.StartNew();
        bool awaited = mode.StartsWith("await-", StringComparison.Ordinal);
        Task awaiting = awaited ? AwaitPoll() : null;
        if (!awaited)
            MemberServiceSdk.LoginPolling("exit-sweep");
        while (clock.Elapsed.TotalMilliseconds < delayMs)
        {
        }
        if (awaiting != null && awaiting.IsFaulted)
            return 91;
        if (mode.EndsWith("exit", StringComparison.Ordinal))
            Environment.Exit(status);
        return status;
    }

    private static async Task AwaitPoll()
    {
        int result = await MemberServiceSdk.LoginPollingAsync("exit-sweep");
        var busy = Stopwatch.StartNew();
        while (busy.Elapsed.TotalMilliseconds < 1.0)
            MemberServiceSdk.EncryptStringRC4("after " + result);
    }

    private const int PollMilliseconds = 20, SweepRuns = 60;

    private static void ExitSweep()
    {
        string scenario = Path.Combine(Path.GetTempPath(), "kestrin-exit-" + Guid.NewGuid().ToString("N") + ".json");
        File.WriteAllText(scenario, "{\"login_poll_ms\":" + PollMilliseconds + "}");
        var wrong = new List<string>();
        try
        {
            for (int run = 0; run < SweepRuns; ++run)
            {
                // 0.5 ms steps from 15 ms before the report to 14.5 ms after it.
                double delay = PollMilliseconds - 15 + run * 0.5;
                foreach (string mode in new[] { "return", "exit", "await-return", "await-exit" })
                {
                    int status = 3 + run % 5;
                    ProcessStartInfo start = StartSelf("--exit-host", mode, status.ToString(CultureInfo.InvariantCulture),
                                                       delay.ToString("0.0", CultureInfo.InvariantCulture));
                    start.EnvironmentVariables["DORV_STANDIN_SCENARIO"] = scenario;
                    start.EnvironmentVariables.Remove("DORV_STANDIN_LOG");
                    using (Process host = Process.Start(start))
                    {
                        Task<string> output = host.StandardOutput.ReadToEndAsync();
                        Task<string> errors = host.StandardError.ReadToEndAsync();
                        string what = mode + " " + status + " at " + delay.ToString("0.0", CultureInfo.InvariantCulture) + " ms";
                        if (!host.WaitForExit(20000))
                        {
                            host.Kill();
                            wrong.Add(what + ": hangs");
                            continue;
                        }
                        host.WaitForExit();
                        if (host.ExitCode != status)
                            wrong.Add(what + ": exit status " + host.ExitCode + " " + errors.Result.Trim());
                        GC.KeepAlive(output.Result);
                    }
                }
            }
        }
        finally
        {
            File.Delete(scenario);
        }
        Console.Error.WriteLine(string.Join("\n", wrong));
        CheckEqual(0, wrong.Count, "runs without the host's own exit status of " + 4 * SweepRuns);
    }

    private static int RunOneCase(string name)
    {
        Case chosen = Cases.First(c => c.Name == name);
        try
        {
            chosen.Run();
            return 0;
        }
        catch (Exception error)
        {
            Console.Error.WriteLine(error);
            return 1;
        }
    }

    // Runs one case in a process of its own: null when it passed, else what it printed.
    internal static string RunCase(string name)
    {
        Case chosen = Cases.First(c => c.Name == name);
        for (int run = 0; run < chosen.Runs; ++run)
        {
            string failure = RunCaseOnce(chosen);
            if (failure != null)
                return "run " + (run + 1) + " of " + chosen.Runs + ": " + failure;
        }
        return null;
    }

    private static string RunCaseOnce(Case chosen)
    {
        string work = Path.Combine(Path.GetTempPath(), "kestrin-dotnet-" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(work);
        try
        {
            string log = Path.Combine(work, "calls.jsonl");
            ProcessStartInfo start = StartSelf("--case", chosen.Name);
            start.EnvironmentVariables["DORV_STANDIN_LOG"] = log;
            start.EnvironmentVariables.Remove("DORV_STANDIN_SCENARIO");
            if (chosen.Scenario != null)
            {
                string scenario = Path.Combine(work, "scenario.json");
                File.WriteAllText(scenario, chosen.Scenario);
                start.EnvironmentVariables["DORV_STANDIN_SCENARIO"] = scenario;
            }
            using (Process child = Process.Start(start))
            {
                Task<string> output = child.StandardOutput.ReadToEndAsync();
                Task<string> errors = child.StandardError.ReadToEndAsync();
                string timedOut = "";
                if (!child.WaitForExit(chosen.TimeoutSeconds * 1000))
                {
                    child.Kill();
                    timedOut = "timed out after " + chosen.TimeoutSeconds + " s\n";
                }
                child.WaitForExit();
                if (timedOut == "" && child.ExitCode == 0)
                    return null;
                return timedOut + "exit status " + child.ExitCode + "\n" + output.Result + errors.Result;
            }
        }
        finally
        {
            Directory.Delete(work, true);
        }
    }

    internal static IEnumerable<string> CaseNames
    {
        get { return Cases.Select(c => c.Name); }
    }

    public static int Main(string[] args)
    {
        if (args.Length == 2 && args[0] == "--case")
            return RunOneCase(args[1]);
        if (args.Length == 4 && args[0] == "--exit-host")
            return ExitHost(args[1], int.Parse(args[2]), double.Parse(args[3], CultureInfo.InvariantCulture));
        if (args.Length >= 2 && args[0] == "--host")
        {
            int? status = RunHost(args[1], args.Skip(2).ToArray());
            if (status != null)
                return status.Value;
        }
        if (args.Length == 1 && args[0] == "--list")
        {
            foreach (string name in CaseNames)
                Console.WriteLine(name);
            return 0;
        }
        int passed = 0, failed = 0;
        foreach (Case chosen in Cases)
        {
            if (args.Length > 0 && !args.Contains(chosen.Name))
                continue;
            string failure = RunCase(chosen.Name);
            Console.WriteLine((failure == null ? "PASS " : "FAIL ") + chosen.Name);
            if (failure == null)
                ++passed;
            else
            {
                ++failed;
                Console.WriteLine(failure);
            }
        }
        Console.WriteLine("dotnet: " + passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }
}

internal static class ProcessStartInfoArguments
{
    // Appends one argument, quoted for the runtime's command-line parser.
    public static void ArgumentList_Add(this ProcessStartInfo start, string argument)
    {
        string quoted = "\"" + argument.Replace("\\", "\\\\").Replace("\"", "\\\"") + "\"";
        start.Arguments = start.Arguments.Length == 0 ? quoted : start.Arguments + " " + quoted;
    }
}
