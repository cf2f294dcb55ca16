// Login results where the host's code lives: LoginPollingAsync's task and the
// LoginCompleted event. The service reports each poll once, in the order the
// polls were started, on its own thread; the binding keeps one entry per poll
// out and hands each report to the oldest entry.
using System;
using System.Collections.Generic;
using System.Threading;
using System.Threading.Tasks;

namespace Dorv.Kestrin
{
    public static partial class MemberServiceSdk
    {
        // A poll whose report has not come: of LoginPollingAsync (with its
        // task) or of LoginPolling (none).
        private sealed class PollOut
        {
            internal readonly TaskCompletionSource<int> Source;
            internal CancellationTokenRegistration Cancellation;

            internal PollOut(TaskCompletionSource<int> source)
            {
                Source = source;
            }

            // On the service's thread. The task's continuations never run
            // here: the source runs them asynchronously, an await's on the
            // awaiter's SynchronizationContext.
            internal void Complete(int result)
            {
                if (Source == null)
                    return;
                Source.TrySetResult(result);
                Cancellation.Dispose();
            }
        }

        // Under s_pollLock, in the order of the polls.
        private static readonly LinkedList<PollOut> s_polls = new LinkedList<PollOut>();
        private static readonly object s_pollLock = new object();

        private static PollOut TakeOldestPoll()
        {
            lock (s_pollLock)
            {
                if (s_polls.Count == 0)
                    return null; // a report of a poll started before the binding listened
                PollOut oldest = s_polls.First.Value;
                s_polls.RemoveFirst();
                return oldest;
            }
        }

        // Starts a poll with its entry in place before the service can report
        // it; s_callLock orders the polls and their entries alike.
        private static unsafe bool StartPoll(string loginText, PollOut poll)
        {
            using (var text = new Utf8Argument(loginText))
            {
                fixed (byte* bytes = text.Bytes)
                {
                    lock (s_callLock)
                    {
                        NativeApi api = Api();
                        bool listening;
                        lock (s_dispatchLock)
                            listening = s_relayInstalled && !s_exiting;
                        LinkedListNode<PollOut> entry = null;
                        if (listening)
                        {
                            lock (s_pollLock)
                                entry = s_polls.AddLast(poll ?? new PollOut(null));
                        }
                        else if (poll != null)
                        {
                            return false;
                        }
                        bool started = api.LoginPolling(bytes) != 0;
                        if (!started && entry != null)
                        {
                            lock (s_pollLock)
                            {
                                if (entry.List != null)
                                    s_polls.Remove(entry);
                            }
                        }
                        return started;
                    }
                }
            }
        }

        /// <summary>Starts a login poll and completes with its result (<see cref="LoginSuccess"/>: the member
        /// is now logged in). Needs <see cref="Initial"/>.</summary>
        /// <remarks>An <c>await</c> continues on the caller's <see cref="SynchronizationContext"/> when it has
        /// one (a UI thread), else on the thread pool; never on the service's thread. The raw handler and
        /// <see cref="LoginCompleted"/> hear the result too; results are matched to polls in the order the
        /// polls were started. Cancelling ends the task as cancelled; the poll itself goes on, and its result
        /// is dropped for this task, never handed to a later one.</remarks>
        /// <param name="loginText">The login text handed to the service; no NUL inside.</param>
        /// <param name="cancellationToken">Ends the task as cancelled.</param>
        /// <returns>The poll's result code. The task faults with <see cref="InvalidOperationException"/> when
        /// no poll could be started (no successful <see cref="Initial"/> yet, the process exiting, or the
        /// library refused it).</returns>
        /// <exception cref="ArgumentNullException"><paramref name="loginText"/> is null.</exception>
        /// <exception cref="ArgumentException"><paramref name="loginText"/> holds a NUL character.</exception>
        public static Task<int> LoginPollingAsync(string loginText,
                                                  CancellationToken cancellationToken = default(CancellationToken))
        {
            Utf8Text.CheckArgument(loginText, "loginText");
            if (cancellationToken.IsCancellationRequested)
                return Task.FromCanceled<int>(cancellationToken);
            var poll = new PollOut(new TaskCompletionSource<int>(TaskCreationOptions.RunContinuationsAsynchronously));
            if (cancellationToken.CanBeCanceled)
            {
                TaskCompletionSource<int> source = poll.Source;
                poll.Cancellation = cancellationToken.Register(() => source.TrySetCanceled(cancellationToken), false);
            }
            if (!StartPoll(loginText, poll))
            {
                poll.Cancellation.Dispose();
                poll.Source.TrySetException(new InvalidOperationException(
                    "LoginPollingAsync started no poll: it needs a successful Initial first, and the process not to be exiting"));
            }
            return poll.Source.Task;
        }

        // A LoginCompleted handler with the context current when it was added.
        private sealed class Subscriber
        {
            internal EventHandler<LoginCompletedEventArgs> Handler;
            internal SynchronizationContext Context;
            internal volatile bool Removed;
        }

        private static readonly List<Subscriber> s_subscribers = new List<Subscriber>(); // under itself

        /// <summary>Raised once for each login poll's result, after the raw handler, on the
        /// <see cref="SynchronizationContext"/> that was current when the handler was added (a WinForms or WPF
        /// handler may touch its controls), else on the thread pool. A handler removed before its turn is not
        /// called; what a handler throws goes to <see cref="LoginCallbackFailed"/>. The sender is null.</summary>
        public static event EventHandler<LoginCompletedEventArgs> LoginCompleted
        {
            add
            {
                if (value == null)
                    return;
                var subscriber = new Subscriber { Handler = value, Context = SynchronizationContext.Current };
                lock (s_subscribers)
                    s_subscribers.Add(subscriber);
            }
            remove
            {
                lock (s_subscribers)
                {
                    for (int i = s_subscribers.Count - 1; i >= 0; --i)
                    {
                        if (s_subscribers[i].Handler == value)
                        {
                            s_subscribers[i].Removed = true;
                            s_subscribers.RemoveAt(i);
                            return;
                        }
                    }
                }
            }
        }

        private sealed class Delivery
        {
            internal Subscriber To;
            internal LoginCompletedEventArgs Args;
        }

        // On the service's thread: hands the result to each handler's context.
        private static void RaiseLoginCompleted(int result)
        {
            Subscriber[] subscribers;
            lock (s_subscribers)
            {
                if (s_subscribers.Count == 0)
                    return;
                subscribers = s_subscribers.ToArray();
            }
            var args = new LoginCompletedEventArgs(result);
            foreach (Subscriber subscriber in subscribers)
            {
                var delivery = new Delivery { To = subscriber, Args = args };
                try
                {
                    if (subscriber.Context != null)
                        subscriber.Context.Post(Deliver, delivery);
                    else
                        ThreadPool.QueueUserWorkItem(Deliver, delivery);
                }
                catch (Exception error)
                {
                    ReportHandlerFailure(error); // a context that no longer takes work
                }
            }
        }

        private static void Deliver(object state)
        {
            var delivery = (Delivery)state;
            if (delivery.To.Removed)
                return;
            try
            {
                delivery.To.Handler(null, delivery.Args);
            }
            catch (Exception error)
            {
                ReportHandlerFailure(error);
            }
        }
    }
}
