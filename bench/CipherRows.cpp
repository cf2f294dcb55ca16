// The cipher's rows: EncryptStringRC4 through the shared library against three
// peers a host could write, on texts from 1 byte to 16 MiB and on texts that
// end in an over-long form. All variants run in one process, interleaved round
// by round in a rotating order; each row keeps its best round.
// The peers: OpenSSL RC4_set_key + RC4 into a fresh buffer, then hex into a
// std::string of the final size, with the sixteen-digit table read twice a
// byte (peer16), a two-digit pair table (pairhex) or AVX2 pshufb (simdhex).
// The peers of the malformed rows encrypt the bytes RC4 must see (the
// over-long form written as its one byte).
//   kestrin_cipher_rows [ROUNDS]      the table (default 9 rounds)
//   kestrin_cipher_rows --calls N     N calls on the 30-byte text, for callgrind
#include "BenchInputs.h"
#include "CipherPeers.h"
#include "TestSupport.h"

#include "DorvKestrinMemberServiceSDK.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace cipher_peers;

struct Row {
    const char* name;
    std::string text;     // what the library is given
    std::string peerText; // what the peers encrypt
    double peer16Target;  // ours ÷ peer16 at least
    double simdTarget;    // ours ÷ simdhex at least (0: none)
};

std::string EndingInOverlong(std::string text) {
    // Two bytes of the text make way for C1 81 at its end, cut between
    // characters so the rest stays well-formed.
    std::size_t cut = text.size() - 2;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    return text + "\xC1\x81";
}

std::vector<Row> MakeRows() {
    const std::string& ascii = BenchInputs()[0].utf8;
    const std::string& mixed = BenchInputs()[1].utf8;
    const std::string& shortText = BenchInputs()[3].utf8;
    std::vector<Row> rows;
    auto plain = [&](const char* name, std::string text, double target, double simd) {
        rows.push_back({name, text, text, target, simd});
    };
    auto malformed = [&](const char* name, const std::string& text, double target, double simd) {
        const std::string withForm = EndingInOverlong(text);
        std::string asPeer = withForm.substr(0, withForm.size() - 2) + "A";
        rows.push_back({name, withForm, asPeer, target, simd});
    };
    plain("1 B", "x", 40, 0);
    plain("30 B", shortText, 40, 0);
    plain("1 KiB", ascii.substr(0, 1024), 40, 0);
    plain("64 KiB", ascii.substr(0, 64 * 1024), 0, 0);
    plain("1 MiB ASCII", ascii, 2.0, 1.4);
    plain("1 MiB mixed", mixed, 2.0, 1.4);
    plain("16 MiB", AsciiText(std::size_t{16} << 20), 3.0, 0);
    malformed("30 B ending in C1 81", shortText, 12, 0);
    malformed("4 KiB ending in C1 81", mixed.substr(0, 4096), 12, 0);
    malformed("1 MiB mixed ending in C1 81", mixed, 1.8, 1.2);
    return rows;
}

using Clock = std::chrono::steady_clock;

enum Variant { kOurs, kPeer16, kPairHex, kSimdHex, kVariants };

void RunOnce(Variant variant, const Row& row) {
    switch (variant) {
    case kOurs: {
        const char* result = EncryptStringRC4(row.text.c_str());
        asm volatile("" : : "r"(result) : "memory");
        return;
    }
    case kPeer16: {
        const std::string out = Peer<Hex16>(row.peerText);
        asm volatile("" : : "r"(out.data()) : "memory");
        return;
    }
    case kPairHex: {
        const std::string out = Peer<PairHex>(row.peerText);
        asm volatile("" : : "r"(out.data()) : "memory");
        return;
    }
    case kSimdHex: {
        const std::string out = Peer<SimdHex>(row.peerText);
        asm volatile("" : : "r"(out.data()) : "memory");
        return;
    }
    case kVariants:
        break;
    }
}

// Nanoseconds a call, over `calls` calls, after one call untimed: the first
// call after another row's frees that row's result, which is no part of this
// row's steady cost.
double TimeCalls(Variant variant, const Row& row, long calls) {
    RunOnce(variant, row);
    const auto start = Clock::now();
    for (long k = 0; k < calls; ++k)
        RunOnce(variant, row);
    const std::chrono::duration<double, std::nano> spent = Clock::now() - start;
    return spent.count() / static_cast<double>(calls);
}

std::string Time(double ns) {
    char text[32];
    if (ns < 1e3)
        std::snprintf(text, sizeof text, "%.1f ns", ns);
    else if (ns < 1e6)
        std::snprintf(text, sizeof text, "%.2f µs", ns / 1e3);
    else
        std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
    return text;
}

bool CheckAgreement(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        const std::string ours = EncryptStringRC4(row.text.c_str());
        if (ours.size() != 2 * row.peerText.size()) {
            std::fprintf(stderr, "%s: %zu digits, not %zu\n", row.name, ours.size(),
                         2 * row.peerText.size());
            return false;
        }
        if (Peer<Hex16>(row.peerText) != Peer<PairHex>(row.peerText) ||
            Peer<Hex16>(row.peerText) != Peer<SimdHex>(row.peerText)) {
            std::fprintf(stderr, "%s: the peers disagree\n", row.name);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--calls") == 0) {
        const long calls = std::atol(argv[2]);
        for (long k = 0; k < calls; ++k)
            EncryptStringRC4(kShortBenchText);
        return 0;
    }
    const int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::vector<Row> rows = MakeRows();
    if (!CheckAgreement(rows))
        return 1;

    // Calls per sample: about 2 ms of the slowest variant.
    std::vector<long> calls(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        double slowest = 0;
        for (int v = 0; v < kVariants; ++v)
            slowest = std::max(slowest, TimeCalls(static_cast<Variant>(v), rows[r], 3));
        calls[r] = std::max(1L, static_cast<long>(2e6 / slowest));
    }
    std::vector<std::vector<double>> best(rows.size(), std::vector<double>(kVariants, 1e300));
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (int step = 0; step < kVariants; ++step) {
                const auto v = static_cast<Variant>((step + round) % kVariants);
                best[r][v] = std::min(best[r][v], TimeCalls(v, rows[r], calls[r]));
            }
        }
    }

    std::printf("Best of %d rounds, variants interleaved in rotating order; ratios are the "
                "peer's time ÷ ours.\n\n",
                rounds);
    std::printf("| case | ours | ÷ peer16 | ÷ pairhex | ÷ simdhex | target | |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    int targets = 0;
    int met = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        const double ours = best[r][kOurs];
        const double over16 = best[r][kPeer16] / ours;
        const double overSimd = best[r][kSimdHex] / ours;
        std::string target = "—";
        std::string verdict;
        if (row.peer16Target > 0) {
            char text[64];
            if (row.simdTarget > 0)
                std::snprintf(text, sizeof text, "≥ %.1f× peer16, ≥ %.1f× simdhex",
                              row.peer16Target, row.simdTarget);
            else
                std::snprintf(text, sizeof text, "≥ %.1f× peer16", row.peer16Target);
            target = text;
            const bool ok = over16 >= row.peer16Target && overSimd >= row.simdTarget;
            ++targets;
            met += ok;
            verdict = ok ? "met" : "MISSED";
        }
        std::printf("| %s | %s | %.2f | %.2f | %.2f | %s | %s |\n", row.name, Time(ours).c_str(),
                    over16, best[r][kPairHex] / ours, overSimd, target.c_str(), verdict.c_str());
    }
    std::printf("\nTargets met: %d of %d.\n", met, targets);
    return 0;
}
