// Reads a Google Benchmark JSON report of kestrin_bench and prints two tables:
// the targets, each row ours ÷ its peer against the ratio it must reach; then
// for each case and input our throughput (best repetition), the plain loop's,
// the best peer's and the ratios.
//   kestrin_bench_table REPORT.json
#include "json/JsonReader.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// `caseName`, `input` and `peer` must match the parts of a benchmark's name exactly, or the row is
// printed as not measured; `row` is only the printed label.
struct Target {
    const char* row;
    const char* caseName;
    const char* input;
    const char* peer;
    double ratio;
};

// Ours ÷ the named peer, same run, best repetitions.
const Target kTargets[] = {
    {"EncryptStringRC4, 1 MiB ASCII", "EncryptStringRC4", "ascii", "openssl+hex", 2.0},
    {"EncryptStringRC4, 1 MiB mixed", "EncryptStringRC4", "mixed", "openssl+hex", 1.9},
    {"EncryptStringRC4, 30 B", "EncryptStringRC4", "short", "openssl+hex", 12.0},
    {"EncryptStringRC4, 16 MiB ASCII", "EncryptStringRC4", "ascii16m", "openssl+hex", 1.5},
    {"RC4 core, 1 MiB", "RC4Crypt", "ascii", "openssl", 1.15},
    {"Utf8ToWide, ASCII", "Utf8ToWide", "ascii", "qt", 0.95},
    {"WideToUtf8, ASCII", "WideToUtf8", "ascii", "qt", 0.95},
    {"Utf8ToWide, mixed", "Utf8ToWide", "mixed", "icu", 1.2},
    {"WideToUtf8, mixed", "WideToUtf8", "mixed", "icu", 1.2},
    {"member information document per call", "MemberInfoDocument", "call", "plain", 2.2},
};
// A fast path may cost another input class at most this much against the
// plain loop it replaced.
constexpr double kPlainFloor = 0.95;

// One case on one input. The implementation is left out, so that ours and its peers meet in the
// same `Measured`.
struct CaseKey {
    std::string caseName;
    std::string input;
    bool operator<(const CaseKey& other) const {
        return caseName != other.caseName ? caseName < other.caseName : input < other.input;
    }
};

struct Measured {
    std::map<std::string, double> best; // implementation -> best rate
    bool perCall = false;               // a rate of calls, not bytes
};

std::string Narrow(const std::u16string& text) {
    return dorv_json::ToUtf8(text);
}

// Returns the first member with this key, or null if there is none. The pointer leads into
// `object`, which must outlive it.
const dorv_json::Value* Find(const dorv_json::Value& object, const char16_t* key) {
    for (const auto& member : object.object)
        if (member.first == key)
            return &member.second;
    return nullptr;
}

// Splits at each slash: "RC4Crypt/ours/ascii" gives the case, the implementation and the input.
std::vector<std::string> SplitName(const std::string& name) {
    std::vector<std::string> parts;
    std::stringstream stream(name);
    std::string part;
    while (std::getline(stream, part, '/'))
        parts.push_back(part);
    return parts;
}

// Units are decimal: 1.5e9 bytes a second prints as "1500 MB/s".
std::string Rate(double rate, bool perCall) {
    char text[32];
    if (perCall)
        std::snprintf(text, sizeof text, "%.0f k calls/s", rate / 1e3);
    else
        std::snprintf(text, sizeof text, "%.0f MB/s", rate / 1e6);
    return text;
}

std::string Ratio(double value) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Position of an input within its case in the second table. Unknown names get 6 and so come last;
// a new entry in the list means raising both the loop bound and that final value.
int InputOrder(const std::string& input) {
    const char* const order[] = {"ascii", "mixed", "runs", "short", "ascii16m", "call"};
    for (int i = 0; i < 6; ++i)
        if (input == order[i])
            return i;
    return 6;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s REPORT.json\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    dorv_json::Value report;
    try {
        report = dorv_json::Parse(text);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.what());
        return 2;
    }
    const dorv_json::Value* benchmarks = Find(report, u"benchmarks");
    if (benchmarks == nullptr) {
        std::fprintf(stderr, "%s: no benchmarks\n", argv[1]);
        return 2;
    }

    std::map<CaseKey, Measured> measured;
    std::vector<std::string> caseOrder;
    for (const dorv_json::Value& run : benchmarks->array) {
        // With repetitions the report also holds aggregates such as mean and median, which must
        // not compete for the best rate. A run without this member is taken as a measurement.
        const dorv_json::Value* runType = Find(run, u"run_type");
        if (runType != nullptr && runType->string != u"iteration")
            continue;
        // The presence of the member is enough to drop the run; its value is not looked at.
        if (Find(run, u"error_occurred") != nullptr)
            continue;
        const dorv_json::Value* name = Find(run, u"run_name");
        if (name == nullptr)
            name = Find(run, u"name");
        const std::vector<std::string> parts = SplitName(Narrow(name->string));
        // Names that do not split into case, implementation and input have no place in the tables.
        if (parts.size() != 3)
            continue;
        const dorv_json::Value* bytes = Find(run, u"bytes_per_second");
        const dorv_json::Value* items = Find(run, u"items_per_second");
        Measured& entry = measured[{parts[0], parts[2]}];
        entry.perCall = bytes == nullptr;
        // Bytes take precedence over items. A run with neither counts as 0, which as a peer's or
        // the plain loop's rate is later treated as no measurement.
        const double rate = bytes != nullptr ? bytes->number : items != nullptr ? items->number : 0;
        // A new map entry starts at 0, so the first repetition sets the rate and later ones can
        // only raise it.
        double& best = entry.best[parts[1]];
        best = std::max(best, rate);
        // Keeps the cases in the order the report first names them, since the map would sort them
        // by name.
        if (std::find(caseOrder.begin(), caseOrder.end(), parts[0]) == caseOrder.end())
            caseOrder.push_back(parts[0]);
    }

    std::vector<std::pair<CaseKey, const Measured*>> rows;
    // The pointers stay valid because `measured` is not changed after this.
    for (const auto& entry : measured)
        rows.emplace_back(entry.first, &entry.second);
    // Sorts by first appearance of the case, then by input. Being stable, it leaves inputs that
    // `InputOrder` does not know in the map's alphabetical order.
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
        const auto caseA = std::find(caseOrder.begin(), caseOrder.end(), a.first.caseName);
        const auto caseB = std::find(caseOrder.begin(), caseOrder.end(), b.first.caseName);
        if (caseA != caseB)
            return caseA < caseB;
        return InputOrder(a.first.input) < InputOrder(b.first.input);
    });

    int targets = 0;
    int met = 0;
    std::printf("| row | ours | peer | ours ÷ peer | target | |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Target& t : kTargets) {
        const auto at = measured.find({t.caseName, t.input});
        const Measured* entry = at == measured.end() ? nullptr : &at->second;
        // Without an entry, both iterators are default-constructed and belong to no map. They may
        // not be compared with a map's end, so the condition below has to test `entry` first.
        const auto ours = entry == nullptr ? std::map<std::string, double>::const_iterator()
                                           : entry->best.find("ours");
        const auto peer = entry == nullptr ? ours : entry->best.find(t.peer);
        // Counted before the check, so a target that was not measured still adds to the total and
        // cannot be met.
        ++targets;
        if (entry == nullptr || ours == entry->best.end() || peer == entry->best.end() ||
            peer->second <= 0) {
            std::printf("| %s | — | — | — | ≥ %s vs %s | not measured |\n", t.row,
                        Ratio(t.ratio).c_str(), t.peer);
            continue;
        }
        const double ratio = ours->second / peer->second;
        // Adds one when the target is met. The unrounded ratio decides: 1.996 against 2.0 prints
        // as "2.00" and is still a miss.
        met += ratio >= t.ratio;
        std::printf("| %s | %s | %s %s | %s | ≥ %s | %s |\n", t.row,
                    Rate(ours->second, entry->perCall).c_str(), t.peer,
                    Rate(peer->second, entry->perCall).c_str(), Ratio(ratio).c_str(),
                    Ratio(t.ratio).c_str(), ratio >= t.ratio ? "met" : "MISSED");
    }
    std::printf("\nTargets met: %d of %d.\n\n", met, targets);

    int slower = 0;
    std::printf("| case | input | ours | plain loop | ours ÷ plain | best peer | ours ÷ peer |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const auto& [key, entry] : rows) {
        const auto oursAt = entry->best.find("ours");
        // Every ratio in this table has our rate on top, so a case that we did not run gets no
        // row.
        if (oursAt == entry->best.end())
            continue;
        const double ours = oursAt->second;
        std::string plainRate = "—";
        std::string plainRatio = "—";
        std::string bestPeer = "—";
        std::string peerRatio = "—";
        const auto plainAt = entry->best.find("plain");
        // A zero rate would be a division by zero; the dashes set above stay in the row instead.
        if (plainAt != entry->best.end() && plainAt->second > 0) {
            const double ratio = ours / plainAt->second;
            plainRate = Rate(plainAt->second, entry->perCall);
            plainRatio = Ratio(ratio) + (ratio < kPlainFloor ? " (slower)" : "");
            // Counts only ratios below the floor: 0.94 is marked slower, while 0.96 passes
            // although the plain loop was faster.
            slower += ratio < kPlainFloor;
        }
        std::string peerName;
        double peer = 0;
        // Finds the fastest implementation apart from ours and the plain loop. On equal rates the
        // name that sorts first wins, because only a higher rate replaces it.
        for (const auto& [implementation, rate] : entry->best) {
            if (implementation != "ours" && implementation != "plain" && rate > peer) {
                peer = rate;
                peerName = implementation;
            }
        }
        // Still 0 when the case has no peer with a positive rate, and the two peer columns keep
        // their dashes.
        if (peer > 0) {
            bestPeer = peerName + " " + Rate(peer, entry->perCall);
            peerRatio = Ratio(ours / peer);
        }
        std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", key.caseName.c_str(),
                    key.input.c_str(), Rate(ours, entry->perCall).c_str(), plainRate.c_str(),
                    plainRatio.c_str(), bestPeer.c_str(), peerRatio.c_str());
    }
    // The percentage follows from the floor: 0.95 prints as 5%.
    std::printf("\nCases more than %.0f%% slower than the plain loop: %d.\n",
                (1 - kPlainFloor) * 100, slower);
    // Missed targets do not change the exit status; only a bad command line or an unusable report
    // gives 2.
    return 0;
}
