// Each case of the binding, run in a process of its own (the service starts
// once per process), as one xunit test.
using System.Collections.Generic;
using System.Linq;
using Xunit;

public class BindingCaseTests
{
    public static IEnumerable<object[]> Cases()
    {
        return BindingTests.CaseNames.Select(name => new object[] { name });
    }

    [Theory]
    [MemberData(nameof(Cases))]
    public void Case(string name)
    {
        string failure = BindingTests.RunCase(name);
        Assert.True(failure == null, failure);
    }
}
