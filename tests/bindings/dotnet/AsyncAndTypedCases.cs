// Cases of LoginPollingAsync, LoginCompleted and the typed member information.
using System;
using System.Collections.Concurrent;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;
using System.Xml;
using Dorv.Kestrin;

// A message loop on one thread, as a WinForms or WPF application has: work
// posted to it runs on that thread, in order.
internal sealed class MessageLoop : SynchronizationContext, IDisposable
{
    private readonly BlockingCollection<KeyValuePair<SendOrPostCallback, object>> m_queue =
        new BlockingCollection<KeyValuePair<SendOrPostCallback, object>>();
    private readonly Thread m_thread;

    public MessageLoop()
    {
        m_thread = new Thread(Loop) { IsBackground = true, Name = "message loop" };
        m_thread.Start();
    }

    public Thread Thread
    {
        get { return m_thread; }
    }

    public override void Post(SendOrPostCallback work, object state)
    {
        m_queue.Add(new KeyValuePair<SendOrPostCallback, object>(work, state));
    }

    public override void Send(SendOrPostCallback work, object state)
    {
        throw new NotSupportedException("the loop takes posted work only");
    }

    public override SynchronizationContext CreateCopy()
    {
        return this;
    }

    // Runs work on the loop and gives its task's outcome.
    public Task<T> Run<T>(Func<Task<T>> work)
    {
        var outcome = new TaskCompletionSource<T>();
        Post(state =>
        {
            work().ContinueWith(done =>
            {
                if (done.IsFaulted)
                    outcome.SetException(done.Exception.InnerExceptions);
                else if (done.IsCanceled)
                    outcome.SetCanceled();
                else
                    outcome.SetResult(done.Result);
            }, TaskContinuationOptions.ExecuteSynchronously);
        }, null);
        return outcome.Task;
    }

    private void Loop()
    {
        SetSynchronizationContext(this);
        foreach (KeyValuePair<SendOrPostCallback, object> item in m_queue.GetConsumingEnumerable())
            item.Key(item.Value);
    }

    public void Dispose()
    {
        m_queue.CompleteAdding();
        m_thread.Join();
    }
}

internal static partial class BindingTests
{
    private sealed class StatusRow
    {
        public string Scenario;
        public MemberStatus Status;
        public string Word;
    }

    // Each status word, from the login information result that gives it.
    private static readonly StatusRow[] StatusRows =
    {
        new StatusRow { Scenario = "{\"logged_in\":true}", Status = MemberStatus.Success, Word = "Success" },
        new StatusRow { Scenario = "{\"logged_in\":false}", Status = MemberStatus.NoLogin, Word = "NoLogin" },
        new StatusRow { Scenario = "{\"logged_in\":true,\"login_info_result\":-3}", Status = MemberStatus.NotAuth, Word = "NotAuth" },
        new StatusRow { Scenario = "{\"logged_in\":true,\"login_info_result\":6}", Status = MemberStatus.TokenExpire, Word = "TokenExpire" },
        new StatusRow { Scenario = "{\"logged_in\":true,\"login_info_result\":3}", Status = MemberStatus.DbFail, Word = "DB_Fail" },
        new StatusRow { Scenario = "{\"logged_in\":true,\"login_info_result\":99}", Status = MemberStatus.GeneralError, Word = "GeneralError" },
        new StatusRow { Scenario = "{\"logged_in\":true,\"login_info_result\":-7}", Status = MemberStatus.NoInternet, Word = "NoInternet" },
        new StatusRow { Scenario = "{\"logged_in\":true,\"login_info_result\":-8}", Status = MemberStatus.ConnectionTimeout, Word = "ConnectionTimeout" },
    };

    private static IEnumerable<Case> AsyncAndTypedCases()
    {
        yield return new Case
        {
            Name = "awaits and LoginCompleted run on the host's message loop, 1000 polls",
            Scenario = "{\"login_poll_ms\":1}",
            Run = OnTheMessageLoop,
            TimeoutSeconds = 120,
        };
        yield return new Case
        {
            Name = "without a context, results come on the thread pool, never the service's thread",
            Scenario = "{\"login_poll_ms\":5}",
            Run = WithoutContext,
        };
        yield return new Case
        {
            Name = "a cancelled await drops its own report, not the next poll's",
            Scenario = "{\"login_poll_ms\":400}",
            Run = Cancellation,
        };
        yield return new Case { Name = "LoginPollingAsync refuses what it cannot start", Run = AsyncRefusals };
        yield return new Case
        {
            Name = "a poll the service refuses faults its task",
            Scenario = "{\"throws\":{\"MemberLogInPollingAsync\":1}}",
            Run = ServiceRefusesPoll,
        };
        foreach (StatusRow row in StatusRows)
        {
            StatusRow chosen = row;
            yield return new Case
            {
                Name = "typed member information: " + row.Word,
                Scenario = row.Scenario,
                Run = () => TypedStatus(chosen),
            };
        }
        yield return new Case
        {
            Name = "typed member information: non-ASCII, escaped and lone-surrogate profile",
            Scenario = "{\"logged_in\":true,\"login_info\":[\"t\",\"zo\\u00eb@example.com\",\"\\u6771\\u4eac \\ud83d\\ude00\"," +
                       "\"a\\ud800b\",\"O'Brien \\\"Z\\\" \\\\ /\",\"\",\"\\u0001\\n\\t\\u001f\"]}",
            Run = TypedProfile,
        };
        yield return new Case { Name = "documents that do not parse give Unknown and the reason", Run = BadDocuments };
#if NET
        yield return new Case
        {
            Name = "unloading the binding's context after a report throws at once; the host exits with its status",
            Run = UnloadRefused,
            Runs = 20,
        };
#endif
    }

#if NET
    // A copy of the binding in a collectible context runs a session; its
    // Unload must throw rather than leave the service calling into code that
    // is gone, and the host must still exit with its status.
    private static void UnloadRefused()
    {
        var context = new System.Runtime.Loader.AssemblyLoadContext("binding", true);
        System.Reflection.Assembly copy = context.LoadFromAssemblyPath(typeof(MemberServiceSdk).Assembly.Location);
        Type sdk = copy.GetType("Dorv.Kestrin.MemberServiceSdk");
        Func<string, object[], object> call = (name, arguments) => sdk.GetMethod(name).Invoke(null, arguments);
        CheckEqual(true, (bool)call("Initial", new object[] { "dotnet-unload" }), "Initial in the context");
        var poll = (Task<int>)call("LoginPollingAsync", new object[] { "unload", CancellationToken.None });
        CheckEqual(MemberServiceSdk.LoginSuccess, Finish(poll, "the poll"), "the poll's result");
        CheckEqual(true, (bool)call("SetLoginCallback", new object[] { null }), "clearing the callback");
        var clock = Stopwatch.StartNew();
        Exception refused = null;
        try
        {
            context.Unload();
        }
        catch (InvalidOperationException error)
        {
            refused = error;
        }
        Check(refused != null && refused.Message.Contains("cannot be unloaded"), "Unload throws: " + refused);
        Check(clock.ElapsedMilliseconds < 20000, "Unload threw after " + clock.ElapsedMilliseconds + " ms");
        var again = (Task<int>)call("LoginPollingAsync", new object[] { "after the refused unload", CancellationToken.None });
        CheckEqual(MemberServiceSdk.LoginSuccess, Finish(again, "a poll after the refused unload"), "its result");
    }
#endif

    private static int LoggedPolls()
    {
        return LoggedTexts("MemberLogInPollingAsync").Count;
    }

    private static T Finish<T>(Task<T> task, string what)
    {
        Check(task.Wait(60000), what + ": done in time");
        return task.Result;
    }

    private const int LoopPolls = 1000, BatchPolls = 20;

    private static void OnTheMessageLoop()
    {
        CheckEqual(true, MemberServiceSdk.Initial("dotnet-message-loop"), "Initial");
        using (var loop = new MessageLoop())
        {
            string problems = Finish(loop.Run(async () =>
            {
                var wrong = new List<string>();
                int events = 0;
                EventHandler<LoginCompletedEventArgs> onEvent = (sender, e) =>
                {
                    if (Thread.CurrentThread != loop.Thread)
                        wrong.Add("an event off the loop");
                    else if (!e.Succeeded || e.Result != MemberServiceSdk.LoginSuccess)
                        wrong.Add("event result " + e.Result);
                    else
                        ++events; // on the loop only
                };
                MemberServiceSdk.LoginCompleted += onEvent;
                for (int i = 0; i < LoopPolls; ++i)
                {
                    int result = await MemberServiceSdk.LoginPollingAsync("poll " + i);
                    if (Thread.CurrentThread != loop.Thread)
                        wrong.Add("poll " + i + " continued off the loop");
                    if (result != MemberServiceSdk.LoginSuccess)
                        wrong.Add("poll " + i + " gave " + result);
                }
                // Several out at once: each task gets a report, on the loop.
                Task<int>[] batch = Enumerable.Range(0, BatchPolls)
                                        .Select(i => MemberServiceSdk.LoginPollingAsync("batch " + i)).ToArray();
                int[] results = await Task.WhenAll(batch);
                if (Thread.CurrentThread != loop.Thread)
                    wrong.Add("the batch continued off the loop");
                if (results.Any(r => r != MemberServiceSdk.LoginSuccess))
                    wrong.Add("batch results " + string.Join(",", results));
                var clock = Stopwatch.StartNew();
                while (events < LoopPolls + BatchPolls && clock.ElapsedMilliseconds < WaitMilliseconds)
                    await Task.Delay(5);
                MemberServiceSdk.LoginCompleted -= onEvent;
                if (events != LoopPolls + BatchPolls)
                    wrong.Add(events + " events on the loop for " + (LoopPolls + BatchPolls) + " polls");
                return string.Join("; ", wrong.Take(5));
            }), "the polls on the loop");
            CheckEqual("", problems, "what went wrong on the loop");
        }
        CheckEqual(LoopPolls + BatchPolls, LoggedPolls(), "polls the service got");
    }

    private static void WithoutContext()
    {
        CheckEqual(true, MemberServiceSdk.Initial("dotnet-no-context"), "Initial");
        int serviceThread = -1;
        MemberServiceSdk.SetLoginCallback(result => Volatile.Write(ref serviceThread, Thread.CurrentThread.ManagedThreadId));
        var failures = new ConcurrentQueue<Exception>();
        MemberServiceSdk.LoginCallbackFailed += failures.Enqueue;
        var eventThreads = new ConcurrentQueue<int>();
        var removedHeard = new ConcurrentQueue<int>();
        EventHandler<LoginCompletedEventArgs> removed = (sender, e) => removedHeard.Enqueue(e.Result);
        MemberServiceSdk.LoginCompleted += (sender, e) => eventThreads.Enqueue(Thread.CurrentThread.ManagedThreadId);
        MemberServiceSdk.LoginCompleted += (sender, e) => { throw new InvalidOperationException("from an event handler"); };
        MemberServiceSdk.LoginCompleted += removed;
        MemberServiceSdk.LoginCompleted -= removed;
        for (int i = 0; i < 20; ++i)
        {
            Task<int> poll = MemberServiceSdk.LoginPollingAsync("no context " + i);
            // Would run inline where the task completes, were it not run asynchronously.
            Task<int> where = poll.ContinueWith(done => Thread.CurrentThread.ManagedThreadId,
                                                TaskContinuationOptions.ExecuteSynchronously);
            CheckEqual(MemberServiceSdk.LoginSuccess, Finish(poll, "poll " + i), "poll " + i);
            int thread = Finish(where, "continuation " + i);
            Check(thread != Volatile.Read(ref serviceThread), "continuation " + i + " ran on the service's thread");
        }
        var clock = Stopwatch.StartNew();
        while ((eventThreads.Count < 20 || failures.Count < 20) && clock.ElapsedMilliseconds < WaitMilliseconds)
            Thread.Sleep(5);
        CheckEqual(20, eventThreads.Count, "events heard");
        Check(eventThreads.All(t => t != serviceThread), "an event ran on the service's thread");
        CheckEqual(0, removedHeard.Count, "events heard by a removed handler");
        CheckEqual(20, failures.Count, "event handler exceptions handed on");
        CheckEqual("from an event handler", failures.First().Message, "the exception handed on");
    }

    private static void Cancellation()
    {
        CheckEqual(true, MemberServiceSdk.Initial("dotnet-cancellation"), "Initial");
        int reports = 0;
        MemberServiceSdk.SetLoginCallback(result => Interlocked.Increment(ref reports));

        var before = new CancellationTokenSource();
        before.Cancel();
        Task<int> never = MemberServiceSdk.LoginPollingAsync("never", before.Token);
        Check(never.IsCanceled, "a token cancelled before starts nothing and cancels the task");
        CheckEqual(0, LoggedPolls(), "polls after a cancelled start");

        var cancel = new CancellationTokenSource();
        Task<int> first = MemberServiceSdk.LoginPollingAsync("cancelled", cancel.Token);
        cancel.Cancel();
        try
        {
            first.Wait(WaitMilliseconds);
        }
        catch (AggregateException error)
        {
            Check(error.InnerException is TaskCanceledException, "cancelled with " + error.InnerException);
        }
        Check(first.IsCanceled, "the cancelled task is cancelled");
        Thread.Sleep(150);
        var clock = Stopwatch.StartNew();
        Task<int> second = MemberServiceSdk.LoginPollingAsync("after the cancelled one");
        CheckEqual(MemberServiceSdk.LoginSuccess, Finish(second, "the next poll"), "the next poll's result");
        // Its own report comes 400 ms after it; the cancelled poll's 250 ms after it.
        Check(clock.ElapsedMilliseconds >= 360,
              "the next poll completed after " + clock.ElapsedMilliseconds + " ms: with the cancelled poll's report");
        CheckEqual(MemberServiceSdk.LoginSuccess, Finish(MemberServiceSdk.LoginPollingAsync("one more"), "one more"),
                   "a poll after that");
        CheckEqual(3, Volatile.Read(ref reports), "reports the raw handler heard");
        CheckEqual(3, LoggedPolls(), "polls the service got");
    }

    private static void AsyncRefusals()
    {
        Task<int> early = MemberServiceSdk.LoginPollingAsync("before Initial");
        Check(early.IsFaulted && early.Exception.InnerException is InvalidOperationException,
              "a poll before Initial faults with InvalidOperationException: " + early.Status);
        CheckEqual(true, MemberServiceSdk.Initial("dotnet-async-refusals"), "Initial");
        var refused = new[]
        {
            new { What = "a NUL inside", Text = "a\0b" },
            new { What = "null", Text = (string)null },
        };
        foreach (var row in refused)
        {
            bool threw = false;
            try
            {
                MemberServiceSdk.LoginPollingAsync(row.Text);
            }
            catch (ArgumentException)
            {
                threw = true;
            }
            Check(threw, "refused at once: " + row.What);
        }
        CheckEqual(0, LoggedPolls(), "no refused poll reached the service");
        CheckEqual(MemberServiceSdk.LoginSuccess, Finish(MemberServiceSdk.LoginPollingAsync("fine"), "a good poll"),
                   "a good poll after the refused ones");
    }

    private static void ServiceRefusesPoll()
    {
        CheckEqual(true, MemberServiceSdk.Initial("dotnet-service-refuses"), "Initial");
        Task<int> first = MemberServiceSdk.LoginPollingAsync("answered");
        Task<int> second = MemberServiceSdk.LoginPollingAsync("refused");
        Check(second.IsFaulted && second.Exception.InnerException is InvalidOperationException,
              "the refused poll's task faults: " + second.Status);
        CheckEqual(MemberServiceSdk.LoginSuccess, Finish(first, "the answered poll"), "the answered poll's result");
    }

    private static void TypedStatus(StatusRow row)
    {
        CheckEqual(MemberStatus.GeneralError, MemberServiceSdk.ReadMemberInfo().Status, "before Initial");
        CheckEqual(true, MemberServiceSdk.Initial("dotnet-typed"), "Initial");
        string document = MemberServiceSdk.GetMemberInfo();
        MemberInfo info = MemberInfo.Parse(document);
        XmlElement raw = ParseJson(document);
        CheckEqual(row.Status, info.Status, "Status of " + document);
        CheckEqual(Field(raw, "Status"), info.StatusWord, "the status word");
        CheckEqual(row.Word, MemberInfo.WordOf(info.Status), "the word of the status");
        CheckEqual(null, info.Problem, "no problem");
        CheckEqual(document, info.Raw, "the raw document");
        string[] keys = { "Email", "NickName", "FirstName", "LastName", "AvatarImageUrl", "RegisterDate" };
        string[] typed = { info.Email, info.NickName, info.FirstName, info.LastName, info.AvatarImageUrl, info.RegisterDate };
        for (int i = 0; i < keys.Length; ++i)
            CheckEqual(Field(raw, "MemberInfo/" + keys[i]), typed[i], keys[i]);
        if (row.Status == MemberStatus.Success)
            CheckEqual("ada.lovelace@example.com", info.Email, "the demo member's Email");
        CheckEqual(info.Status, MemberServiceSdk.ReadMemberInfo().Status, "ReadMemberInfo");
    }

    private static void TypedProfile()
    {
        CheckEqual(true, MemberServiceSdk.Initial("dotnet-typed-profile"), "Initial");
        MemberInfo info = MemberServiceSdk.ReadMemberInfo();
        CheckEqual(MemberStatus.Success, info.Status, "Status of " + info.Raw);
        var rows = new[]
        {
            new { Key = "Email", Expected = "zoë@example.com", Got = info.Email },
            new { Key = "NickName", Expected = "東京 😀", Got = info.NickName },
            new { Key = "FirstName", Expected = "a\ud800b", Got = info.FirstName },
            new { Key = "LastName", Expected = "O'Brien \"Z\" \\ /", Got = info.LastName },
            new { Key = "AvatarImageUrl", Expected = "", Got = info.AvatarImageUrl },
            new { Key = "RegisterDate", Expected = "\u0001\n\t\u001f", Got = info.RegisterDate },
        };
        foreach (var row in rows)
            CheckEqual(row.Expected, row.Got, row.Key);
    }

    private static void BadDocuments()
    {
        string deep = new string('[', 10000) + new string(']', 10000);
        var rows = new[]
        {
            new { Text = "", Status = MemberStatus.Unknown, Word = (string)null, Problem = "does not parse" },
            new { Text = "{\"Status\":\"NoLogin\"", Status = MemberStatus.Unknown, Word = (string)null, Problem = "does not parse" },
            new { Text = "{\"Status\":\"NoLogin\"} x", Status = MemberStatus.Unknown, Word = (string)null, Problem = "does not parse" },
            new { Text = "{\"Status\":\"No\\qLogin\"}", Status = MemberStatus.Unknown, Word = (string)null, Problem = "does not parse" },
            new { Text = deep, Status = MemberStatus.Unknown, Word = (string)null, Problem = "does not parse" },
            new { Text = "[\"Success\"]", Status = MemberStatus.Unknown, Word = (string)null, Problem = "not a JSON object" },
            new { Text = "{\"Status\":2}", Status = MemberStatus.Unknown, Word = (string)null, Problem = "not a text" },
            new { Text = "{\"MemberInfo\":{}}", Status = MemberStatus.Unknown, Word = (string)null, Problem = "no \"Status\"" },
            new { Text = "{\"Status\":\"Bogus\"}", Status = MemberStatus.Unknown, Word = "Bogus", Problem = "unknown status word \"Bogus\"" },
            new { Text = "{\"Status\":\"success\"}", Status = MemberStatus.Unknown, Word = "success", Problem = "unknown status word" },
            new { Text = "{\n\"Status\":\"GeneralError\"\n}", Status = MemberStatus.GeneralError, Word = "GeneralError", Problem = (string)null },
            new { Text = "{\"Status\":\"Success\",\"MemberInfo\":\"none\"}", Status = MemberStatus.Success, Word = "Success", Problem = (string)null },
        };
        foreach (var row in rows)
        {
            string shown = row.Text.Length > 40 ? row.Text.Substring(0, 40) + "..." : row.Text;
            MemberInfo info = MemberInfo.Parse(row.Text);
            CheckEqual(row.Status, info.Status, "Status of " + shown);
            CheckEqual(row.Word, info.StatusWord, "status word of " + shown);
            CheckEqual(row.Text, info.Raw, "raw text of " + shown);
            if (row.Problem == null)
                CheckEqual(null, info.Problem, "problem of " + shown);
            else
                Check(info.Problem != null && info.Problem.Contains(row.Problem),
                      "problem of " + shown + ": <" + info.Problem + "> should say " + row.Problem);
            CheckEqual(null, info.Email, "Email of " + shown);
        }
        MemberInfo partial = MemberInfo.Parse("{\"Status\":\"Success\",\"MemberInfo\":{\"Email\":\"a\\u00e9\",\"NickName\":7}}");
        CheckEqual("aé", partial.Email, "a profile field present");
        CheckEqual(null, partial.NickName, "a profile field that is not a text");
        CheckEqual(null, partial.FirstName, "a profile field absent");
        bool threw = false;
        try
        {
            MemberInfo.Parse(null);
        }
        catch (ArgumentNullException)
        {
            threw = true;
        }
        Check(threw, "a null document is an argument error");
        CheckEqual(null, MemberInfo.WordOf(MemberStatus.Unknown), "Unknown has no word");
    }
}
