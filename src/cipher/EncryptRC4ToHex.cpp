#include "EncryptRC4ToHex.h"

#include "RC4Crypt.h"

#include <QByteArray>
#include <QString>

#include <cstring>
#include <memory>
#include <new>

namespace {

std::size_t UnitLength(const DorvWideChar* text) {
    std::size_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

// UTF-8 of the units themselves. No byte-order-mark detection: a leading
// U+FEFF or U+FFFE is a character of the text like any other.
QByteArray Utf8OfUnits(const DorvWideChar* text) {
    const std::size_t length = UnitLength(text);
    return QString(reinterpret_cast<const QChar*>(text), static_cast<int>(length)).toUtf8();
}

// A NUL-terminated copy of `bytes`, or null when memory is short.
std::unique_ptr<char[]> CopyOrNull(const char* bytes, std::size_t length) {
    std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
    if (copy)
        std::memcpy(copy.get(), bytes, length + 1);
    return copy;
}

char HexDigit(unsigned nibble) {
    return static_cast<char>(nibble < 10 ? 0x30 + nibble : 0x37 + nibble);
}

} // namespace

DorvWideString EncryptRC4ToHex(const DorvWideChar* text, const DorvWideChar* key) {
    if (text == nullptr || key == nullptr)
        return {};
    // Qt sizes are int: refuse texts whose units would not fit before asking it.
    if (UnitLength(text) > kMaxEncryptedBytes)
        return {};
    const QByteArray textUtf8 = Utf8OfUnits(text);
    const QByteArray keyUtf8 = Utf8OfUnits(key);
    const std::size_t textLength = std::strlen(textUtf8.constData());
    const std::size_t keyLength = std::strlen(keyUtf8.constData());
    if (textLength == 0 || keyLength == 0 || textLength > kMaxEncryptedBytes ||
        keyLength > kMaxEncryptedBytes)
        return {};

    const std::unique_ptr<char[]> textCopy = CopyOrNull(textUtf8.constData(), textLength);
    const std::unique_ptr<char[]> keyCopy = CopyOrNull(keyUtf8.constData(), keyLength);
    if (!textCopy || !keyCopy)
        return {};

    std::unique_ptr<unsigned char[]> cipher(new unsigned char[textLength]);
    std::uint32_t count = 0;
    if (RC4Crypt(reinterpret_cast<const unsigned char*>(textCopy.get()),
                 static_cast<std::uint32_t>(textLength),
                 reinterpret_cast<const unsigned char*>(keyCopy.get()),
                 static_cast<std::uint32_t>(keyLength), cipher.get(), &count) == 0)
        return {};

    const std::size_t hexLength = 2 * std::size_t{count};
    std::unique_ptr<char[]> hex(new char[hexLength + 1]);
    for (std::uint32_t i = 0; i < count; ++i) {
        hex[2 * i] = HexDigit(cipher[i] >> 4);
        hex[2 * i + 1] = HexDigit(cipher[i] & 0xF);
    }
    hex[hexLength] = '\0';
    cipher.reset();

    const std::unique_ptr<DorvWideChar[]> wide(new (std::nothrow) DorvWideChar[hexLength + 1]);
    if (!wide)
        return {};
    const QString hexText = QString::fromLatin1(hex.get(), static_cast<int>(hexLength));
    std::memcpy(wide.get(), hexText.utf16(), (hexLength + 1) * sizeof(DorvWideChar));
    return DorvWideString(wide.get(), hexLength);
}
