// The Qt interface inside a QtCore application: the text conversions by the
// library's rules, texts reaching the service unit for unit, the meta-object,
// and loginCompleted on the thread the object lives in.
#include "DorvKestrinMemberServiceSDKQt.hpp"
#include "StandInScenario.h"
#if defined(KESTRIN_MOC_TWIN)
#include "MocTwin.h"
#endif

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaProperty>
#include <QThread>
#include <QTimer>

#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

namespace kestrin = dorv::kestrin;
using kestrin::QtMemberService;
using namespace std::string_view_literals;

namespace {

// The length is passed explicitly, so a zero unit does not end the text and an unpaired surrogate
// stays as it is. The cast relies on QChar holding exactly one UTF-16 unit.
QString Units(std::u16string_view units) {
    return QString(reinterpret_cast<const QChar*>(units.data()), static_cast<int>(units.size()));
}

// Bytes are shown in hex so that a failed comparison can be read even when they are not valid
// UTF-8. The loop variable is unsigned because a negative char would index outside the digits:
// 0xC3 gives 12 and 3, printed as "C3 ".
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
        hex += ' ';
    }
    return hex;
}

// A log that cannot be opened gives an empty string, which then shows as a failed search in the
// caller.
std::string CallLog() {
    std::ifstream in(StandInCallLogPath(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the application's loop until `done` or ten seconds have passed.
template <typename Predicate> bool SpinUntil(Predicate done) {
    // While this loop runs, the calling thread delivers its queued events, so signals of objects
    // living in the main thread arrive only in here.
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    // The loop is the timer's receiver, so a loop that ended early takes the pending ten-second
    // timer with it.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    check.start(1);
    // A condition that already holds skips the loop and costs no timer tick.
    if (!done())
        loop.exec();
    // The condition is asked once more, so running out of time comes back as false and the
    // caller's ASSERT_TRUE reports it.
    return done();
}

// The views point into string literals, which outlive the tests. Texts that contain a zero unit
// need the sv suffix in the tables, since a plain literal would be cut at the zero. The name also
// becomes part of the test's name.
struct Conversion {
    const char* name;
    std::u16string_view units;
    std::string_view bytes;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const Conversion& conversion, std::ostream* os) {
    *os << conversion.name;
}

// Both ways: QString to the library's UTF-8 and back.
const Conversion kConversions[] = {
    {"Empty", u"", ""},
    {"Ascii", u"Ab1~", "Ab1~"},
    {"TwoBytes", u"\u00e9\u07ff", "\xC3\xA9\xDF\xBF"},
    {"ThreeBytes", u"\u0800\u20ac\uffff", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
    {"Pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
    {"LargestCharacter", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    {"LoneHigh", u"a\xd800z", "a\xED\xA0\x80z"},
    {"LoneLow", u"\xdfff", "\xED\xBF\xBF"},
    {"HighAtTheEnd", u"x\xd83d", "x\xED\xA0\xBD"},
    {"ReversedPair", u"\xde00\xd83d", "\xED\xB8\x80\xED\xA0\xBD"},
    {"Zero", u"a\0b"sv,
     "a\xC0\x80"
     "b"},
};

class ConversionTest : public ::testing::TestWithParam<Conversion> {};

// Each row must hold in both directions, so it may list only the form the encoder itself writes.
// The pair D83D DE00 becomes the four bytes F0 9F 98 80, a lone D800 becomes ED A0 80, and a zero
// unit becomes C0 80, so no zero byte appears in the result.
TEST_P(ConversionTest, QStringAndTheLibrarysUtf8CorrespondBothWays) {
    const QString units = Units(GetParam().units);
    const std::string bytes(GetParam().bytes);
    EXPECT_EQ(Hex(kestrin::toSdkUtf8(units)), Hex(bytes));
    EXPECT_EQ(kestrin::fromSdkUtf8(bytes), units);
}

INSTANTIATE_TEST_SUITE_P(Texts, ConversionTest, ::testing::ValuesIn(kConversions),
                         [](const ::testing::TestParamInfo<Conversion>& info) {
                             return info.param.name;
                         });

// Decoding only: the forms the library accepts besides its own output, and
// the bytes that begin no character, each one a U+FFFD.
const Conversion kDecodings[] = {
    {"OverLong", u"A\u0000"sv, "\xC1\x81\xC0\x80"},
    {"PairAsTwoThreeByteForms", u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},
    {"ByteOrderMarkKept", u"\ufeffx", "\xEF\xBB\xBFx"},
    {"StrayContinuation", u"\ufffdA",
     "\x80"
     "A"},
    {"BadContinuation", u"\ufffdAB", "\xE2\x41\x42"},
    {"CutOff", u"a\ufffd\ufffd", "a\xE2\x82"},
    {"AboveTheLargest", u"\ufffd\ufffd\ufffd\ufffd", "\xF4\x90\x80\x80"},
};

// These rows share the Conversion type but run one way only, because encoding the decoded text
// would give other bytes: C1 81 decodes to (1 << 6) + 1 = 0x41, the letter A, which encodes as the
// single byte 41.
class DecodingTest : public ::testing::TestWithParam<Conversion> {};

TEST_P(DecodingTest, TheLibrarysUtf8DecodesByItsOwnRules) {
    EXPECT_EQ(kestrin::fromSdkUtf8(GetParam().bytes), Units(GetParam().units));
}

INSTANTIATE_TEST_SUITE_P(Texts, DecodingTest, ::testing::ValuesIn(kDecodings),
                         [](const ::testing::TestParamInfo<Conversion>& info) {
                             return info.param.name;
                         });

// What QString::toUtf8 would lose is exactly what the library keeps.
TEST(ConversionContrastTest, ALoneSurrogateSurvivesWhereToUtf8ReplacesIt) {
    const QString lone = Units(u"\xd800");
    // This checks the premise of the contrast: if Qt's conversion gave the same bytes, the round
    // trip below would prove nothing about the library's own rules.
    EXPECT_NE(lone.toUtf8().toStdString(), kestrin::toSdkUtf8(lone));
    EXPECT_EQ(kestrin::fromSdkUtf8(kestrin::toSdkUtf8(lone)), lone);
}

// The fixture sets nothing up. Its tests rely on the one initial() call in main and share that
// service for the whole process, so a test must release its listening object before the next test
// expects to listen.
class QtMemberServiceTest : public ::testing::Test {};

// The service's identifiers, with a lone surrogate and a pair, come back unit
// for unit; the texts a host hands over reach the service the same way.
TEST_F(QtMemberServiceTest, TextsCrossToTheServiceAndBackUnitForUnit) {
    // The expected identifiers are the member_id and machine_id of the scenario that main
    // installs, so the two places change together.
    EXPECT_EQ(QtMemberService::userMemberId(), Units(u"M-\xd800-\U0001F600-\u00e9"));
    EXPECT_EQ(QtMemberService::machineId(), Units(u"\xdc00MACHINE"));

    ASSERT_TRUE(
        QtMemberService::loginPolling(Units(u"poll:\xd800:\U0001F600:\u00e9:\u0000:end"sv)));
    const std::string log = CallLog();
    EXPECT_NE(log.find(R"(poll:\ud800:\ud83d\ude00:\u00e9:\u0000:end)"), std::string::npos) << log;
}

TEST_F(QtMemberServiceTest, TheCipherTakesTheTextsUtf8AndRefusesAZeroUnit) {
    // The literal is split after \x9F because the following e is a hex digit and would otherwise
    // become part of the escape.
    const QString text = QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                                           "e, \xE6\x9D\xB1\xE4\xBA\xAC");
    const QString hex = QtMemberService::encryptStringRC4(text);
    // This text is well formed and has no zero unit, so QString::toUtf8 yields the same bytes as
    // the library's conversion and can supply the expected input.
    EXPECT_EQ(hex.toStdString(), kestrin::encryptStringRC4(text.toUtf8().toStdString()));
    // Without this check the comparison above would also pass if both functions had failed with an
    // empty result.
    EXPECT_FALSE(hex.isEmpty());
    EXPECT_TRUE(QtMemberService::encryptStringRC4(Units(u"ab\0cd"sv)).isEmpty());
    EXPECT_TRUE(QtMemberService::encryptStringRC4(QString()).isEmpty());
}

TEST_F(QtMemberServiceTest, PropertiesReadTheServiceAndKeepTheProxySetting) {
    QtMemberService service;
    int changes = 0;
    QObject::connect(&service, &QtMemberService::usingExternalProxyDialogChanged, &service,
                     [&](bool) { ++changes; });
    // Polls of earlier tests may have changed the login state, so the two ways of reading it are
    // compared with each other and not with a fixed value.
    EXPECT_EQ(service.property("loggedIn").toBool(), service.isLoggedIn());
    EXPECT_FALSE(service.property("usingExternalProxyDialog").toBool());
    // QObject::setProperty returns true only for a property the meta-object declares. An unknown
    // name would create a dynamic property and return false.
    EXPECT_TRUE(service.setProperty("usingExternalProxyDialog", true));
    EXPECT_TRUE(service.usingExternalProxyDialog());
    EXPECT_TRUE(service.setUsingExternalProxyDialog(true));
    // Of the two writes of true only the first changes the value, so one notification is expected
    // and not two.
    EXPECT_EQ(changes, 1);
    // An unknown name gives index -1 and an invalid QMetaProperty, which the isReadable check then
    // catches.
    const QMetaProperty loggedIn =
        service.metaObject()->property(service.metaObject()->indexOfProperty("loggedIn"));
    EXPECT_TRUE(loggedIn.isReadable());
    EXPECT_FALSE(loggedIn.isWritable());
    EXPECT_EQ(loggedIn.notifySignal().name(), "loginCompleted");
    EXPECT_EQ(qobject_cast<QtMemberService*>(static_cast<QObject*>(&service)), &service);
    EXPECT_TRUE(service.inherits("dorv::kestrin::QtMemberService"));
}

// The signal is queued to the thread the object lives in, here a worker
// thread with its own loop; connections made by pointer and by name both see
// it, and only the object that holds the relay emits.
TEST_F(QtMemberServiceTest, LoginCompletedIsEmittedOnTheObjectsThread) {
    QThread worker;
    worker.start();
    // The object lives on the heap because the worker thread destroys it through deleteLater. The
    // order of construction matters too: the first object takes the relay, so the second one finds
    // it in use.
    auto* service = new QtMemberService;
    QtMemberService second;
    EXPECT_TRUE(service->isListening());
    EXPECT_FALSE(second.isListening());
    service->moveToThread(&worker);

    std::atomic<int> result{-1};
    std::atomic<QThread*> thread{nullptr};
    std::atomic<int> destroyed{0};
    std::atomic<int> fromSecond{0};
    // The direct connection runs the lambda on whichever thread emits. A queued one would move it
    // to the object's thread and hide an emission from the wrong place.
    QObject::connect(
        service, &QtMemberService::loginCompleted, service,
        [&](int code) {
            thread = QThread::currentThread();
            result = code;
        },
        Qt::DirectConnection);
    // The connection by name goes through the meta-object's signature lookup. deleteLater only
    // posts the deletion, so the worker's loop destroys the object after the emission is over.
    QObject::connect(service, SIGNAL(loginCompleted(int)), service, SLOT(deleteLater()));
    QObject::connect(&second, &QtMemberService::loginCompleted, [&] { ++fromSecond; });
    QObject::connect(service, &QObject::destroyed, [&] { ++destroyed; });

    ASSERT_TRUE(QtMemberService::loginPolling("worker"));
    // destroyed comes last, after every slot of loginCompleted has run, so waiting for it makes
    // the values below final.
    ASSERT_TRUE(SpinUntil([&] { return destroyed.load() == 1; }));
    // The scenario sets no login_poll_result, and the report then carries 2.
    EXPECT_EQ(result.load(), 2);
    EXPECT_EQ(thread.load(), &worker);
    EXPECT_EQ(fromSecond.load(), 0);
    // The thread must have finished before its QThread goes out of scope, because destroying a
    // running QThread aborts the process.
    worker.quit();
    worker.wait();

    // The relay is free again once the object is gone (deleted by its own signal).
    QtMemberService next;
    // The older object second is still alive here, yet the freed relay goes to the newly made
    // object and not to it.
    EXPECT_TRUE(next.isListening());
    std::atomic<int> nextResult{-1};
    QObject::connect(&next, &QtMemberService::loginCompleted, &next, [&](int code) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        nextResult = code;
    });
    ASSERT_TRUE(QtMemberService::loginPolling("main"));
    ASSERT_TRUE(SpinUntil([&] { return nextResult.load() != -1; }));
    EXPECT_EQ(nextResult.load(), 2);
}

// Deleted by a slot of its own signal, while the report that emitted it runs:
// no wait for itself, and the next object takes the results.
TEST_F(QtMemberServiceTest, ASlotOfLoginCompletedMayDeleteTheObject) {
    auto* service = new QtMemberService;
    bool deleted = false;
    QObject::connect(service, &QtMemberService::loginCompleted, [&] {
        // The flag is set after the delete, so it also shows that the destructor returned. A
        // destructor that waited for the running report to finish would hang here, since that
        // report is waiting for this slot.
        delete service;
        deleted = true;
    });
    ASSERT_TRUE(QtMemberService::loginPolling("delete"));
    ASSERT_TRUE(SpinUntil([&] { return deleted; }));

    QtMemberService next;
    int result = -1;
    QObject::connect(&next, &QtMemberService::loginCompleted, [&](int code) { result = code; });
    EXPECT_TRUE(next.isListening());
    ASSERT_TRUE(QtMemberService::loginPolling("next"));
    ASSERT_TRUE(SpinUntil([&] { return result != -1; }));
    EXPECT_EQ(result, 2);
}

#if defined(KESTRIN_MOC_TWIN)
// The hand-written meta-object says what moc says of the same declaration.
TEST(QtMetaObjectTest, MatchesWhatMocWritesForTheDeclaration) {
    const QMetaObject& ours = QtMemberService::staticMetaObject;
    // The twin has its own namespace, so the two class names differ. The name is therefore checked
    // against a literal and not against moc's.
    const QMetaObject& moc = kestrin::twin::QtMemberService::staticMetaObject;
    EXPECT_STREQ(ours.className(), "dorv::kestrin::QtMemberService");
    EXPECT_EQ(ours.superClass(), &QObject::staticMetaObject);
    // The counts include what QObject contributes. They are asserted because the loop uses one
    // index for both objects. It starts at methodOffset, which leaves out the inherited methods.
    ASSERT_EQ(ours.methodCount(), moc.methodCount());
    for (int i = ours.methodOffset(); i < ours.methodCount(); ++i) {
        const QMetaMethod a = ours.method(i), b = moc.method(i);
        EXPECT_EQ(a.methodSignature(), b.methodSignature());
        EXPECT_EQ(a.methodType(), b.methodType());
        EXPECT_EQ(a.access(), b.access());
        EXPECT_EQ(a.parameterNames(), b.parameterNames());
        EXPECT_EQ(a.returnType(), b.returnType());
    }
    ASSERT_EQ(ours.propertyCount(), moc.propertyCount());
    for (int i = ours.propertyOffset(); i < ours.propertyCount(); ++i) {
        const QMetaProperty a = ours.property(i), b = moc.property(i);
        EXPECT_STREQ(a.name(), b.name());
        EXPECT_EQ(a.userType(), b.userType());
        EXPECT_EQ(a.isReadable(), b.isReadable());
        EXPECT_EQ(a.isWritable(), b.isWritable());
        EXPECT_EQ(a.isDesignable(), b.isDesignable());
        EXPECT_EQ(a.isScriptable(), b.isScriptable());
        EXPECT_EQ(a.isStored(), b.isStored());
        EXPECT_EQ(a.isConstant(), b.isConstant());
        EXPECT_EQ(a.isFinal(), b.isFinal());
        // Notify indexes count from the start of QObject's methods. They can be compared directly
        // because both classes have the same base and the same number of methods before each
        // signal.
        EXPECT_EQ(a.notifySignalIndex(), b.notifySignalIndex());
    }
}
#endif

} // namespace

int main(int argc, char** argv) {
    UseStandInScenario(R"({"startup_ms": 0, "login_poll_ms": 1,
        "member_id": "M-\ud800-\ud83d\ude00-\u00e9", "machine_id": "\udc00MACHINE"})");
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has to parse the flags first. A run that only lists the tests needs no
    // service and must not fail for lack of one.
    if (!::testing::GTEST_FLAG(list_tests) && !QtMemberService::initial("qt-interface-test"))
        return 3;
    return RUN_ALL_TESTS();
}
