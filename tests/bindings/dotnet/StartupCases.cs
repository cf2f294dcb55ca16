// Cases of InitialAsync: starting the service from a UI thread without
// stopping its loop.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;
using Dorv.Kestrin;

internal static partial class BindingTests
{
    private static IEnumerable<Case> StartupCases()
    {
        yield return new Case
        {
            Name = "InitialAsync: the caller's loop runs on through a slow start-up, the await comes back to it",
            Scenario = "{\"startup_ms\":1500}",
            Run = StartupOffTheLoop,
        };
        yield return new Case
        {
            Name = "InitialAsync gives what Initial gives when the start-up fails",
            Scenario = "{\"throws\":{\"CDorvMemberWebService\":0}}",
            Run = StartupFails,
        };
        yield return new Case { Name = "InitialAsync refuses a name it cannot pass, at the call", Run = StartupRefusals };
    }

    // While the start-up runs, work posted to the loop goes on running (a
    // tick every 10 ms, as a UI timer); the await continues on the loop, and
    // the service is ready then.
    private static void StartupOffTheLoop()
    {
        using (var loop = new MessageLoop())
        {
            long longestGap = 0;
            int ticks = 0;
            var ticking = new CancellationTokenSource();
            string problems = Finish(loop.Run(async () =>
            {
                var wrong = new List<string>();
                Func<Task> tick = async () =>
                {
                    var gap = Stopwatch.StartNew();
                    while (!ticking.IsCancellationRequested)
                    {
                        await Task.Delay(10);
                        longestGap = Math.Max(longestGap, gap.ElapsedMilliseconds);
                        gap.Restart();
                        ++ticks;
                    }
                };
                Task ticker = tick();
                var clock = Stopwatch.StartNew();
                Task<bool> start = MemberServiceSdk.InitialAsync("dotnet-initial-async");
                if (clock.ElapsedMilliseconds > 500)
                    wrong.Add("InitialAsync returned after " + clock.ElapsedMilliseconds + " ms");
                bool ready = await start;
                long took = clock.ElapsedMilliseconds;
                if (Thread.CurrentThread != loop.Thread)
                    wrong.Add("the await continued off the loop");
                if (!ready)
                    wrong.Add("InitialAsync gave false");
                if (took < 1400)
                    wrong.Add("the start-up took " + took + " ms, shorter than the scenario's");
                if (MemberServiceSdk.GetMachineId() == "")
                    wrong.Add("the service is not ready after the await");
                // A second start starts nothing and says ready at once.
                clock.Restart();
                if (!await MemberServiceSdk.InitialAsync("dotnet-initial-async again"))
                    wrong.Add("a second InitialAsync gave false");
                if (clock.ElapsedMilliseconds > 1000)
                    wrong.Add("a second InitialAsync took " + clock.ElapsedMilliseconds + " ms");
                int result = await MemberServiceSdk.LoginPollingAsync("after InitialAsync");
                if (result != MemberServiceSdk.LoginSuccess)
                    wrong.Add("a poll after InitialAsync gave " + result);
                ticking.Cancel();
                await ticker;
                return string.Join("; ", wrong);
            }), "the loop's work");
            CheckEqual("", problems, "on the loop");
            Check(ticks > 50, "the loop ticked " + ticks + " times through a 1.5 s start-up");
            // Generous for a loaded machine; a loop held by the start-up shows 1500 ms.
            Check(longestGap < 750, "the loop's longest gap was " + longestGap + " ms");
            CheckEqual(1, LoggedCalls("Start"), "the service started once");
        }
    }

    private static int LoggedCalls(string op)
    {
        string log = Environment.GetEnvironmentVariable("DORV_STANDIN_LOG");
        if (log == null || !File.Exists(log))
            return 0;
        return ReadLog(log).Split('\n').Count(line => line.Trim() != "" && Field(ParseJson(line), "op") == op);
    }

    private static void StartupFails()
    {
        bool refused = Finish(MemberServiceSdk.InitialAsync("dotnet-initial-async-fails"), "InitialAsync");
        CheckEqual(false, refused, "InitialAsync when the service cannot be made");
        CheckEqual(false, MemberServiceSdk.Initial("dotnet-initial-fails"), "Initial after it");
        CheckEqual(false, MemberServiceSdk.SetLoginCallback(result => { }), "the relay is not installed");
        Task<int> poll = MemberServiceSdk.LoginPollingAsync("after a failed start-up");
        Check(poll.IsFaulted && poll.Exception.InnerException is InvalidOperationException,
              "a poll after a failed start-up faults its task");
    }

    private static void StartupRefusals()
    {
        var rows = new[]
        {
            new { Name = (string)null, Error = typeof(ArgumentNullException) },
            new { Name = "a\0b", Error = typeof(ArgumentException) },
        };
        foreach (var row in rows)
        {
            Exception thrown = null;
            try
            {
                MemberServiceSdk.InitialAsync(row.Name);
            }
            catch (Exception error)
            {
                thrown = error;
            }
            Check(thrown != null && thrown.GetType() == row.Error,
                  "InitialAsync(" + (row.Name == null ? "null" : "NUL inside") + ") throws " + row.Error.Name +
                      " at the call: " + thrown);
        }
        CheckEqual(0, LoggedCalls("Start"), "nothing started");
    }
}
