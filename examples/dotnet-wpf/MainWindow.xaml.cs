// The member service in a WPF window: the service starts without holding the
// window, a click logs the member in, the LoginCompleted handler shows who it
// is, and the box's text is shown encrypted as it is typed.
using System;
using System.Threading.Tasks;
using System.Windows;
using System.Windows.Controls;
using Dorv.Kestrin;

namespace KestrinSample
{
    public partial class MainWindow : Window
    {
        private bool m_ready;

        public MainWindow()
        {
            InitializeComponent();
            // Added on the UI thread, so raised on it: the handler may touch the controls.
            MemberServiceSdk.LoginCompleted += OnLoginCompleted;
            // What a login handler throws comes here, on the thread the handler ran on.
            MemberServiceSdk.LoginCallbackFailed += OnHandlerFailed;
            AttachTestDriver();
        }

        // Initial can take up to 30 s: InitialAsync runs it off the UI thread
        // and comes back here when it is done. Every call into the library
        // waits for a start-up under way, so the controls that call in are
        // enabled afterwards.
        private async void OnLoaded(object sender, RoutedEventArgs e)
        {
            try
            {
                m_ready = await MemberServiceSdk.InitialAsync("KestrinWpfSample");
                Status.Text = m_ready ? "Ready: log in" : "The member service did not start";
                LoginButton.IsEnabled = m_ready;
                Plain.IsEnabled = m_ready;
                if (m_ready)
                    ShowCipher();
            }
            catch (Exception error)
            {
                ShowError(error);
            }
        }

        private async void OnLoginClick(object sender, RoutedEventArgs e)
        {
            LoginButton.IsEnabled = false;
            Status.Text = "Logging in...";
            try
            {
                int result = await MemberServiceSdk.LoginPollingAsync("wpf-sample");
                if (result != MemberServiceSdk.LoginSuccess)
                {
                    Status.Text = "Login failed: result " + result;
                    LoginButton.IsEnabled = true;
                }
            }
            catch (Exception error)
            {
                ShowError(error);
                LoginButton.IsEnabled = true;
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
                NickName.Text = member.NickName;
                Email.Text = member.Email;
                Status.Text = member.Status == MemberStatus.Success ? "Logged in" : "Logged in; " + member.StatusWord;
                LogoutButton.IsEnabled = true;
            }
            catch (Exception error)
            {
                // An async handler's errors after its first await are its own to catch.
                ShowError(error);
            }
        }

        private async void OnLogoutClick(object sender, RoutedEventArgs e)
        {
            LogoutButton.IsEnabled = false;
            try
            {
                bool done = await Task.Run(MemberServiceSdk.MemberLogout);
                NickName.Text = "";
                Email.Text = "";
                Status.Text = done ? "Logged out" : "The service did not log out";
            }
            catch (Exception error)
            {
                ShowError(error);
            }
            LoginButton.IsEnabled = true;
        }

        private void OnPlainChanged(object sender, TextChangedEventArgs e)
        {
            if (m_ready)
                ShowCipher();
        }

        private void ShowCipher()
        {
            try
            {
                Cipher.Text = MemberServiceSdk.EncryptStringRC4(Plain.Text);
            }
            catch (ArgumentException error)
            {
                ShowError(error); // a text with a NUL inside
            }
        }

        private void OnHandlerFailed(Exception error)
        {
            Dispatcher.BeginInvoke(new Action(() => ShowError(error)));
        }

        private void ShowError(Exception error)
        {
            Status.Text = "Error: " + error.Message;
        }

        private void OnClosed(object sender, EventArgs e)
        {
            MemberServiceSdk.LoginCompleted -= OnLoginCompleted;
            MemberServiceSdk.LoginCallbackFailed -= OnHandlerFailed;
        }

        // The project's test stage compiles a driver into its copy of this
        // sample, which clicks the buttons from code; here it is compiled away.
        partial void AttachTestDriver();
    }
}
