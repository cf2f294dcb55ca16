/*
 * Converts host text to wide text and back, and does the allocating, shrinking and freeing behind
 * ResultBuffer's inline hand-out functions. Blocks come from malloc and go back through free, here
 * and in the header's guard, so the two must change together. A failed allocation throws for a new
 * block but is ignored when shrinking, where the old block still serves.
 */
#include "frame/TextBoundary.h"

#include "frame/Utf8Converter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kestrin {

std::string g_strUserMemberID;
std::string g_strMachineId;
std::string g_strMemberInfo;
ResultBuffer g_encryptedString;

const char kEmptyTextResult[1] = "";

const char kGeneralErrorDocument[] = "{\n\"Status\":\"GeneralError\"\n}";

namespace {

// A result of many mebibytes is fresh memory that the kernel hands over a
// page at a time, which costs as much as encrypting it: where the system
// offers it, ask for huge pages for it.
void AdviseHugePages(char* buffer, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    if (size < 2 * kHugePage)
        return;
    // The start rounds up and the end down, so only whole huge pages inside the block are advised:
    // 3 to 9 MiB gives 4 to 8 MiB.
    const auto first =
        (reinterpret_cast<std::uintptr_t>(buffer) + kHugePage - 1) & ~(kHugePage - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(buffer) + size) & ~(kHugePage - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE); // advice only
#else
    (void)buffer;
    (void)size;
#endif
}

} // namespace

ResultBuffer::~ResultBuffer() {
    std::free(held_.data);
    std::free(spare_.data);
}

bool ResultBuffer::Holds(const Block& block, const void* bytes, std::size_t length) {
    const auto first = reinterpret_cast<std::uintptr_t>(bytes);
    const auto start = reinterpret_cast<std::uintptr_t>(block.data);
    // The added 1 counts the argument's zero byte, so even an empty text at the block's start
    // overlaps.
    return block.data != nullptr && first < start + block.capacity && start < first + length + 1;
}

void ResultBuffer::MoveToBlockOfItsSize(Block& block, std::size_t length) noexcept {
    const std::size_t capacity = length + kWriteSlack + 1;
    auto* const data = static_cast<char*>(std::malloc(capacity));
    if (data == nullptr)
        return;
    // Copies the terminator too, so the caller must have written it already.
    std::memcpy(data, block.data, length + 1);
    std::free(block.data);
    block = Block{data, capacity};
}

ResultBuffer::Block ResultBuffer::NewBlock(std::size_t size) {
    // Small blocks a little larger, so that texts of about one length reuse one.
    const std::size_t need = size + kWriteSlack + 1;
    // Rounds up to a multiple of 256: a size of 100 needs 165 and gets 256.
    const std::size_t capacity = need < 1024 ? (need + 255) & ~std::size_t{255} : need;
    auto* const data = static_cast<char*>(std::malloc(capacity));
    if (data == nullptr)
        throw std::bad_alloc();
    AdviseHugePages(data, capacity);
    return Block{data, capacity};
}

void ResultBuffer::FreeSpare() noexcept {
    std::free(spare_.data);
    // Clearing the block prevents a second free in the destructor and makes Fits refuse it.
    spare_ = Block{};
}

void ThrowNullTextArgument() {
    throw std::invalid_argument("null text argument");
}

DorvWideString TakeTextArgument(const char* text) {
    const std::string_view bytes = TakeTextBytes(text);
    return Utf8ToWide(bytes.data(), bytes.data() + bytes.size());
}

const char* HandOutText(std::string& buffer, const DorvWideString& wide) {
    std::string bytes = WideToUtf8(wide.data(), wide.data() + wide.size());
    buffer = std::move(bytes);
    return buffer.c_str();
}

} // namespace kestrin
