using System.Windows;

namespace KestrinSample
{
    public partial class App : Application
    {
    }
}
