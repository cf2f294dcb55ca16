// The host table's driver for the .NET binding, on .NET, on Mono (the net462
// assembly) and on .NET under wine:
//   HostTableDriver --column COLUMN TABLE [CASE_ID ...]
// runs each case of TABLE (tests/host-cases/cases.json) in a child process of
// its own (this program again, with --child) and prints one CASE line per
// case. It maps the table's steps to the binding's calls and compares what
// they gave with what the case expects; no case lives here. KESTRIN_CASE_SEED
// sets the sweeps' seed.
//
// .NET's forms of the table's steps: the host's steps run on the main thread
// under a SynchronizationContext of the driver's own (a message loop, as a
// window's thread has), so an await continues there and a LoginCompleted
// handler added there runs there; a host `sleep`, `wait` or `wait_calls`
// awaits and leaves the loop free meanwhile. A handler's steps and a `thread`'s
// block where they run. `exit` "return" returns the status from Main, "exit"
// calls Environment.Exit; `raise` throws; `await` awaits LoginPollingAsync's
// task and `cancel` cancels its token; `subscribe` adds a handler of that name
// to LoginCompleted on the thread the step runs on (its calls are recorded as
// a handler's, with "event:NAME" in the order).
using System;
using System.Collections.Concurrent;
using System.Collections.Generic;
using System.Diagnostics;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;
using System.Threading;
using System.Threading.Tasks;
using Dorv.Kestrin;

internal sealed class Unsupported : Exception
{
    public Unsupported(string message) : base(message) { }
}

// A call that threw, or a task that faulted or was cancelled.
internal sealed class Raised
{
    public readonly Exception Error;

    public Raised(Exception error)
    {
        Error = error;
    }
}

// The steps ended with exit "return".
internal sealed class Returned : Exception
{
    public readonly int Status;

    public Returned(int status)
    {
        Status = status;
    }
}

// ---- the table's values ------------------------------------------------------

internal sealed class Context
{
    public const string Binding = "dotnet";
    public Dictionary<string, object> Table;
    public Dictionary<string, object> Case;
    public string Column;
    public readonly ConcurrentDictionary<string, object> Labels = new ConcurrentDictionary<string, object>();

    public object Lookup(object byName)
    {
        var names = byName as Dictionary<string, object>;
        if (names == null)
            return null;
        object found;
        if (names.TryGetValue(Column, out found) || names.TryGetValue(Binding, out found))
            return found;
        return null;
    }

    public bool Has(object byName)
    {
        var names = byName as Dictionary<string, object>;
        return names != null && (names.ContainsKey(Column) || names.ContainsKey(Binding));
    }
}

internal static class Values
{
    public static Dictionary<string, object> Object(object value)
    {
        return value as Dictionary<string, object>;
    }

    public static object Field(object value, string key)
    {
        var members = Object(value);
        object found;
        return members != null && members.TryGetValue(key, out found) ? found : null;
    }

    public static bool HasField(object value, string key)
    {
        var members = Object(value);
        return members != null && members.ContainsKey(key);
    }

    public static long Count(object value, Context context)
    {
        if (value is long)
            return (long)value;
        object longest = context.Lookup(Field(context.Table, "longest_text"));
        if (!(longest is long))
            throw new Unsupported("no longest_text for " + context.Column);
        if ("longest".Equals(value))
            return (long)longest;
        if ("longest+1".Equals(value))
            return (long)longest + 1;
        throw new Unsupported("count " + Json.Write(value));
    }

    public static bool IsText(object value)
    {
        var members = Object(value);
        return members != null &&
               (members.ContainsKey("units") || members.ContainsKey("repeat") || members.ContainsKey("concat") ||
                members.ContainsKey("bytes"));
    }

    public static string Text(object value, Context context)
    {
        if (value is string)
            return (string)value;
        if (!IsText(value))
            throw new Unsupported("text " + Json.Write(value));
        var members = Object(value);
        if (members.ContainsKey("units"))
        {
            var built = new StringBuilder();
            foreach (object unit in (List<object>)members["units"])
                built.Append((char)(long)unit);
            return built.ToString();
        }
        if (members.ContainsKey("repeat"))
        {
            string part = Text(members["repeat"], context);
            long count = Count(members["count"], context);
            if (part.Length == 1)
                return new string(part[0], checked((int)count));
            var built = new StringBuilder(checked((int)(part.Length * count)));
            for (long i = 0; i < count; ++i)
                built.Append(part);
            return built.ToString();
        }
        if (members.ContainsKey("concat"))
            return string.Concat(((List<object>)members["concat"]).Select(part => Text(part, context)));
        throw new Unsupported("raw bytes: .NET's texts are strings");
    }

    // A JSON value with its text forms made texts.
    public static object Normalised(object value, Context context)
    {
        if (IsText(value))
            return Text(value, context);
        var items = value as List<object>;
        if (items != null)
            return items.Select(item => Normalised(item, context)).ToList();
        var members = Object(value);
        if (members != null)
            return members.ToDictionary(member => member.Key, member => Normalised(member.Value, context));
        return value;
    }

    public static bool JsonEqual(object a, object b)
    {
        if (a == null || b == null)
            return a == null && b == null;
        if ((a is long || a is int) && (b is long || b is int))
            return Convert.ToInt64(a) == Convert.ToInt64(b);
        var listA = a as List<object>;
        var listB = b as List<object>;
        if (listA != null || listB != null)
            return listA != null && listB != null && listA.Count == listB.Count &&
                   listA.Zip(listB, JsonEqual).All(same => same);
        var objectA = Object(a);
        var objectB = Object(b);
        if (objectA != null || objectB != null)
            return objectA != null && objectB != null && objectA.Count == objectB.Count &&
                   objectA.All(member => objectB.ContainsKey(member.Key) && JsonEqual(member.Value, objectB[member.Key]));
        return a.Equals(b);
    }

    // The binding's documented errors by the table's kinds.
    public static string ErrorKind(Exception error)
    {
        if (error is ArgumentOutOfRangeException)
            return "range";
        if (error is ArgumentException)
            return "argument";
        if (error is OperationCanceledException)
            return "cancelled";
        if (error is InvalidOperationException && error.Message.Contains("started no poll"))
            return "polling";
        return "unexpected " + error.GetType().Name;
    }

    public static string Show(object value)
    {
        var raised = value as Raised;
        if (raised != null)
            return "raised " + ErrorKind(raised.Error) + " (" + raised.Error.GetType().Name + ": " + raised.Error.Message + ")";
        var text = value as string;
        if (text != null && text.Length > 80)
            return "a text of " + text.Length + " units beginning " + Json.Write(text.Substring(0, 40));
        string shown = Json.Write(value);
        return shown.Length > 200 ? shown.Substring(0, 200) + "..." : shown;
    }

    public static string Brief(object value)
    {
        string shown = Json.Write(value);
        return shown.Length > 200 ? shown.Substring(0, 200) + "..." : shown;
    }

    // Whether `got` meets `expected`.
    public static bool Meets(object got, object expected, Context context)
    {
        var raised = got as Raised;
        var wanted = Object(expected);
        if (raised != null)
        {
            if (wanted == null || IsText(expected))
                return false;
            if (wanted.ContainsKey("error"))
                return ErrorKind(raised.Error) == (string)wanted["error"];
            if (wanted.ContainsKey("any_of"))
                return ((List<object>)wanted["any_of"]).Any(one => Meets(got, one, context));
            return false;
        }
        var list = expected as List<object>;
        if (list != null)
        {
            var gotList = got as List<object>;
            return gotList != null && gotList.Count == list.Count && list.Zip(gotList, (e, g) => Meets(g, e, context)).All(ok => ok);
        }
        if (wanted == null)
            return JsonEqual(got, expected);
        if (IsText(expected))
            return Equals(got, Text(expected, context));
        if (wanted.ContainsKey("same_as"))
            return JsonEqual(got, Labelled((string)wanted["same_as"], context));
        if (wanted.ContainsKey("not_same_as"))
            return !JsonEqual(got, Labelled((string)wanted["not_same_as"], context));
        if (wanted.ContainsKey("hex"))
        {
            var hex = got as string;
            return hex != null && hex.Length == 2 * Count(wanted["hex"], context) &&
                   hex.All(c => (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
        }
        if (wanted.ContainsKey("json_has"))
        {
            Dictionary<string, object> parsed;
            try
            {
                parsed = Object(Json.Parse((string)got));
            }
            catch (Exception)
            {
                return false;
            }
            return parsed != null &&
                   Object(wanted["json_has"]).All(member => parsed.ContainsKey(member.Key) &&
                                                            JsonEqual(parsed[member.Key], Normalised(member.Value, context)));
        }
        if (wanted.ContainsKey("error"))
            return false; // the call gave a result
        if (wanted.ContainsKey("any_of"))
            return ((List<object>)wanted["any_of"]).Any(one => Meets(got, one, context));
        if (wanted.ContainsKey("at_least"))
            return (got is long || got is int) && Convert.ToInt64(got) >= (long)wanted["at_least"];
        if (wanted.ContainsKey("at_most"))
            return (got is long || got is int) && Convert.ToInt64(got) <= (long)wanted["at_most"];
        throw new Unsupported("expectation " + Brief(expected));
    }

    private static object Labelled(string label, Context context)
    {
        object found;
        if (!context.Labels.TryGetValue(label, out found))
            throw new Unsupported("no step labelled " + label);
        return found;
    }

    // Substitutes the sweep's value for each "$v".
    public static object WithValue(object node, long value)
    {
        if ("$v".Equals(node))
            return value;
        var items = node as List<object>;
        if (items != null)
            return items.Select(item => WithValue(item, value)).ToList();
        var members = Object(node);
        if (members != null)
            return members.ToDictionary(member => member.Key, member => WithValue(member.Value, value));
        return node;
    }

    public static bool HasExit(object node)
    {
        var items = node as List<object>;
        if (items != null)
            return items.Any(HasExit);
        var members = Object(node);
        if (members != null)
            return "exit".Equals(Field(members, "do")) || members.Values.Any(HasExit);
        return false;
    }
}

// ---- the child: one run of one case -------------------------------------------

// The main thread's message loop: what is posted runs there, in order.
internal sealed class MainLoop : SynchronizationContext
{
    private readonly BlockingCollection<KeyValuePair<SendOrPostCallback, object>> m_queue =
        new BlockingCollection<KeyValuePair<SendOrPostCallback, object>>();

    public override void Post(SendOrPostCallback callback, object state)
    {
        try
        {
            m_queue.Add(new KeyValuePair<SendOrPostCallback, object>(callback, state));
        }
        catch (InvalidOperationException)
        {
            // the loop has ended: as a closed window's would, the work is dropped
        }
    }

    public override void Send(SendOrPostCallback callback, object state)
    {
        throw new NotSupportedException("the host's loop takes posted work only");
    }

    public void Run(Func<Task<int>> steps, out int status)
    {
        SetSynchronizationContext(this);
        Task<int> running = steps();
        running.ContinueWith(done => m_queue.CompleteAdding(), TaskScheduler.Default);
        foreach (KeyValuePair<SendOrPostCallback, object> work in m_queue.GetConsumingEnumerable())
            work.Key(work.Value);
        status = running.GetAwaiter().GetResult();
    }
}

internal sealed class HandlerRecord
{
    public int Calls;
    public readonly List<object> Results = new List<object>();
    public readonly List<object> Threads = new List<object>();
}

internal sealed class Poll
{
    public Task<int> Task;
    public CancellationTokenSource Cancel;
    public Task<object> Awaited; // the awaiting code: its result once it has resumed
}

internal sealed class Child
{
    private readonly Context m_context;
    private readonly int m_mainThread = Thread.CurrentThread.ManagedThreadId;
    private readonly object m_lock = new object();
    private readonly List<object> m_order = new List<object>();
    private readonly Dictionary<string, HandlerRecord> m_records = new Dictionary<string, HandlerRecord>();
    private readonly Dictionary<string, LoginResultCallback> m_handlers = new Dictionary<string, LoginResultCallback>();
    private readonly Dictionary<string, Poll> m_polls = new Dictionary<string, Poll>();
    private readonly ConcurrentDictionary<string, ManualResetEvent> m_events = new ConcurrentDictionary<string, ManualResetEvent>();

    public Child(Context context)
    {
        m_context = context;
    }

    private static void Write(string line)
    {
        Console.Out.Write(line + "\n");
        Console.Out.Flush();
    }

    private string Where()
    {
        return Thread.CurrentThread.ManagedThreadId == m_mainThread ? "main" : "other";
    }

    private void Report(string where, object got, object expected)
    {
        if (expected == null)
            return;
        bool ok;
        try
        {
            ok = Values.Meets(got, expected, m_context);
        }
        catch (Unsupported error)
        {
            Write("@@ fail " + where + ": unknown step " + error.Message);
            return;
        }
        if (!ok)
            Write("@@ fail " + where + ": " + Values.Show(got) + " != " + Values.Brief(expected));
    }

    private object Expectation(object step)
    {
        object byColumn = Values.Field(step, "expect_by");
        return m_context.Has(byColumn) ? m_context.Lookup(byColumn) : Values.Field(step, "expect");
    }

    private ManualResetEvent Event(string name)
    {
        return m_events.GetOrAdd(name, key => new ManualResetEvent(false));
    }

    private HandlerRecord Record(string name)
    {
        lock (m_lock)
        {
            HandlerRecord record;
            if (!m_records.TryGetValue(name, out record))
                m_records[name] = record = new HandlerRecord();
            return record;
        }
    }

    private string TextArgument(object step, int index)
    {
        var args = Values.Field(step, "args") as List<object>;
        object value = args != null && index < args.Count ? args[index] : null;
        return value == null ? null : Values.Text(value, m_context);
    }

    private static object Argument(object step, int index)
    {
        var args = Values.Field(step, "args") as List<object>;
        return args != null && index < args.Count ? args[index] : null;
    }

    private object Call(object step)
    {
        string name = (string)Values.Field(step, "call");
        try
        {
            switch (name)
            {
                case "Initial": return MemberServiceSdk.Initial(TextArgument(step, 0));
                case "GetUserMemberID": return MemberServiceSdk.GetUserMemberID();
                case "IsLogin": return MemberServiceSdk.IsLogin();
                case "MemberLogout": return MemberServiceSdk.MemberLogout();
                case "GetMachineId": return MemberServiceSdk.GetMachineId();
                case "GetMemberInfo": return MemberServiceSdk.GetMemberInfo();
                case "SetLoginCallback":
                {
                    var handler = Argument(step, 0) as string;
                    return MemberServiceSdk.SetLoginCallback(handler == null ? null : Handler(handler));
                }
                case "LoginPolling": return MemberServiceSdk.LoginPolling(TextArgument(step, 0));
                case "CheckInternetConnection": return MemberServiceSdk.CheckInternetConnection();
                case "EncryptStringRC4": return MemberServiceSdk.EncryptStringRC4(TextArgument(step, 0));
                case "SetUsingExternalProxyDialog": return MemberServiceSdk.SetUsingExternalProxyDialog((bool)Argument(step, 0));
                default: throw new Unsupported("call " + name);
            }
        }
        catch (Unsupported)
        {
            throw;
        }
        catch (Exception error)
        {
            return new Raised(error);
        }
    }

    private List<object> HandlerSteps(string name)
    {
        var steps = Values.Field(Values.Field(m_context.Case, "handlers"), name) as List<object>;
        if (steps == null)
            throw new Unsupported("handler " + name);
        return steps;
    }

    private void Delivered(string name, int result)
    {
        HandlerRecord record = Record(name);
        int call;
        lock (m_lock)
        {
            call = ++record.Calls;
            record.Results.Add((long)result);
            record.Threads.Add(Where());
        }
        lock (m_order)
            m_order.Add("handler:" + name);
        List<object> steps = HandlerSteps(name);
        for (int j = 0; j < steps.Count; ++j)
        {
            var on = Values.Field(steps[j], "on") as List<object>;
            if (on != null && !on.Any(k => (long)k == call))
                continue;
            string where = "handler " + name + " call " + call + " step " + (j + 1);
            object got;
            try
            {
                got = BlockingStep(steps[j], true);
            }
            catch (Unsupported error)
            {
                Write("@@ fail " + where + ": unknown step " + error.Message);
                Environment.Exit(97);
                return;
            }
            Label(steps[j], got);
            Report(where, got, Expectation(steps[j]));
        }
    }

    // The raw handler of that name: one delegate per name, so that installing
    // it again installs the same one.
    private LoginResultCallback Handler(string name)
    {
        lock (m_handlers)
        {
            LoginResultCallback handler;
            if (!m_handlers.TryGetValue(name, out handler))
            {
                HandlerSteps(name);
                handler = result => Delivered(name, result);
                m_handlers[name] = handler;
            }
            return handler;
        }
    }

    private void Label(object step, object got)
    {
        var label = Values.Field(step, "label") as string;
        if (label != null && !(got is Poll))
            m_context.Labels[label] = got;
    }

    private object Query(object step)
    {
        string action = (string)Values.Field(step, "do");
        var handler = Values.Field(step, "handler") as string;
        switch (action)
        {
            case "calls":
                lock (m_lock)
                    return (long)Record(handler).Calls;
            case "results":
                lock (m_lock)
                    return new List<object>(Record(handler).Results);
            case "threads":
                lock (m_lock)
                    return new List<object>(Record(handler).Threads);
            case "order":
                lock (m_order)
                    return new List<object>(m_order);
            default:
                throw new Unsupported("do " + Json.Write(action));
        }
    }

    private static int Status(object step)
    {
        return (int)(long)Values.Field(step, "status");
    }

    // A step that blocks where it runs: a handler's, a thread's.
    private object BlockingStep(object step, bool inHandler)
    {
        if (Values.HasField(step, "call"))
            return Call(step);
        string action = (string)Values.Field(step, "do");
        switch (action)
        {
            case "sleep":
                Thread.Sleep(TimeSpan.FromTicks(Ticks(step)));
                return null;
            case "signal":
                Event((string)Values.Field(step, "event")).Set();
                return null;
            case "wait":
                return Event((string)Values.Field(step, "event")).WaitOne((int)(long)Values.Field(step, "ms"));
            case "wait_calls":
            {
                var clock = Stopwatch.StartNew();
                var handler = (string)Values.Field(step, "handler");
                while (true)
                {
                    lock (m_lock)
                        if (Record(handler).Calls >= (long)Values.Field(step, "count"))
                            return true;
                    if (clock.ElapsedMilliseconds >= (long)Values.Field(step, "ms"))
                        return false;
                    Thread.Sleep(1);
                }
            }
            case "raise":
                if (!inHandler)
                    throw new Unsupported("raise outside a handler");
                throw new InvalidOperationException("raised by the case's handler");
            case "exit":
                if (!"exit".Equals(Values.Field(step, "how")))
                    throw new Unsupported("exit how " + Json.Write(Values.Field(step, "how")) + " off the main thread");
                Environment.Exit(Status(step));
                return null;
            case "thread":
                return RunThread(step);
            default:
                return Query(step);
        }
    }

    private static long Ticks(object step)
    {
        object us = Values.Field(step, "us");
        return us != null ? (long)us * 10 : (long)Values.Field(step, "ms") * TimeSpan.TicksPerMillisecond;
    }

    private object RunThread(object step)
    {
        var steps = (List<object>)Values.Field(step, "steps");
        var thread = new Thread(() =>
        {
            for (int j = 0; j < steps.Count; ++j)
            {
                string where = "thread step " + (j + 1);
                object got;
                try
                {
                    got = BlockingStep(steps[j], false);
                }
                catch (Unsupported error)
                {
                    Write("@@ fail " + where + ": unknown step " + error.Message);
                    Environment.Exit(97);
                    return;
                }
                Label(steps[j], got);
                Report(where, got, Expectation(steps[j]));
            }
        });
        thread.Start();
        if (!false.Equals(Values.Field(step, "join")))
            thread.Join();
        return null;
    }

    // The awaiting code of a poll: resumes where the host's code lives.
    private async Task<object> Awaiting(string label, Task<int> task)
    {
        try
        {
            int result = await task;
            lock (m_order)
                m_order.Add("await:" + label);
            return (long)result;
        }
        catch (Exception error)
        {
            return new Raised(error);
        }
    }

    private async Task<bool> Until(Func<bool> condition, long ms)
    {
        var clock = Stopwatch.StartNew();
        while (!condition())
        {
            if (clock.ElapsedMilliseconds >= ms)
                return false;
            await Task.Delay(1);
        }
        return true;
    }

    private async Task<object> HostStep(object step)
    {
        string call = Values.Field(step, "call") as string;
        if (call == "LoginPollingAsync")
        {
            var poll = new Poll { Cancel = new CancellationTokenSource() };
            try
            {
                poll.Task = MemberServiceSdk.LoginPollingAsync(TextArgument(step, 0), poll.Cancel.Token);
            }
            catch (Exception error)
            {
                return new Raised(error);
            }
            poll.Awaited = Awaiting((string)Values.Field(step, "label"), poll.Task);
            lock (m_polls)
                m_polls[(string)Values.Field(step, "label")] = poll;
            if (poll.Task.IsFaulted)
                return new Raised(poll.Task.Exception.InnerException);
            return true;
        }
        if (call != null)
            return Call(step);
        string action = (string)Values.Field(step, "do");
        switch (action)
        {
            case "sleep":
            {
                long ticks = Ticks(step);
                if (ticks >= 2 * TimeSpan.TicksPerMillisecond)
                    await Task.Delay(TimeSpan.FromTicks(ticks - TimeSpan.TicksPerMillisecond));
                var clock = Stopwatch.StartNew();
                long rest = Math.Min(ticks, TimeSpan.TicksPerMillisecond);
                while (clock.Elapsed.Ticks < rest)
                    await Task.Yield();
                return null;
            }
            case "wait":
            {
                ManualResetEvent set = Event((string)Values.Field(step, "event"));
                return await Until(() => set.WaitOne(0), (long)Values.Field(step, "ms"));
            }
            case "wait_calls":
            {
                var handler = (string)Values.Field(step, "handler");
                long count = (long)Values.Field(step, "count");
                return await Until(() => { lock (m_lock) return Record(handler).Calls >= count; }, (long)Values.Field(step, "ms"));
            }
            case "await":
            {
                Poll poll;
                lock (m_polls)
                    if (!m_polls.TryGetValue((string)Values.Field(step, "label"), out poll))
                        throw new Unsupported("no poll labelled " + Values.Field(step, "label"));
                if (await Task.WhenAny(poll.Awaited, Task.Delay((int)(long)Values.Field(step, "ms"))) != poll.Awaited)
                    return "still waiting";
                return poll.Awaited.Result;
            }
            case "cancel":
            {
                Poll poll;
                lock (m_polls)
                    if (!m_polls.TryGetValue((string)Values.Field(step, "label"), out poll))
                        throw new Unsupported("no poll labelled " + Values.Field(step, "label"));
                poll.Cancel.Cancel();
                return null;
            }
            case "subscribe":
            {
                var name = (string)Values.Field(step, "handler");
                MemberServiceSdk.LoginCompleted += (sender, args) =>
                {
                    HandlerRecord record = Record(name);
                    lock (m_lock)
                    {
                        ++record.Calls;
                        record.Results.Add((long)args.Result);
                        record.Threads.Add(Where());
                    }
                    lock (m_order)
                        m_order.Add("event:" + name);
                };
                return null;
            }
            case "exit":
                if ("return".Equals(Values.Field(step, "how")))
                    throw new Returned(Status(step));
                if ("exit".Equals(Values.Field(step, "how")))
                    Environment.Exit(Status(step));
                throw new Unsupported("exit how " + Json.Write(Values.Field(step, "how")));
            default:
                return BlockingStep(step, false);
        }
    }

    public async Task<int> Run()
    {
        var steps = (List<object>)Values.Field(m_context.Case, "steps");
        for (int j = 0; j < steps.Count; ++j)
        {
            string where = "step " + (j + 1);
            object got;
            try
            {
                got = await HostStep(steps[j]);
            }
            catch (Returned returned)
            {
                return returned.Status;
            }
            catch (Unsupported error)
            {
                Write("@@ fail " + where + ": unknown step " + error.Message);
                return 97;
            }
            Label(steps[j], got);
            Report(where, got, Expectation(steps[j]));
        }
        Write("@@ end");
        return 0;
    }
}

// ---- the parent: every case, each run a child -----------------------------------

internal static class HostTableDriver
{
    // This program again: mono and the assembly, dotnet and the assembly, or
    // an application host (a self-contained .exe) alone.
    private static ProcessStartInfo StartSelf(IEnumerable<string> arguments)
    {
        string assembly = typeof(HostTableDriver).Assembly.Location;
        string program;
        var all = new List<string>();
        if (Type.GetType("Mono.Runtime") != null)
        {
            program = "mono";
            all.Add(assembly);
        }
        else
        {
            program = Process.GetCurrentProcess().MainModule.FileName;
            if (Path.GetFileNameWithoutExtension(program) == "dotnet")
                all.Add(assembly);
        }
        all.AddRange(arguments);
        return new ProcessStartInfo(program)
        {
            UseShellExecute = false,
            RedirectStandardOutput = true,
            RedirectStandardError = true,
            Arguments = string.Join(" ", all.Select(a => "\"" + a.Replace("\\", "\\\\").Replace("\"", "\\\"") + "\"")),
        };
    }

    private static Dictionary<string, object> Expectation(Dictionary<string, object> testCase, Context context)
    {
        var expect = new Dictionary<string, object>(Values.Object(Values.Field(testCase, "expect")) ?? new Dictionary<string, object>());
        var byColumn = Values.Object(context.Lookup(Values.Field(testCase, "expect_by")));
        if (byColumn != null)
            foreach (KeyValuePair<string, object> member in byColumn)
                expect[member.Key] = member.Value;
        return expect;
    }

    private static string Excerpt(string text)
    {
        return Json.Write(text.Length > 300 ? text.Substring(0, 300) : text);
    }

    private static string TextCheck(string name, string output, object rule, Context context)
    {
        if (rule == null)
            return null;
        foreach (object wanted in (Values.Field(rule, "has") as List<object>) ?? new List<object>())
            if (!output.Contains(Values.Text(wanted, context)))
                return name + " lacks " + Json.Write(wanted) + ": " + Excerpt(output);
        foreach (object unwanted in (Values.Field(rule, "lacks") as List<object>) ?? new List<object>())
            if (output.Contains(Values.Text(unwanted, context)))
                return name + " has " + Json.Write(unwanted) + ": " + Excerpt(output);
        object empty = Values.Field(rule, "empty");
        if (true.Equals(empty) && output != "")
            return name + " is not empty: " + Excerpt(output);
        if (false.Equals(empty) && output == "")
            return name + " is empty";
        return null;
    }

    // A LINE without args names the op alone; with them, they are the logged
    // line's first arguments.
    private static bool LineMeets(object got, object wanted, Context context)
    {
        if (!Equals(Values.Field(got, "op"), Values.Field(wanted, "op")))
            return false;
        if (!Values.HasField(wanted, "args"))
            return true;
        var args = (List<object>)Values.Normalised(Values.Field(wanted, "args"), context);
        var logged = Values.Field(got, "args") as List<object>;
        return logged != null && logged.Count >= args.Count && args.Select((one, i) => Values.JsonEqual(logged[i], one)).All(ok => ok);
    }

    private static string LogCheck(string log, object rule, Context context)
    {
        if (rule == null)
            return null;
        var lines = new List<object>();
        if (File.Exists(log))
        {
            string text;
            using (var stream = new FileStream(log, FileMode.Open, FileAccess.Read, FileShare.ReadWrite | FileShare.Delete))
            using (var reader = new StreamReader(stream, Encoding.UTF8))
                text = reader.ReadToEnd();
            foreach (string line in text.Split('\n').Where(l => l.Trim() != ""))
            {
                object parsed = Json.Parse(line);
                object op = Values.Field(parsed, "op");
                if (!"Start".Equals(op) && !"IsStartingUp".Equals(op))
                    lines.Add(parsed);
            }
        }
        string shown = Json.Write(lines);
        shown = "the call log is " + (shown.Length > 300 ? shown.Substring(0, 300) + "..." : shown);
        var exact = Values.Field(rule, "exact") as List<object>;
        if (exact != null && !(lines.Count == exact.Count && exact.Select((one, i) => LineMeets(lines[i], one, context)).All(ok => ok)))
            return shown;
        var starts = Values.Field(rule, "starts") as List<object>;
        if (starts != null && !(lines.Count >= starts.Count && starts.Select((one, i) => LineMeets(lines[i], one, context)).All(ok => ok)))
            return shown;
        var contains = Values.Field(rule, "contains") as List<object>;
        if (contains != null)
        {
            int at = 0;
            foreach (object line in lines)
                if (at < contains.Count && LineMeets(line, contains[at], context))
                    ++at;
            if (at != contains.Count)
                return shown;
        }
        foreach (object op in (Values.Field(rule, "lacks_ops") as List<object>) ?? new List<object>())
            if (lines.Any(line => Equals(Values.Field(line, "op"), op)))
                return "the call log has " + op;
        return null;
    }

    private static string RunOnce(string table, Dictionary<string, object> testCase, Context context, long value, string work)
    {
        string scenario = Path.Combine(work, "scenario.json");
        string log = Path.Combine(work, "calls-" + Guid.NewGuid().ToString("N") + ".jsonl");
        ProcessStartInfo start = StartSelf(new[]
        {
            "--child", (string)testCase["id"], "--column", context.Column, "--value",
            value.ToString(CultureInfo.InvariantCulture), table,
        });
        start.EnvironmentVariables["DORV_STANDIN_LOG"] = log;
        start.EnvironmentVariables.Remove("DORV_STANDIN_SCENARIO");
        if (testCase.ContainsKey("scenario"))
        {
            File.WriteAllText(scenario, Json.Write(Values.Normalised(testCase["scenario"], context)));
            start.EnvironmentVariables["DORV_STANDIN_SCENARIO"] = scenario;
        }
        Dictionary<string, object> expect = Expectation(testCase, context);
        object within;
        int bound = expect.TryGetValue("within_ms", out within) ? (int)(long)within : 20000;
        string stdout, stderr;
        int status;
        bool hung = false;
        using (Process child = Process.Start(start))
        {
            Task<string> output = child.StandardOutput.ReadToEndAsync();
            Task<string> errors = child.StandardError.ReadToEndAsync();
            if (!child.WaitForExit(bound))
            {
                hung = true;
                try { child.Kill(); } catch (InvalidOperationException) { }
            }
            child.WaitForExit();
            status = child.ExitCode;
            stdout = output.Result.Replace("\r", "");
            stderr = errors.Result.Replace("\r", "");
        }
        string[] lines = stdout.Split('\n');
        var reports = lines.Where(l => l.StartsWith("@@ ", StringComparison.Ordinal)).ToList();
        string plain = string.Join("\n", lines.Where(l => !l.StartsWith("@@ ", StringComparison.Ordinal)));
        string tail = string.Join(" | ", stderr.Trim().Split('\n').Reverse().Take(3).Reverse());
        tail = tail.Length > 300 ? tail.Substring(0, 300) : tail;
        string failure = null;
        try
        {
            if (hung)
                failure = "hung (killed after " + bound + " ms)";
            if (failure == null)
            {
                string first = reports.FirstOrDefault(l => l.StartsWith("@@ fail ", StringComparison.Ordinal));
                if (first != null)
                    failure = first.Substring(8);
            }
            object wantedExit;
            if (!expect.TryGetValue("exit", out wantedExit))
                wantedExit = 0L;
            if (failure == null && !Values.Meets((long)status, wantedExit, context))
                failure = "exit status " + status + ", not " + Json.Write(wantedExit) + "; stderr: " + tail;
            if (failure == null && !Values.HasExit(testCase) && !reports.Contains("@@ end"))
                failure = "the steps did not reach their end; stderr: " + tail;
            object rule;
            if (failure == null && expect.TryGetValue("stderr", out rule))
                failure = TextCheck("stderr", stderr, rule, context);
            if (failure == null && expect.TryGetValue("stdout", out rule))
                failure = TextCheck("stdout", plain, rule, context);
            if (failure == null && expect.TryGetValue("log", out rule))
                failure = LogCheck(log, rule, context);
        }
        finally
        {
            File.Delete(log);
        }
        return failure;
    }

    private static long SweepValue(object sweep, long seed, long i)
    {
        if (!Values.HasField(sweep, "from"))
            return 0;
        long from = (long)Values.Field(sweep, "from"), to = (long)Values.Field(sweep, "to");
        long runs = (long)Values.Field(sweep, "runs");
        long span = to - from + 1;
        return from + (seed + i * span / runs) % span;
    }

    private static int RunParent(string table, string column, List<string> ids)
    {
        Dictionary<string, object> parsed;
        try
        {
            parsed = Values.Object(Json.Parse(File.ReadAllText(table, Encoding.UTF8)));
        }
        catch (Exception error)
        {
            Console.Error.WriteLine("cannot read the table " + table + ": " + error.Message);
            return 2;
        }
        string seedSetting = Environment.GetEnvironmentVariable("KESTRIN_CASE_SEED");
        long seed = seedSetting != null ? long.Parse(seedSetting, CultureInfo.InvariantCulture)
                                        : DateTimeOffset.UtcNow.ToUnixTimeSeconds() % 2147483647;
        Console.WriteLine("host-table driver " + column + ": seed " + seed);
        var context = new Context { Table = parsed, Column = column };
        string work = Path.Combine(Path.GetTempPath(), "kestrin-dotnet-cases-" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(work);
        int failed = 0;
        try
        {
            foreach (object entry in (List<object>)parsed["cases"])
            {
                var testCase = Values.Object(entry);
                var id = (string)testCase["id"];
                if (ids.Count > 0 && !ids.Contains(id))
                    continue;
                object mark = context.Lookup(Values.Field(testCase, "marks"));
                if (mark != null)
                {
                    Console.WriteLine("CASE " + id + ": marked " + mark);
                    continue;
                }
                object sweep = Values.Field(testCase, "sweep");
                long runs = sweep != null ? (long)Values.Field(sweep, "runs") : 1;
                string failure = null;
                for (long i = 0; i < runs && failure == null; ++i)
                {
                    long value = sweep != null ? SweepValue(sweep, seed, i) : 0;
                    string got;
                    try
                    {
                        got = RunOnce(table, testCase, context, value, work);
                    }
                    catch (Unsupported error)
                    {
                        got = "unknown step " + error.Message;
                    }
                    if (got != null)
                        failure = sweep != null ? "run " + i + " (v=" + value + ", seed " + seed + "): " + got : got;
                }
                if (failure != null)
                {
                    ++failed;
                    Console.WriteLine("CASE " + id + ": failed " + failure.Replace("\n", " "));
                }
                else
                {
                    Console.WriteLine("CASE " + id + ": passed" + (sweep != null ? " (seed " + seed + ", " + runs + " runs)" : ""));
                }
            }
        }
        finally
        {
            Directory.Delete(work, true);
        }
        return failed == 0 ? 0 : 1;
    }

    private static int RunChild(string table, string id, string column, long value)
    {
        var parsed = Values.Object(Json.Parse(File.ReadAllText(table, Encoding.UTF8)));
        var testCase = ((List<object>)parsed["cases"]).Select(Values.Object).First(c => (string)c["id"] == id);
        var context = new Context
        {
            Table = parsed,
            Column = column,
            Case = Values.Object(Values.WithValue(testCase, value)),
        };
        var child = new Child(context);
        int status;
        new MainLoop().Run(child.Run, out status);
        return status;
    }

    public static int Main(string[] args)
    {
        var options = new Dictionary<string, string>();
        var rest = new List<string>();
        for (int i = 0; i < args.Length; ++i)
        {
            if ((args[i] == "--column" || args[i] == "--child" || args[i] == "--value") && i + 1 < args.Length)
                options[args[i].Substring(2)] = args[++i];
            else
                rest.Add(args[i]);
        }
        if (!options.ContainsKey("column") || rest.Count == 0)
        {
            Console.Error.WriteLine("usage: HostTableDriver --column COLUMN TABLE [CASE_ID ...]");
            return 2;
        }
        if (options.ContainsKey("child"))
        {
            try
            {
                return RunChild(rest[0], options["child"], options["column"],
                                long.Parse(options["value"], CultureInfo.InvariantCulture));
            }
            catch (Exception error)
            {
                Console.Out.Write("@@ fail driver: " + error.GetType().Name + ": " + error.Message.Split('\n')[0] + "\n");
                return 98;
            }
        }
        return RunParent(rest[0], options["column"], rest.Skip(1).ToList());
    }
}
