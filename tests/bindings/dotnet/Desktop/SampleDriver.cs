// Drives a desktop sample without a person: compiled by the desktop stage
// into its copies of examples/dotnet-winforms and examples/dotnet-wpf, it
// clicks the buttons from code on the UI thread and writes what it saw, one
// "name<TAB>value..." line at a time, to the file KESTRIN_SAMPLE_RESULTS
// names. KESTRIN_SAMPLE_DRIVE says what to do:
//   main             200 awaited polls and their LoginCompleted events, a
//                    login by the Login button, the member and cipher shown,
//                    a picture (the stage takes it between "shot" and the
//                    file RESULTS.go), a UI thread blocking on login tasks, a
//                    throwing LoginCompleted handler; then closes the window
//   gap              the UI timer's longest gap through the start-up and
//                    through 12 awaited polls
//   baseline         the same timer and the same waits with no SDK call
//   exit:HOW:N:MS    a poll out, MS ms later: close the window (HOW close),
//                    Application.Exit / Shutdown(N) (app), Environment.Exit(N)
//                    (env)
using System;
using System.Diagnostics;
using System.IO;
using System.Text;
using System.Threading;
using System.Threading.Tasks;
using Dorv.Kestrin;

namespace KestrinSample
{
    internal abstract class SampleDriver
    {
        private const int TimerMilliseconds = 10, GapPolls = 12, BaselineStartupMilliseconds = 3000,
                          MainPolls = 200;
        private static readonly string s_results = Environment.GetEnvironmentVariable("KESTRIN_SAMPLE_RESULTS");
        private readonly string m_mode = Environment.GetEnvironmentVariable("KESTRIN_SAMPLE_DRIVE") ?? "";
        private readonly Stopwatch m_clock = Stopwatch.StartNew();
        private long m_lastTick, m_phaseGap;
        private int m_ticks;
        private Thread m_ui;

        public static bool Enabled
        {
            get { return !string.IsNullOrEmpty(s_results); }
        }

        protected bool Baseline
        {
            get { return m_mode == "baseline"; }
        }

        // What each framework's window gives the driver.
        protected abstract string StatusText { get; }
        protected abstract string NickNameText { get; }
        protected abstract string EmailText { get; }
        protected abstract string CipherText { get; }
        protected abstract void SetPlainText(string text);
        protected abstract void ClickLogin();
        protected abstract void ClickLogout();
        protected abstract void StartTimer(int milliseconds, Action tick);
        protected abstract void CloseWindow();
        protected abstract void ExitApplication(int status);

        // From the window's constructor: the timer counts from here, through
        // the start-up the window begins when it loads.
        protected void Attach()
        {
            m_lastTick = m_clock.ElapsedMilliseconds;
            StartTimer(TimerMilliseconds, () =>
            {
                long now = m_clock.ElapsedMilliseconds;
                m_phaseGap = Math.Max(m_phaseGap, now - m_lastTick);
                m_lastTick = now;
                ++m_ticks;
            });
        }

        private long EndPhase()
        {
            long now = m_clock.ElapsedMilliseconds;
            long gap = Math.Max(m_phaseGap, now - m_lastTick);
            m_phaseGap = 0;
            m_lastTick = now;
            return gap;
        }

        protected static void Write(params object[] fields)
        {
            File.AppendAllText(s_results, string.Join("\t", fields) + "\n", new UTF8Encoding(false));
        }

        // Once the window is on screen.
        protected async void Run()
        {
            m_ui = Thread.CurrentThread;
            try
            {
                Write("context", SynchronizationContext.Current == null ? "none" : SynchronizationContext.Current.GetType().Name);
                if (m_mode == "main")
                    await MainSteps();
                else if (m_mode == "gap" || m_mode == "baseline")
                    await Gaps();
                else if (m_mode.StartsWith("exit:", StringComparison.Ordinal))
                    await Exit(m_mode.Split(':'));
                else
                    throw new ArgumentException("unknown KESTRIN_SAMPLE_DRIVE " + m_mode);
            }
            catch (Exception error)
            {
                Write("error", error.ToString().Replace('\n', ' ').Replace('\r', ' '));
                Environment.Exit(99);
            }
        }

        private static async Task WaitUntil(Func<bool> condition, string what, int milliseconds = 30000)
        {
            var clock = Stopwatch.StartNew();
            while (!condition())
            {
                if (clock.ElapsedMilliseconds > milliseconds)
                    throw new TimeoutException("waited " + milliseconds + " ms for " + what);
                await Task.Delay(10);
            }
        }

        private Task WhenReady()
        {
            return WaitUntil(() => StatusText.StartsWith("Ready", StringComparison.Ordinal), "the service to start", 60000);
        }

        private bool OnUi
        {
            get { return Thread.CurrentThread == m_ui; }
        }

        private async Task MainSteps()
        {
            await WhenReady();
            // Continuations and LoginCompleted on the UI thread, poll after poll.
            int offUi = 0, wrong = 0, eventsOnUi = 0, eventsOffUi = 0;
            EventHandler<LoginCompletedEventArgs> count = (sender, e) =>
            {
                if (OnUi)
                    ++eventsOnUi;
                else
                    Interlocked.Increment(ref eventsOffUi);
            };
            MemberServiceSdk.LoginCompleted += count;
            for (int i = 0; i < MainPolls; ++i)
            {
                int result = await MemberServiceSdk.LoginPollingAsync("poll " + i);
                if (!OnUi)
                    ++offUi;
                if (result != MemberServiceSdk.LoginSuccess)
                    ++wrong;
            }
            await WaitUntil(() => eventsOnUi + Volatile.Read(ref eventsOffUi) >= MainPolls, "the events");
            Write("polls", MainPolls, "continued_off_ui", offUi, "wrong_results", wrong, "events_on_ui", eventsOnUi,
                  "events_off_ui", Volatile.Read(ref eventsOffUi));

            // Logout, then a login by the button; the window shows the member.
            await WaitUntil(() => StatusText == "Logged in", "the polls' member on screen");
            ClickLogout();
            await WaitUntil(() => StatusText == "Logged out" && NickNameText == "", "the logout");
            ClickLogin();
            await WaitUntil(() => StatusText == "Logged in" && NickNameText != "", "the login");
            const string plain = "Ελλάδα, Grüße!"; // not the box's first text
            SetPlainText(plain);
            await WaitUntil(() => CipherText != "", "the cipher");
            Write("nickname", NickNameText);
            Write("email", EmailText);
            Write("plain", plain);
            Write("cipher", CipherText);
            string go = s_results + ".go";
            await Task.Delay(500); // the window repaints what changed
            Write("shot");
            await WaitUntil(() => File.Exists(go), "the picture", 60000);

            // The UI thread blocks on a login task: the task completes on the
            // service's thread, so the wait ends; LoginCompleted waits for the loop.
            int eventsBefore = eventsOnUi;
            var clock = Stopwatch.StartNew();
            Task<int> waited = MemberServiceSdk.LoginPollingAsync("blocked by Wait()");
            bool ended = waited.Wait(20000);
            Write("wait", "ended", ended, "result", ended ? waited.Result : -1, "ms", clock.ElapsedMilliseconds,
                  "events_during", eventsOnUi - eventsBefore);
            eventsBefore = eventsOnUi;
            clock.Restart();
            int resulted = MemberServiceSdk.LoginPollingAsync("blocked by .Result").Result;
            Write("result", "result", resulted, "ms", clock.ElapsedMilliseconds, "events_during", eventsOnUi - eventsBefore);
            clock.Restart();
            bool started = MemberServiceSdk.InitialAsync("blocked by .Result").Result;
            Write("initial_result", "result", started, "ms", clock.ElapsedMilliseconds);
            await WaitUntil(() => eventsOnUi - eventsBefore >= 1, "the blocked polls' events after the wait");
            MemberServiceSdk.LoginCompleted -= count;

            // A LoginCompleted handler that throws: LoginCallbackFailed hears
            // it on the UI thread, and the window goes on.
            int failures = 0;
            bool failureOnUi = false;
            string message = "";
            Action<Exception> failed = error =>
            {
                ++failures;
                failureOnUi = OnUi;
                message = error.Message;
            };
            EventHandler<LoginCompletedEventArgs> thrower = (sender, e) =>
            {
                throw new InvalidOperationException("thrown by a LoginCompleted handler");
            };
            MemberServiceSdk.LoginCallbackFailed += failed;
            MemberServiceSdk.LoginCompleted += thrower;
            int thrown = await MemberServiceSdk.LoginPollingAsync("a handler throws");
            await WaitUntil(() => failures > 0, "LoginCallbackFailed");
            MemberServiceSdk.LoginCompleted -= thrower;
            int after = await MemberServiceSdk.LoginPollingAsync("after the throw");
            int ticks = m_ticks;
            await Task.Delay(500);
            MemberServiceSdk.LoginCallbackFailed -= failed;
            Write("throw", "failures", failures, "on_ui", failureOnUi, "message", message, "results", thrown, after,
                  "ticks_after", m_ticks - ticks);
            Write("done");
            CloseWindow();
        }

        private async Task Gaps()
        {
            if (Baseline)
                await Task.Delay(BaselineStartupMilliseconds);
            else
                await WhenReady();
            long startupMs = m_clock.ElapsedMilliseconds, startupGap = EndPhase();
            int startupTicks = m_ticks;
            for (int i = 0; i < GapPolls; ++i)
            {
                if (Baseline)
                    await Task.Delay(250);
                else
                    await MemberServiceSdk.LoginPollingAsync("gap " + i);
            }
            long pollGap = EndPhase();
            Write("gaps", "startup_ms", startupMs, "startup_ticks", startupTicks, "startup_gap", startupGap,
                  "poll_gap", pollGap);
            CloseWindow();
        }

        private async Task Exit(string[] how)
        {
            int status = int.Parse(how[2]), delay = int.Parse(how[3]);
            await WhenReady();
            Task<int> poll = MemberServiceSdk.LoginPollingAsync("exit " + how[1]);
            GC.KeepAlive(poll);
            if (delay > 0)
                await Task.Delay(delay);
            Write("acting", DateTimeOffset.UtcNow.ToUnixTimeMilliseconds());
            if (how[1] == "close")
                CloseWindow();
            else if (how[1] == "app")
                ExitApplication(status);
            else
                Environment.Exit(status);
        }
    }
}
