// The member service in a WinForms form: the service starts without holding
// the window, a click logs the member in, the LoginCompleted handler shows who
// it is, and the box's text is shown encrypted as it is typed.
using System;
using System.Drawing;
using System.Threading.Tasks;
using System.Windows.Forms;
using Dorv.Kestrin;

namespace KestrinSample
{
    public sealed partial class MainForm : Form
    {
        private readonly Label m_status = new Label { AutoSize = true, Text = "Starting the member service..." };
        private readonly Button m_login = new Button { Text = "Login", AutoSize = true, Enabled = false };
        private readonly Button m_logout = new Button { Text = "Logout", AutoSize = true, Enabled = false };
        private readonly Label m_nickName = new Label { AutoSize = true };
        private readonly Label m_email = new Label { AutoSize = true };
        private readonly TextBox m_plain = new TextBox { Width = 420, Text = "Grüße, Ελλάδα!", Enabled = false };
        private readonly TextBox m_cipher = new TextBox { Width = 420, ReadOnly = true };

        public MainForm()
        {
            Text = "Kestrin member sample (WinForms)";
            AutoSize = true;
            AutoSizeMode = AutoSizeMode.GrowAndShrink;
            var grid = new TableLayoutPanel { ColumnCount = 2, AutoSize = true, Padding = new Padding(12) };
            var buttons = new FlowLayoutPanel { AutoSize = true };
            buttons.Controls.AddRange(new Control[] { m_login, m_logout });
            AddRow(grid, "Status", m_status);
            AddRow(grid, "", buttons);
            AddRow(grid, "Nickname", m_nickName);
            AddRow(grid, "E-mail", m_email);
            AddRow(grid, "Text", m_plain);
            AddRow(grid, "Encrypted", m_cipher);
            Controls.Add(grid);

            Load += OnLoad;
            FormClosed += OnClosed;
            m_login.Click += OnLoginClick;
            m_logout.Click += OnLogoutClick;
            m_plain.TextChanged += (sender, e) => ShowCipher();
            // Added on the UI thread, so raised on it: the handler may touch the controls.
            MemberServiceSdk.LoginCompleted += OnLoginCompleted;
            // What a login handler throws comes here, on the thread the handler ran on.
            MemberServiceSdk.LoginCallbackFailed += OnHandlerFailed;
            AttachTestDriver();
        }

        private static void AddRow(TableLayoutPanel grid, string caption, Control control)
        {
            grid.Controls.Add(new Label { Text = caption, AutoSize = true, Anchor = AnchorStyles.Left });
            grid.Controls.Add(control);
        }

        // Initial can take up to 30 s: InitialAsync runs it off the UI thread
        // and comes back here when it is done. Every call into the library
        // waits for a start-up under way, so the controls that call in are
        // enabled afterwards.
        private async void OnLoad(object sender, EventArgs e)
        {
            try
            {
                bool ready = await MemberServiceSdk.InitialAsync("KestrinWinFormsSample");
                m_status.Text = ready ? "Ready: log in" : "The member service did not start";
                m_login.Enabled = ready;
                m_plain.Enabled = ready;
                if (ready)
                    ShowCipher();
            }
            catch (Exception error)
            {
                ShowError(error);
            }
        }

        private async void OnLoginClick(object sender, EventArgs e)
        {
            m_login.Enabled = false;
            m_status.Text = "Logging in...";
            try
            {
                int result = await MemberServiceSdk.LoginPollingAsync("winforms-sample");
                if (result != MemberServiceSdk.LoginSuccess)
                {
                    m_status.Text = "Login failed: result " + result;
                    m_login.Enabled = true;
                }
            }
            catch (Exception error)
            {
                ShowError(error);
                m_login.Enabled = true;
            }
        }

        private async void OnLoginCompleted(object sender, LoginCompletedEventArgs e)
        {
            if (!e.Succeeded)
                return;
            try
            {
                // The service may ask its server: off the UI thread.
                MemberInfo member = await Task.Run(MemberServiceSdk.ReadMemberInfo);
                m_nickName.Text = member.NickName;
                m_email.Text = member.Email;
                m_status.Text = member.Status == MemberStatus.Success ? "Logged in" : "Logged in; " + member.StatusWord;
                m_logout.Enabled = true;
            }
            catch (Exception error)
            {
                // An async handler's errors after its first await are its own to catch.
                ShowError(error);
            }
        }

        private async void OnLogoutClick(object sender, EventArgs e)
        {
            m_logout.Enabled = false;
            try
            {
                bool done = await Task.Run(MemberServiceSdk.MemberLogout);
                m_nickName.Text = "";
                m_email.Text = "";
                m_status.Text = done ? "Logged out" : "The service did not log out";
            }
            catch (Exception error)
            {
                ShowError(error);
            }
            m_login.Enabled = true;
        }

        private void ShowCipher()
        {
            try
            {
                m_cipher.Text = MemberServiceSdk.EncryptStringRC4(m_plain.Text);
            }
            catch (ArgumentException error)
            {
                ShowError(error); // a text with a NUL inside
            }
        }

        private void OnHandlerFailed(Exception error)
        {
            if (IsHandleCreated)
                BeginInvoke(new Action(() => ShowError(error)));
        }

        private void ShowError(Exception error)
        {
            m_status.Text = "Error: " + error.Message;
        }

        private void OnClosed(object sender, FormClosedEventArgs e)
        {
            MemberServiceSdk.LoginCompleted -= OnLoginCompleted;
            MemberServiceSdk.LoginCallbackFailed -= OnHandlerFailed;
        }

        // The project's test stage compiles a driver into its copy of this
        // sample, which clicks the buttons from code; here it is compiled away.
        partial void AttachTestDriver();
    }
}
