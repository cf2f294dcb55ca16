// The declaration that QtMemberService's hand-written meta-object stands for,
// run through moc by the build, so that a test can compare the two.
#pragma once

#include <QObject>

namespace dorv::kestrin::twin {

class QtMemberService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loggedIn READ isLoggedIn NOTIFY loginCompleted)
    Q_PROPERTY(bool usingExternalProxyDialog READ usingExternalProxyDialog WRITE
                   setUsingExternalProxyDialog NOTIFY usingExternalProxyDialogChanged)
  public:
    bool isLoggedIn() const { return false; }
    bool usingExternalProxyDialog() const { return false; }
    bool setUsingExternalProxyDialog(bool) { return true; }
  Q_SIGNALS:
    void loginCompleted(int result);
    void usingExternalProxyDialogChanged(bool enabled);
};

} // namespace dorv::kestrin::twin
