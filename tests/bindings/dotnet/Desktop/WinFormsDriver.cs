// The desktop stage's driver in the WinForms sample (see SampleDriver.cs).
using System;
using System.Windows.Forms;
using Dorv.Kestrin;

namespace KestrinSample
{
    public sealed partial class MainForm
    {
        private sealed class Driver : SampleDriver
        {
            private readonly MainForm m_form;

            public Driver(MainForm form)
            {
                m_form = form;
                if (Baseline)
                {
                    // The same window without a call into the SDK.
                    form.Load -= form.OnLoad;
                    MemberServiceSdk.LoginCompleted -= form.OnLoginCompleted;
                    MemberServiceSdk.LoginCallbackFailed -= form.OnHandlerFailed;
                }
                // Clear of the WPF window on the stage's display, for the pictures.
                form.StartPosition = FormStartPosition.Manual;
                form.Location = new System.Drawing.Point(0, 0);
                Attach();
                form.Shown += (sender, e) => Run();
            }

            protected override string StatusText { get { return m_form.m_status.Text; } }
            protected override string NickNameText { get { return m_form.m_nickName.Text; } }
            protected override string EmailText { get { return m_form.m_email.Text; } }
            protected override string CipherText { get { return m_form.m_cipher.Text; } }
            protected override void SetPlainText(string text) { m_form.m_plain.Text = text; }
            protected override void ClickLogin() { m_form.m_login.PerformClick(); }
            protected override void ClickLogout() { m_form.m_logout.PerformClick(); }
            protected override void CloseWindow() { m_form.Close(); }

            protected override void ExitApplication(int status)
            {
                Environment.ExitCode = status;
                Application.Exit();
            }

            protected override void StartTimer(int milliseconds, Action tick)
            {
                var timer = new Timer { Interval = milliseconds };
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
