// The desktop stage's driver in the WPF sample (see SampleDriver.cs).
using System;
using System.Windows;
using System.Windows.Controls.Primitives;
using System.Windows.Threading;
using Dorv.Kestrin;

namespace KestrinSample
{
    public partial class MainWindow
    {
        private sealed class Driver : SampleDriver
        {
            private readonly MainWindow m_window;

            public Driver(MainWindow window)
            {
                m_window = window;
                if (Baseline)
                {
                    // The same window without a call into the SDK.
                    window.Loaded -= window.OnLoaded;
                    MemberServiceSdk.LoginCompleted -= window.OnLoginCompleted;
                    MemberServiceSdk.LoginCallbackFailed -= window.OnHandlerFailed;
                }
                // Clear of the WinForms window on the stage's display, for the pictures.
                window.WindowStartupLocation = WindowStartupLocation.Manual;
                window.Left = 0;
                window.Top = 400;
                Attach();
                window.ContentRendered += (sender, e) => Run();
            }

            protected override string StatusText { get { return m_window.Status.Text; } }
            protected override string NickNameText { get { return m_window.NickName.Text; } }
            protected override string EmailText { get { return m_window.Email.Text; } }
            protected override string CipherText { get { return m_window.Cipher.Text; } }
            protected override void SetPlainText(string text) { m_window.Plain.Text = text; }
            protected override void ClickLogin() { Click(m_window.LoginButton); }
            protected override void ClickLogout() { Click(m_window.LogoutButton); }
            protected override void CloseWindow() { m_window.Close(); }
            protected override void ExitApplication(int status) { Application.Current.Shutdown(status); }

            private static void Click(ButtonBase button)
            {
                button.RaiseEvent(new RoutedEventArgs(ButtonBase.ClickEvent));
            }

            protected override void StartTimer(int milliseconds, Action tick)
            {
                var timer = new DispatcherTimer(DispatcherPriority.Normal)
                {
                    Interval = TimeSpan.FromMilliseconds(milliseconds),
                };
                timer.Tick += (sender, e) => tick();
                timer.Start();
            }
        }

        partial void AttachTestDriver()
        {
            if (SampleDriver.Enabled)
                new Driver(this); // kept by the window's events
        }
    }
}
