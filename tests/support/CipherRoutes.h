// The text cipher as the tests and fuzz targets call it, and the route it must
// match: the host's text decoded to wide text, that text's UTF-8 as Qt writes
// it (the service's own conversion), encrypted from the keystream's start. The
// library no longer takes that route; it stays here as the reference.
#pragma once

#include "cipher/TextCipher.h"
#include "frame/TextBoundary.h"
#include "frame/Utf8Converter.h"

#include <QByteArray>
#include <QString>

#include <cstring>
#include <stdexcept>
#include <string>

namespace test_support {

// The UTF-8 that Qt writes for the units of `text` up to its first zero unit
// (a surrogate without its partner becomes '?'; no byte-order mark).
inline std::string QtUtf8Of(const DorvWideChar* text) {
    std::size_t units = 0;
    while (text[units] != 0)
        ++units;
    const QByteArray utf8 =
        QString::fromRawData(reinterpret_cast<const QChar*>(text), static_cast<int>(units))
            .toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

// The digits of the bytes `QtUtf8Of(text)` under `key`.
inline std::string EncryptThroughQt(const DorvWideChar* text, const kestrin::RC4PreparedKey& key) {
    const std::string bytes = QtUtf8Of(text);
    std::string hex(2 * bytes.size(), '\0');
    kestrin::KeystreamHexWriter(key).Write(reinterpret_cast<const unsigned char*>(bytes.data()),
                                           bytes.size(), &hex[0]);
    return hex;
}

// The reference for a host's text: its wide form through Qt, or "refused"
// when it does not decode.
inline std::string ReferenceRouteHex(const std::string& text, const kestrin::RC4PreparedKey& key) {
    DorvWideString wide;
    try {
        wide = kestrin::Utf8ToWide(text.data(), text.data() + text.size());
    } catch (const std::range_error&) {
        return "refused";
    }
    return EncryptThroughQt(wide.c_str(), key);
}

// The library's kernel for a NUL-terminated text, through `buffer`.
inline std::string EncryptText(const char* text, const kestrin::RC4PreparedKey& key,
                               kestrin::ResultBuffer& buffer) {
    return kestrin::EncryptTextToHex(reinterpret_cast<const unsigned char*>(text),
                                     std::strlen(text), key, buffer);
}

// The same through a buffer of its own.
inline std::string EncryptText(const char* text, const kestrin::RC4PreparedKey& key) {
    kestrin::ResultBuffer buffer;
    return EncryptText(text, key, buffer);
}

// The library's kernel, or "refused" when the text does not decode.
inline std::string LibraryRouteHex(const std::string& text, const kestrin::RC4PreparedKey& key) {
    try {
        return EncryptText(text.c_str(), key);
    } catch (const std::range_error&) {
        return "refused";
    }
}

} // namespace test_support
