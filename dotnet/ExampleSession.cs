// A whole session from C#: start the service, log in by polling, read who is
// logged in, encrypt a text, log out.
using System;
using System.Threading.Tasks;
using Dorv.Kestrin;

internal static class ExampleSession
{
    public static int Main()
    {
        return Run().GetAwaiter().GetResult();
    }

    private static async Task<int> Run()
    {
        if (!MemberServiceSdk.Initial("dotnet-sample-host"))
            return 1;
        // Continues on the caller's SynchronizationContext (a UI thread), else the thread pool.
        int loginResult = await MemberServiceSdk.LoginPollingAsync("dotnet-login");
        if (loginResult != MemberServiceSdk.LoginSuccess)
            return 1;
        MemberInfo member = MemberServiceSdk.ReadMemberInfo(); // GetMemberInfo() gives the JSON text
        string memberId = MemberServiceSdk.GetUserMemberID();
        string cipher = MemberServiceSdk.EncryptStringRC4("Grüße, 東京!");
        MemberServiceSdk.MemberLogout();
        Console.WriteLine("login result " + loginResult + ", " + memberId + ", " + cipher);
        Console.WriteLine(member.Status + ": " + member.NickName + " <" + member.Email + ">");
        return 0;
    }
}
