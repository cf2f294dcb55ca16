#include "cipher/TextCipher.h"

#include "cipher/HexKernels.h"
#include "frame/Utf8Check.h"
#include "frame/Utf8Converter.h"

#include <algorithm>
#include <stdexcept>

namespace kestrin {
namespace {

// Cipher bytes are made, and texts rewritten, this many at a time on the stack.
constexpr std::size_t kChunkBytes = 2048;
constexpr std::size_t kRewriteChunkBytes = 8192;
constexpr std::size_t kPrefixBytes = RC4PreparedKey::kPrefixBytes;
// Texts from this length on have their digits stored past the caches.
// 4 MiB: an 8 MiB result fills much of the shared cache, and these stores
// made the 16 MiB call faster while they changed nothing at 1 MiB (the
// figures: docs/performance.md).
constexpr std::size_t kStreamingBytes = std::size_t{4} << 20;

static_assert(ResultBuffer::kWriteSlack >= kFusedHexSlack, "the fused pass's digits fit");

} // namespace

void KeystreamHexWriter::Write(const unsigned char* bytes, std::size_t length, char* hex) {
    if (offset_ < kPrefixBytes) {
        const std::size_t n = std::min(length, kPrefixBytes - offset_);
        XorToUpperHex(bytes, key_.prefix + offset_, n, hex);
        offset_ += n;
        if (offset_ == kPrefixBytes)
            state_ = key_.afterPrefix;
        bytes += n;
        hex += 2 * n;
        length -= n;
    }
    unsigned char chunk[kChunkBytes];
    std::size_t k = 0;
    while (k < length) {
        // A short first chunk brings the generator to the start of its
        // sixteen-step rounds; every later chunk is whole rounds, and a whole
        // number of the hex writer's blocks.
        const std::size_t round = (15 - state_.i) & 15;
        const std::size_t n = std::min(round != 0 ? round : kChunkBytes, length - k);
        RC4Crypt(state_, bytes + k, n, chunk);
        if (streaming_)
            WriteUpperHexStreaming(chunk, n, hex + 2 * k);
        else
            WriteUpperHex(chunk, n, hex + 2 * k);
        k += n;
    }
    offset_ += length;
    if (streaming_)
        FinishStreamingStores();
}

namespace {

// The digits of a text within the prefix from `done`, the boundary before its
// first fault, on: the rest rewritten a chunk at a time. The rewrite is never
// longer than the text, so it stays within the prefix and the result's size.
// A chunk that ends inside a character (a run cut where the chunk is full)
// stops the check early and takes the plain pass; the rest take the fused
// one, which writes its last block into the slack that the next chunk writes
// over. Kept out of line, so that the short call's frame stays small.
__attribute__((noinline)) std::size_t RewriteWithinPrefix(const unsigned char* text,
                                                          std::size_t length, std::size_t done,
                                                          const RC4PreparedKey& key, char* hex) {
    QtFormUtf8Writer writer(text + done, length - done);
    unsigned char chunk[kRewriteChunkBytes];
    while (const std::size_t n = writer.Write(chunk, sizeof chunk)) {
        if (CheckXorToUpperHex(chunk, key.prefix + done, n, hex + 2 * done) != n)
            XorToUpperHex(chunk, key.prefix + done, n, hex + 2 * done);
        done += n;
    }
    return 2 * done;
}

// A text longer than the prefix: checked first, then encrypted by the prefix
// and the generator.
__attribute__((noinline)) const char* EncryptLongText(const unsigned char* text, std::size_t length,
                                                      const RC4PreparedKey& key,
                                                      ResultBuffer& result) {
    const bool streaming = length >= kStreamingBytes;
    const std::size_t good = WellFormedUtf8Prefix(text, length).wellFormed;
    // From here on nothing can fail but an allocation, so the held result
    // may be written over when the text is not in it.
    if (good == length) {
        return result.HandOutOver(text, length, 2 * length, [&](char* hex) {
            KeystreamHexWriter(key, streaming).Write(text, length, hex);
            return 2 * length;
        });
    }
    // Over-long and 5- and 6-byte forms, encoded surrogates, or bytes that do
    // not decode at all (which throws here, before any allocation): the rest
    // is rewritten twice, a chunk at a time, to measure and then to encrypt,
    // so that the rewritten text is never held whole.
    unsigned char chunk[kRewriteChunkBytes];
    std::size_t rest = 0;
    QtFormUtf8Writer measure(text + good, length - good);
    while (const std::size_t n = measure.Write(chunk, sizeof chunk))
        rest += n;
    return result.HandOutOver(text, length, 2 * (good + rest), [&](char* hex) {
        KeystreamHexWriter cipher(key, streaming);
        cipher.Write(text, good, hex);
        QtFormUtf8Writer writer(text + good, length - good);
        std::size_t done = good;
        while (const std::size_t n = writer.Write(chunk, sizeof chunk)) {
            cipher.Write(chunk, n, hex + 2 * done);
            done += n;
        }
        return 2 * done;
    });
}

} // namespace

const char* EncryptTextToHex(const unsigned char* text, std::size_t length,
                             const RC4PreparedKey& key, ResultBuffer& result) {
    if (length > kPrefixBytes) {
        if (length > kMaxEncryptedTextBytes)
            throw std::length_error("text too long to encrypt");
        return EncryptLongText(text, length, key, result);
    }
    // Text that is not well-formed is its own UTF-8 up to the character
    // boundary before its first fault, and the rewrite starts there in the
    // state it has at any such boundary; so the digits of that part stay as
    // they are, and only the rest is rewritten.
    return result.HandOut(2 * length, [&](char* hex) {
        const std::size_t done = CheckXorToUpperHex(text, key.prefix, length, hex);
        return done == length ? 2 * length : RewriteWithinPrefix(text, length, done, key, hex);
    });
}

} // namespace kestrin
