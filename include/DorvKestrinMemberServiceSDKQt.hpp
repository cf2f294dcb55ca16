/*
 * DorvKestrinMemberServiceSDK for Qt 5 hosts (5.14 to 5.15): QString in and
 * out, and a QObject whose loginCompleted(int) signal is emitted on the thread
 * the object lives in. Header-only, needing QtCore alone; link the target
 * Dorv::KestrinMemberServiceSDKQt. Built on DorvKestrinMemberServiceSDK.hpp,
 * whose rules (threads, the one relay, failure results) hold here too.
 *
 * The class carries its meta-object in this header, as moc would write it, so
 * a host runs no moc over it and needs no AUTOMOC for it: signals, properties,
 * qobject_cast and string-based connections work as for any QObject.
 *
 * Texts. The library's UTF-8 is not QString::toUtf8's: a lone surrogate unit
 * travels as its three-byte form (ED A0 80 to ED BF BF), which toUtf8 and
 * fromUtf8 turn into U+FFFD or '?', and U+0000 travels as C0 80. toSdkUtf8 and
 * fromSdkUtf8 convert by the library's rules, so every QString reaches the
 * service unit for unit and every identifier comes back as the service gave
 * it.
 */
#ifndef DORV_KESTRIN_MEMBER_SERVICE_SDK_QT_HPP
#define DORV_KESTRIN_MEMBER_SERVICE_SDK_QT_HPP

#include "DorvKestrinMemberServiceSDK.hpp"

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#if QT_VERSION < QT_VERSION_CHECK(5, 14, 0) || QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#error "DorvKestrinMemberServiceSDKQt.hpp needs Qt 5.14 or a later Qt 5"
#endif
#if !defined(Q_MOC_OUTPUT_REVISION) || Q_MOC_OUTPUT_REVISION != 67
#error "DorvKestrinMemberServiceSDKQt.hpp holds a meta-object of moc revision 67 (Qt 5.12 to 5.15)"
#endif

namespace dorv::kestrin {

// The library's UTF-8 of a QString: a surrogate pair as one four-byte
// character, a lone surrogate as its three-byte form, U+0000 as C0 80 (so the
// result never holds a zero byte), everything else as standard UTF-8.
inline std::string toSdkUtf8(const QString& text) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()) * 3);
    const QChar* units = text.constData();
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        char32_t value = units[i].unicode();
        if (units[i].isHighSurrogate() && i + 1 < size && units[i + 1].isLowSurrogate()) {
            value = QChar::surrogateToUcs4(units[i], units[i + 1]);
            ++i;
        }
        if (value == 0) {
            bytes += '\xC0';
            bytes += '\x80';
        } else if (value < 0x80) {
            bytes += static_cast<char>(value);
        } else if (value < 0x800) {
            bytes += static_cast<char>(0xC0 | (value >> 6));
            bytes += static_cast<char>(0x80 | (value & 0x3F));
        } else if (value < 0x10000) {
            bytes += static_cast<char>(0xE0 | (value >> 12));
            bytes += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (value & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (value >> 18));
            bytes += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (value & 0x3F));
        }
    }
    return bytes;
}

// A QString of the library's UTF-8, decoded as the library decodes its
// arguments: one- to six-byte forms and over-long forms give their value
// (C0 80 gives U+0000), a three-byte surrogate form gives that unit, a value
// above U+FFFF gives a surrogate pair. A byte that begins no such sequence
// (a stray continuation byte, a sequence cut short, a value above U+10FFFF)
// gives U+FFFD, and decoding goes on at the next byte.
inline QString fromSdkUtf8(std::string_view bytes) {
    QString text;
    text.reserve(static_cast<int>(bytes.size()));
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned lead = static_cast<unsigned char>(bytes[i]);
        std::size_t continuation = 0;
        char32_t value = lead;
        if (lead >= 0xFC) {
            continuation = 5, value = lead & 0x03;
        } else if (lead >= 0xF8) {
            continuation = 4, value = lead & 0x03;
        } else if (lead >= 0xF0) {
            continuation = 3, value = lead & 0x07;
        } else if (lead >= 0xE0) {
            continuation = 2, value = lead & 0x0F;
        } else if (lead >= 0xC0) {
            continuation = 1, value = lead & 0x1F;
        }
        bool good = lead < 0x80 || lead >= 0xC0;
        good = good && size - i > continuation;
        for (std::size_t k = 1; good && k <= continuation; ++k) {
            const unsigned next = static_cast<unsigned char>(bytes[i + k]);
            good = (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3F);
        }
        good = good && value <= 0x10FFFF;
        if (!good) {
            text += QChar(QChar::ReplacementCharacter);
            ++i;
            continue;
        }
        if (value >= 0x10000) {
            text += QChar(QChar::highSurrogate(value));
            text += QChar(QChar::lowSurrogate(value));
        } else {
            text += QChar(static_cast<char16_t>(value));
        }
        i += continuation + 1;
    }
    return text;
}

// The member service for a Qt host. Make it after the application object, on
// the thread whose event loop is to receive loginCompleted, and after (or
// before) initial(). It holds the process's login relay while it lives (see
// LoginCallback): only one object at a time listens, a second one made while
// the first lives has isListening() false and never emits loginCompleted.
//
// loginCompleted(int) is emitted on the thread the object lives in at the
// time, queued through that thread's event loop: the service's thread only
// posts, so a host's loop is never held up by a report nor the service's
// thread by the host. A report that is still queued when the object is
// destroyed is dropped. The object may be destroyed at any time on its thread,
// from a slot connected to loginCompleted included.
//
// The text functions follow the QString rules above. encryptStringRC4 refuses
// a text that holds U+0000 (the cipher would stop there): it returns an empty
// QString, as for any failure.
class QtMemberService : public QObject {
    // The meta-object below is what moc writes for this declaration:
    //   Q_PROPERTY(bool loggedIn READ isLoggedIn NOTIFY loginCompleted)
    //   Q_PROPERTY(bool usingExternalProxyDialog READ usingExternalProxyDialog
    //              WRITE setUsingExternalProxyDialog NOTIFY usingExternalProxyDialogChanged)
    //   signals: void loginCompleted(int result);
    //            void usingExternalProxyDialogChanged(bool enabled);
  public:
    static const QMetaObject staticMetaObject;
    const QMetaObject* metaObject() const override;
    void* qt_metacast(const char* className) override;
    int qt_metacall(QMetaObject::Call call, int id, void** arguments) override;
    static QString tr(const char* text, const char* disambiguation = nullptr, int n = -1) {
        return staticMetaObject.tr(text, disambiguation, n);
    }

    explicit QtMemberService(QObject* parent = nullptr)
        : QObject(parent),
          m_callback(
              [this](std::int32_t result) { Q_EMIT loginCompleted(static_cast<int>(result)); },
              [this](Task task) {
                  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
              }) {}
    ~QtMemberService() override = default;
    QtMemberService(const QtMemberService&) = delete;
    QtMemberService& operator=(const QtMemberService&) = delete;

    // Whether this object receives the login results (see above).
    bool isListening() const noexcept { return m_callback.installed(); }

    static bool initial(const QString& application) {
        return kestrin::initial(toSdkUtf8(application));
    }
    static QString userMemberId() { return fromSdkUtf8(kestrin::userMemberId()); }
    // The loggedIn property: the service's answer, read afresh at each call.
    bool isLoggedIn() const noexcept { return kestrin::isLoggedIn(); }
    static bool logout() noexcept { return kestrin::logout(); }
    static QString machineId() { return fromSdkUtf8(kestrin::machineId()); }
    // The member information document, JSON (QJsonDocument::fromJson reads it).
    static QString memberInfo() { return fromSdkUtf8(kestrin::memberInfo()); }
    static bool loginPolling(const QString& loginText) {
        return kestrin::loginPolling(toSdkUtf8(loginText));
    }
    static bool checkInternetConnection() noexcept { return kestrin::checkInternetConnection(); }
    static QString encryptStringRC4(const QString& text) {
        if (text.contains(QChar(0)))
            return QString();
        return QString::fromLatin1(kestrin::encryptStringRC4(toSdkUtf8(text)).c_str());
    }

    // The usingExternalProxyDialog property. The network layer's flag cannot
    // be read back, so the property is the value last set through this
    // object: false until then.
    bool usingExternalProxyDialog() const noexcept { return m_usingExternalProxyDialog; }
    bool setUsingExternalProxyDialog(bool enabled) {
        const bool result = kestrin::setUsingExternalProxyDialog(enabled);
        if (enabled != m_usingExternalProxyDialog) {
            m_usingExternalProxyDialog = enabled;
            Q_EMIT usingExternalProxyDialogChanged(enabled);
        }
        return result;
    }

    // Signals.
    void loginCompleted(int result);
    void usingExternalProxyDialogChanged(bool enabled);

  private:
    static void qt_static_metacall(QObject* object, QMetaObject::Call call, int id,
                                   void** arguments);

    bool m_usingExternalProxyDialog = false;
    // Last member: destroyed first, so no report reaches a half-destroyed object.
    LoginCallback m_callback;
};

namespace detail {

// moc's string table: QByteArrayData headers whose offsets point into the
// characters that follow them.
struct QtMemberServiceStrings {
    QByteArrayData data[8];
    char characters[128];
};

#define DORV_KESTRIN_MOC_LITERAL(index, offset, length)                                            \
    Q_STATIC_BYTE_ARRAY_DATA_HEADER_INITIALIZER_WITH_OFFSET(                                       \
        length, qptrdiff(offsetof(QtMemberServiceStrings, characters) + offset -                   \
                         index * sizeof(QByteArrayData)))
inline const QtMemberServiceStrings kQtMemberServiceStrings = {
    {
        DORV_KESTRIN_MOC_LITERAL(0, 0, 30),   // "dorv::kestrin::QtMemberService"
        DORV_KESTRIN_MOC_LITERAL(1, 31, 14),  // "loginCompleted"
        DORV_KESTRIN_MOC_LITERAL(2, 46, 0),   // ""
        DORV_KESTRIN_MOC_LITERAL(3, 47, 6),   // "result"
        DORV_KESTRIN_MOC_LITERAL(4, 54, 31),  // "usingExternalProxyDialogChanged"
        DORV_KESTRIN_MOC_LITERAL(5, 86, 7),   // "enabled"
        DORV_KESTRIN_MOC_LITERAL(6, 94, 8),   // "loggedIn"
        DORV_KESTRIN_MOC_LITERAL(7, 103, 24), // "usingExternalProxyDialog"
    },
    "dorv::kestrin::QtMemberService\0"
    "loginCompleted\0\0result\0"
    "usingExternalProxyDialogChanged\0enabled\0"
    "loggedIn\0usingExternalProxyDialog"};
#undef DORV_KESTRIN_MOC_LITERAL

// clang-format off
inline constexpr uint kQtMemberServiceData[] = {
    // content: revision, class name, class info, methods, properties,
    // enums, constructors, flags, signal count
    8, 0, 0, 0, 2, 14, 2, 30, 0, 0, 0, 0, 0, 2,
    // signals: name, argc, parameters, tag, flags (public signal)
    1, 1, 24, 2, 0x06,
    4, 1, 27, 2, 0x06,
    // signals' parameters: return type, argument types, argument names
    QMetaType::Void, QMetaType::Int, 3,
    QMetaType::Void, QMetaType::Bool, 5,
    // properties: name, type, flags (readable, scriptable, stored, designable,
    // notify; the second also writable)
    6, QMetaType::Bool, 0x00495001,
    7, QMetaType::Bool, 0x00495103,
    // properties' notify signals
    0, 1,
    0 // end
};
// clang-format on

} // namespace detail

inline const QMetaObject QtMemberService::staticMetaObject = {
    {QMetaObject::SuperData::link<QObject::staticMetaObject>(),
     detail::kQtMemberServiceStrings.data, detail::kQtMemberServiceData,
     QtMemberService::qt_static_metacall, nullptr, nullptr}};

inline const QMetaObject* QtMemberService::metaObject() const {
    return QObject::d_ptr->metaObject ? QObject::d_ptr->dynamicMetaObject() : &staticMetaObject;
}

inline void* QtMemberService::qt_metacast(const char* className) {
    if (className == nullptr)
        return nullptr;
    if (std::strcmp(className, detail::kQtMemberServiceStrings.characters) == 0)
        return static_cast<void*>(this);
    return QObject::qt_metacast(className);
}

inline void QtMemberService::qt_static_metacall(QObject* object, QMetaObject::Call call, int id,
                                                void** arguments) {
    auto* self = static_cast<QtMemberService*>(object);
    if (call == QMetaObject::InvokeMetaMethod) {
        if (id == 0)
            self->loginCompleted(*reinterpret_cast<int*>(arguments[1]));
        else if (id == 1)
            self->usingExternalProxyDialogChanged(*reinterpret_cast<bool*>(arguments[1]));
    } else if (call == QMetaObject::IndexOfMethod) {
        int* result = reinterpret_cast<int*>(arguments[0]);
        using IntSignal = void (QtMemberService::*)(int);
        using BoolSignal = void (QtMemberService::*)(bool);
        if (*reinterpret_cast<IntSignal*>(arguments[1]) == &QtMemberService::loginCompleted)
            *result = 0;
        else if (*reinterpret_cast<BoolSignal*>(arguments[1]) ==
                 &QtMemberService::usingExternalProxyDialogChanged)
            *result = 1;
    } else if (call == QMetaObject::ReadProperty) {
        bool* value = reinterpret_cast<bool*>(arguments[0]);
        if (id == 0)
            *value = self->isLoggedIn();
        else if (id == 1)
            *value = self->usingExternalProxyDialog();
    } else if (call == QMetaObject::WriteProperty) {
        if (id == 1)
            self->setUsingExternalProxyDialog(*reinterpret_cast<bool*>(arguments[0]));
    }
}

inline int QtMemberService::qt_metacall(QMetaObject::Call call, int id, void** arguments) {
    id = QObject::qt_metacall(call, id, arguments);
    if (id < 0)
        return id;
    switch (call) {
    case QMetaObject::InvokeMetaMethod:
        if (id < 2)
            qt_static_metacall(this, call, id, arguments);
        return id - 2;
    case QMetaObject::RegisterMethodArgumentMetaType:
        if (id < 2)
            *reinterpret_cast<int*>(arguments[0]) = -1;
        return id - 2;
    case QMetaObject::ReadProperty:
    case QMetaObject::WriteProperty:
    case QMetaObject::ResetProperty:
    case QMetaObject::RegisterPropertyMetaType:
        qt_static_metacall(this, call, id, arguments);
        return id - 2;
    case QMetaObject::QueryPropertyDesignable:
    case QMetaObject::QueryPropertyScriptable:
    case QMetaObject::QueryPropertyStored:
    case QMetaObject::QueryPropertyEditable:
    case QMetaObject::QueryPropertyUser:
        return id - 2;
    default:
        return id;
    }
}

inline void QtMemberService::loginCompleted(int result) {
    void* arguments[] = {nullptr, &result};
    QMetaObject::activate(this, &staticMetaObject, 0, arguments);
}

inline void QtMemberService::usingExternalProxyDialogChanged(bool enabled) {
    void* arguments[] = {nullptr, &enabled};
    QMetaObject::activate(this, &staticMetaObject, 1, arguments);
}

} // namespace dorv::kestrin

#endif // DORV_KESTRIN_MEMBER_SERVICE_SDK_QT_HPP
