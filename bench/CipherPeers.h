// The cipher's peers that a C host could write: OpenSSL RC4_set_key + RC4
// into a fresh buffer, then hex into a std::string of the final size, with
// the sixteen-digit table read twice a byte (Hex16), a two-digit pair table
// (PairHex) or AVX2 pshufb (SimdHex). Shared by the benchmarks that run them.
#pragma once

#include "TestSupport.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rc4.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

namespace cipher_peers {

// The array also holds the terminating zero, which `kKeyLength` leaves out of the key.
inline const unsigned char kKey[] = "bench-key-18-bytes";
constexpr int kKeyLength = 18;

using HexEncoder = void (*)(const unsigned char*, std::size_t, char*);

// `out` must have room for `2 * length` characters; no terminator is written. The high digit comes
// first: 0x4F gives "4F".
inline void Hex16(const unsigned char* bytes, std::size_t length, char* out) {
    for (std::size_t k = 0; k < length; ++k) {
        out[2 * k] = test_support::kUpperHexDigits[bytes[k] >> 4];
        out[2 * k + 1] = test_support::kUpperHexDigits[bytes[k] & 0xF];
    }
}

// Both digits of every byte value, worked out once by the constructor so that encoding a byte is a
// single two-byte copy.
struct Pairs {
    char of[256][2];
    Pairs() {
        for (unsigned value = 0; value < 256; ++value) {
            of[value][0] = test_support::kUpperHexDigits[value >> 4];
            of[value][1] = test_support::kUpperHexDigits[value & 0xF];
        }
    }
};
inline const Pairs kPairs;

inline void PairHex(const unsigned char* bytes, std::size_t length, char* out) {
    for (std::size_t k = 0; k < length; ++k)
        std::memcpy(out + 2 * k, kPairs.of[bytes[k]], 2);
}

#if defined(__x86_64__)
// The attribute allows AVX2 in this function alone, without a compiler flag for the whole program;
// the processor that runs it must support AVX2.
__attribute__((target("avx2"))) inline void SimdHex(const unsigned char* bytes, std::size_t length,
                                                    char* out) {
    // The shuffle looks up within each 128-bit half separately, so both halves need all sixteen
    // digits.
    const __m256i digits = _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A',
                                            'B', 'C', 'D', 'E', 'F', '0', '1', '2', '3', '4', '5',
                                            '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
    const __m256i low4 = _mm256_set1_epi8(0x0F);
    std::size_t k = 0;
    // `k` never passes `length`, so the unsigned subtraction cannot wrap.
    for (; length - k >= 32; k += 32) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + k));
        // There is no shift for single bytes; the 16-bit shift pulls in bits of the neighbouring
        // byte, and the mask removes them.
        const __m256i high =
            _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(in, 4), low4));
        const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(in, low4));
        // Interleaving also works by halves: `first` gets the digits of bytes 0-7 and 16-23,
        // `second` those of 8-15 and 24-31. The permutes below join the low halves, then the high
        // ones, to restore the input order.
        const __m256i first = _mm256_unpacklo_epi8(high, low);
        const __m256i second = _mm256_unpackhi_epi8(high, low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * k),
                            _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * k + 32),
                            _mm256_permute2x128_si256(first, second, 0x31));
    }
    // Encodes the remaining 0 to 31 bytes: of 70, two rounds take 64 and six are left.
    PairHex(bytes + k, length - k, out + 2 * k);
}
#else
// Keeps the name available on other processors, where it does the same work as `PairHex`.
inline void SimdHex(const unsigned char* bytes, std::size_t length, char* out) {
    PairHex(bytes, length, out);
}
#endif

// The key is set up anew in each call because `RC4` advances its state; a reused one would
// continue the key stream and give other digits for the same text.
template <HexEncoder Encode> std::string Peer(const std::string& text) {
    RC4_KEY key;
    RC4_set_key(&key, kKeyLength, kKey);
    const std::size_t length = text.size();
    const std::unique_ptr<unsigned char[]> cipher(new unsigned char[length]);
    RC4(&key, length, reinterpret_cast<const unsigned char*>(text.data()), cipher.get());
    std::string out(2 * length, '\0');
    Encode(cipher.get(), length, &out[0]);
    return out;
}

} // namespace cipher_peers
