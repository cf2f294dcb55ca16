// A whole session from C#: start the service, log in by polling, read who is
// logged in, encrypt a text, log out.
using System;
using System.Threading;
using Dorv.Kestrin;

internal static class ExampleSession
{
    public static int Main()
    {
        if (!MemberServiceSdk.Initial("dotnet-sample-host"))
            return 1;
        int loginResult = 0;
        var arrived = new ManualResetEvent(false);
        MemberServiceSdk.SetLoginCallback(result => // on the service's thread
        {
            loginResult = result;
            arrived.Set();
        });
        MemberServiceSdk.LoginPolling("dotnet-login");
        if (!arrived.WaitOne(10000))
            return 1;
        string info = MemberServiceSdk.GetMemberInfo(); // JSON text
        string memberId = MemberServiceSdk.GetUserMemberID();
        string cipher = MemberServiceSdk.EncryptStringRC4("Grüße, 東京!");
        MemberServiceSdk.MemberLogout();
        Console.WriteLine("login result " + loginResult + ", " + memberId + ", " + cipher + "\n" + info);
        return 0;
    }
}
