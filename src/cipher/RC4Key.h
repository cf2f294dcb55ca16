// The library's cipher key: 18 printable ASCII characters fixed at build time,
// held masked so that its bytes appear nowhere in the binary, and prepared
// once into the first bytes of its keystream.
#pragma once

#include "cipher/HexKernels.h"
#include "cipher/RC4Crypt.h"

#include <atomic>
#include <cstddef>

namespace kestrin {

constexpr std::size_t kRC4KeyLength = 18;

// Writes the key's bytes (its UTF-8 form: ASCII, one byte per character) to
// `key`. The caller wipes them once it has made what it needs of them.
void UnmaskRC4Key(unsigned char (&key)[kRC4KeyLength]);

// Overwrites `bytes` with zeros in a way the compiler keeps.
void WipeBytes(unsigned char* bytes, std::size_t length);

// A key made ready once: the first bytes of its keystream, so that a text of
// up to kPrefixBytes needs no generator at all, and the state after them, from
// which a longer text carries on. The prefix is followed by zero bytes that
// the fused pass may read past a text's end.
// 256 KiB: texts up to that length (most hosts' texts by far) cost a read of
// the prefix instead of the generator, which is about thirteen times slower
// than the fused pass, and a 1 MiB text needs the generator for three
// quarters of it instead of fifteen sixteenths; the price is 256 KiB held for
// good and the time to make it once, at the first call (docs/performance.md).
struct RC4PreparedKey {
    static constexpr std::size_t kPrefixBytes = 256 * 1024;
    alignas(64) unsigned char prefix[kPrefixBytes + kFusedKeystreamSlack];
    RC4State afterPrefix;
};

// Prepares `key` (`keyLength` > 0 bytes).
void PrepareRC4Key(const unsigned char* key, std::size_t keyLength, RC4PreparedKey& prepared);

// The build key once prepared, else null.
extern std::atomic<const RC4PreparedKey*> g_preparedBuildKey;

// Prepares the build key, once (thread-safe), and returns it.
const RC4PreparedKey& PrepareBuildRC4Key();

// The build key, prepared on first use and only read after. Inline: every
// call of the cipher asks for it.
inline const RC4PreparedKey& BuildRC4Key() {
    const RC4PreparedKey* const key = g_preparedBuildKey.load(std::memory_order_acquire);
    return key != nullptr ? *key : PrepareBuildRC4Key();
}

} // namespace kestrin
