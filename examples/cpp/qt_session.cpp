// A Qt host's session: loginCompleted arrives on the main thread's event
// loop, where the slot reads the member's texts as QStrings.
//   qt_session [TEXT]   prints the login result, the identifiers, the
//                       profile's status and the cipher of TEXT
#include "DorvKestrinMemberServiceSDKQt.hpp"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTextStream>
#include <QTimer>

using dorv::kestrin::QtMemberService;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString text = arguments.size() > 1 ? arguments.at(1) : QStringLiteral("text to encrypt");
    QTextStream out(stdout);
    if (!QtMemberService::initial(QStringLiteral("qt-sample"))) {
        QTextStream(stderr) << "the member service did not start\n";
        return 1;
    }

    QtMemberService service;
    QObject::connect(&service, &QtMemberService::loginCompleted, &app, [&](int result) {
        const QJsonObject info = QJsonDocument::fromJson(service.memberInfo().toUtf8()).object();
        out << "login result: " << result << "\n"
            << "logged in: " << (service.property("loggedIn").toBool() ? "yes" : "no") << "\n"
            << "member: " << service.userMemberId() << "\n"
            << "machine: " << service.machineId() << "\n"
            << "status: " << info.value(QStringLiteral("Status")).toString() << "\n"
            << "EncryptStringRC4: " << service.encryptStringRC4(text) << "\n";
        out.flush();
        app.exit(result == 2 ? 0 : 1);
    });
    QTimer::singleShot(10000, &app, [&] { app.exit(1); });
    if (!service.loginPolling(QStringLiteral("sample-login")))
        return 1;
    return app.exec();
}
