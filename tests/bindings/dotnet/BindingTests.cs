// The .NET declarations against the stand-in service. Run with no argument,
// the program runs each case in a process of its own (the service starts once
// per process) with the case's scenario and a call log, and reports
// "N passed, N failed". With "--case NAME" it runs that one case.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Runtime.Serialization.Json;
using System.Text;
using System.Threading;
using System.Xml;
using Dorv.Kestrin;

internal sealed class CheckFailed : Exception
{
    public CheckFailed(string message) : base(message) { }
}

internal static class BindingTests
{
    private const int WaitMilliseconds = 10000;

    private sealed class Case
    {
        public string Name;
        public string Scenario; // JSON text, or null for the default
        public Action Run;
    }

    private static readonly Case[] Cases =
    {
        new Case { Name = "sample session", Scenario = null, Run = SampleSession },
        new Case
        {
            Name = "texts cross unchanged; texts that cannot are refused",
            Scenario = "{\"member_id\":\"Zo\\u00eb-\\ud83d\\ude00-\\u6771\\u4eac\"," +
                       "\"machine_id\":\"\\u6a5f\\u68b0-1\"," +
                       "\"login_info\":[\"t\",\"zo\\u00eb@example.com\",\"Zo\\u00eb\",\"Zo\\u00eb\"," +
                       "\"O'Brien \\\"Z\\\"\",\"\",\"\\u0001\\n\"]}",
            Run = Texts,
        },
        new Case { Name = "replaced, throwing and cleared callbacks", Scenario = null, Run = Callbacks },
    };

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

    // The first text argument of each logged call of `op`.
    private static List<string> LoggedTexts(string op)
    {
        string log = Environment.GetEnvironmentVariable("DORV_STANDIN_LOG");
        var texts = new List<string>();
        if (log == null || !File.Exists(log))
            return texts;
        foreach (string line in File.ReadAllLines(log, Encoding.UTF8).Where(l => l.Trim() != ""))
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

    private static byte[] BytesOfHex(string hex)
    {
        var bytes = new byte[hex.Length / 2];
        for (int i = 0; i < bytes.Length; ++i)
            bytes[i] = Convert.ToByte(hex.Substring(2 * i, 2), 16);
        return bytes;
    }

    private static void SampleSession()
    {
        CheckEqual("", MemberServiceSdk.GetUserMemberID(), "member id before Initial");
        CheckEqual("GeneralError", Field(ParseJson(MemberServiceSdk.GetMemberInfo()), "Status"),
                   "member information before Initial");
        CheckEqual(false, MemberServiceSdk.SetLoginCallback(result => { }), "callback before Initial");

        CheckEqual(true, MemberServiceSdk.Initial("dotnet-sample-host"), "Initial");
        CheckEqual(true, MemberServiceSdk.CheckInternetConnection(), "CheckInternetConnection");
        CheckEqual("NoLogin", Field(ParseJson(MemberServiceSdk.GetMemberInfo()), "Status"),
                   "member information logged out");

        var login = new LoginResults();
        CheckEqual(true, MemberServiceSdk.SetLoginCallback(login.Handler()), "SetLoginCallback");
        GC.Collect();
        GC.WaitForPendingFinalizers();
        CheckEqual(true, MemberServiceSdk.LoginPolling("dotnet-login"), "LoginPolling");
        Check(login.Arrived.WaitOne(WaitMilliseconds), "the login result arrives");
        CheckEqual("2", string.Join(",", login.Results), "login results");
        CheckEqual("True", string.Join(",", login.LoginSeen), "IsLogin inside the callback");
        CheckEqual(true, MemberServiceSdk.IsLogin(), "IsLogin after the poll");
        CheckEqual("dotnet-login", LoggedTexts("MemberLogInPollingAsync").FirstOrDefault(),
                   "the login text the service got");

        XmlElement info = ParseJson(MemberServiceSdk.GetMemberInfo());
        CheckEqual("Success", Field(info, "Status"), "Status");
        CheckEqual("ada.lovelace@example.com", Field(info, "MemberInfo/Email"), "Email");
        CheckEqual("M-100042", MemberServiceSdk.GetUserMemberID(), "member id");
        CheckEqual("MACHINE-5C1E-77A0", MemberServiceSdk.GetMachineId(), "machine id");

        // One key stream: the XOR of two cipher texts is the XOR of the plain bytes.
        const string plain = "Grüße, 東京!", ascii = "abcdefghijklmnop";
        byte[] plainBytes = Encoding.UTF8.GetBytes(plain);
        CheckEqual(ascii.Length, plainBytes.Length, "same byte length");
        string cipherPlain = MemberServiceSdk.EncryptStringRC4(plain);
        string cipherAscii = MemberServiceSdk.EncryptStringRC4(ascii);
        foreach (string hex in new[] { cipherPlain, cipherAscii })
            Check(hex.Length == 32 && hex.All(c => "0123456789ABCDEF".IndexOf(c) >= 0),
                  "uppercase hexadecimal of 16 bytes: " + hex);
        byte[] left = BytesOfHex(cipherPlain), right = BytesOfHex(cipherAscii);
        for (int i = 0; i < plainBytes.Length; ++i)
            CheckEqual(plainBytes[i] ^ (byte)ascii[i], left[i] ^ right[i], "key stream byte " + i);
        CheckEqual("", MemberServiceSdk.EncryptStringRC4(""), "empty cipher text");

        CheckEqual(true, MemberServiceSdk.SetUsingExternalProxyDialog(true), "proxy dialog");
        CheckEqual(true, MemberServiceSdk.MemberLogout(), "MemberLogout");
        CheckEqual(false, MemberServiceSdk.IsLogin(), "IsLogin after logout");
    }

    private static void Texts()
    {
        MemberServiceSdk.Initial("dotnet-texts");
        var login = new LoginResults();
        MemberServiceSdk.SetLoginCallback(login.Handler());
        MemberServiceSdk.LoginPolling("login: Zoë 😀");
        Check(login.Arrived.WaitOne(WaitMilliseconds), "the login result arrives");
        CheckEqual("login: Zoë 😀", LoggedTexts("MemberLogInPollingAsync").FirstOrDefault(),
                   "the login text the service got");
        CheckEqual("Zoë-😀-東京", MemberServiceSdk.GetUserMemberID(), "member id");
        CheckEqual("機械-1", MemberServiceSdk.GetMachineId(), "machine id");
        XmlElement info = ParseJson(MemberServiceSdk.GetMemberInfo());
        string[] expected = { "zoë@example.com", "Zoë", "Zoë", "O'Brien \"Z\"", "", "\u0001\n" };
        string[] keys = { "Email", "NickName", "FirstName", "LastName", "AvatarImageUrl", "RegisterDate" };
        for (int i = 0; i < keys.Length; ++i)
            CheckEqual(expected[i], Field(info, "MemberInfo/" + keys[i]), keys[i]);

        var refused = new[]
        {
            new { What = "a NUL inside", Call = (Action)(() => MemberServiceSdk.LoginPolling("a\0b")) },
            new { What = "a lone surrogate", Call = (Action)(() => MemberServiceSdk.LoginPolling("a\ud800b")) },
            new { What = "a reversed pair", Call = (Action)(() => MemberServiceSdk.EncryptStringRC4("\udc00\ud800")) },
            new { What = "null", Call = (Action)(() => MemberServiceSdk.LoginPolling(null)) },
        };
        int pollsBefore = LoggedTexts("MemberLogInPollingAsync").Count;
        foreach (var text in refused)
        {
            bool threw = false;
            try { text.Call(); }
            catch (ArgumentException) { threw = true; }
            Check(threw, "refused: " + text.What);
        }
        CheckEqual(pollsBefore, LoggedTexts("MemberLogInPollingAsync").Count, "no refused poll reached the service");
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

    private static bool RunInChild(Case chosen, string work)
    {
        string log = Path.Combine(work, "calls.jsonl");
        var start = new ProcessStartInfo("mono")
        {
            UseShellExecute = false,
            RedirectStandardOutput = true,
            RedirectStandardError = true,
        };
        start.ArgumentList_Add(typeof(BindingTests).Assembly.Location);
        start.ArgumentList_Add("--case");
        start.ArgumentList_Add(chosen.Name);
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
            string output = child.StandardOutput.ReadToEndAsync().Result;
            string errors = child.StandardError.ReadToEnd();
            if (!child.WaitForExit(60000))
            {
                child.Kill();
                errors += "timed out\n";
            }
            bool passed = child.HasExited && child.ExitCode == 0;
            Console.WriteLine((passed ? "PASS " : "FAIL ") + chosen.Name);
            if (!passed)
                Console.WriteLine(output + errors);
            return passed;
        }
    }

    public static int Main(string[] args)
    {
        if (args.Length == 2 && args[0] == "--case")
            return RunOneCase(args[1]);
        int passed = 0, failed = 0;
        foreach (Case chosen in Cases)
        {
            string work = Path.Combine(Path.GetTempPath(), "kestrin-dotnet-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(work);
            try
            {
                if (RunInChild(chosen, work))
                    ++passed;
                else
                    ++failed;
            }
            finally
            {
                Directory.Delete(work, true);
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
