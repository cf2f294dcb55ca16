#include "EncryptRC4ToHex.h"

#include "RC4Crypt.h"
#include "RC4Key.h"

#include <QByteArray>
#include <QString>

#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

std::size_t UnitLength(const DorvWideChar* text) {
    std::size_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

// UTF-8 of the units themselves, read in place. No byte-order-mark
// detection: a leading U+FEFF or U+FFFE is a character of the text like any
// other. It holds no zero byte, since the units hold no zero unit.
QByteArray Utf8OfUnits(const DorvWideChar* text, std::size_t length) {
    return QString::fromRawData(reinterpret_cast<const QChar*>(text), static_cast<int>(length))
        .toUtf8();
}

// The build key's UTF-8 bytes and its schedule, made once on first use
// (thread-safe) and only ever read after; each encryption starts from a copy.
struct PreparedKey {
    std::string utf8;
    RC4State schedule;
};

const PreparedKey& BuildKey() {
    static const PreparedKey key = [] {
        const QByteArray bytes = Utf8OfUnits(g_wszRC4Key, UnitLength(g_wszRC4Key));
        PreparedKey prepared{std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                             {}};
        RC4Schedule(reinterpret_cast<const unsigned char*>(prepared.utf8.data()),
                    static_cast<std::uint32_t>(prepared.utf8.size()), prepared.schedule);
        return prepared;
    }();
    return key;
}

// A NUL-terminated copy of `bytes`, or null when memory is short.
std::unique_ptr<char[]> CopyOrNull(const char* bytes, std::size_t length) {
    std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
    if (copy) {
        std::memcpy(copy.get(), bytes, length);
        copy[length] = '\0';
    }
    return copy;
}

// The two uppercase digits of every byte value.
struct HexDigits {
    char pairs[256][2];
    constexpr HexDigits() : pairs() {
        for (unsigned value = 0; value < 256; ++value) {
            pairs[value][0] = Digit(value >> 4);
            pairs[value][1] = Digit(value & 0xF);
        }
    }
    static constexpr char Digit(unsigned nibble) {
        return static_cast<char>(nibble < 10 ? 0x30 + nibble : 0x37 + nibble);
    }
};
constexpr HexDigits kHexDigits;

void WriteHex(const unsigned char* bytes, std::size_t count, char* hex) {
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(hex + 2 * i, kHexDigits.pairs[bytes[i]], 2);
    hex[2 * count] = '\0';
}

} // namespace

DorvWideString EncryptRC4ToHex(const DorvWideChar* text, const DorvWideChar* key) {
    if (text == nullptr || key == nullptr)
        return {};
    // Qt sizes are int: refuse texts whose units would not fit before asking it.
    const std::size_t textUnits = UnitLength(text);
    if (textUnits > kMaxEncryptedBytes)
        return {};
    QByteArray textUtf8 = Utf8OfUnits(text, textUnits);

    // The build key is recognised by its address and comes prepared.
    const PreparedKey* const prepared = key == g_wszRC4Key ? &BuildKey() : nullptr;
    QByteArray otherKeyUtf8;
    const char* keyBytes = nullptr;
    std::size_t keyLength = 0;
    if (prepared != nullptr) {
        keyBytes = prepared->utf8.data();
        keyLength = prepared->utf8.size();
    } else {
        const std::size_t keyUnits = UnitLength(key);
        if (keyUnits > kMaxEncryptedBytes)
            return {};
        otherKeyUtf8 = Utf8OfUnits(key, keyUnits);
        keyBytes = otherKeyUtf8.constData();
        keyLength = static_cast<std::size_t>(otherKeyUtf8.size());
    }
    const std::size_t textLength = static_cast<std::size_t>(textUtf8.size());
    if (textLength == 0 || keyLength == 0 || textLength > kMaxEncryptedBytes ||
        keyLength > kMaxEncryptedBytes)
        return {};

    // Each buffer is let go as soon as the next one holds its content.
    std::unique_ptr<char[]> textCopy = CopyOrNull(textUtf8.constData(), textLength);
    textUtf8 = QByteArray();
    const std::unique_ptr<char[]> keyCopy = CopyOrNull(keyBytes, keyLength);
    if (!textCopy || !keyCopy)
        return {};

    std::unique_ptr<unsigned char[]> cipher(new unsigned char[textLength]);
    RC4State state;
    if (prepared != nullptr)
        state = prepared->schedule;
    else
        RC4Schedule(reinterpret_cast<const unsigned char*>(keyCopy.get()),
                    static_cast<std::uint32_t>(keyLength), state);
    RC4Apply(state, reinterpret_cast<const unsigned char*>(textCopy.get()),
             static_cast<std::uint32_t>(textLength), cipher.get());
    textCopy.reset();

    const std::size_t hexLength = 2 * textLength;
    std::unique_ptr<char[]> hex(new char[hexLength + 1]);
    WriteHex(cipher.get(), textLength, hex.get());
    cipher.reset();

    const std::unique_ptr<DorvWideChar[]> wide(new (std::nothrow) DorvWideChar[hexLength + 1]);
    if (!wide)
        return {};
    // The digits are ASCII: each byte is its own unit.
    for (std::size_t i = 0; i <= hexLength; ++i)
        wide[i] = static_cast<DorvWideChar>(static_cast<unsigned char>(hex[i]));
    hex.reset();
    return DorvWideString(wide.get(), hexLength);
}
