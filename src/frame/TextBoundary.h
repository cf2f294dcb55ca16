// The text boundary: taking text arguments from the host, handing text results
// back to it through the library's result buffers, and the constant results
// of a failed export.
#pragma once

#include "service/DorvWideText.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace kestrin {

// A result buffer that a text export writes every result into, without an
// allocation in steady state: the new result goes into the spare block, which
// then becomes the held one, so the previous result stays intact while the new
// one is made (an argument may be the previous result) and stays as it was if
// making the new one throws. Besides the result it keeps at most
// kKeptBeyondResult bytes: a block is reused only up to kBlockSlackBound
// bytes larger than what it must hold, and the spare is kept only up to that
// size, so one large call does not hold its memory for good.
class ResultBuffer {
  public:
    static constexpr std::size_t kBlockSlackBound = 32 * 1024;
    static constexpr std::size_t kKeptBeyondResult = 2 * kBlockSlackBound;
    // A writer may write this many bytes past the size it asked for.
    static constexpr std::size_t kWriteSlack = 64;

    ResultBuffer() = default;
    ResultBuffer(const ResultBuffer&) = delete;
    ResultBuffer& operator=(const ResultBuffer&) = delete;
    ~ResultBuffer();

    // Makes a result of at most `size` bytes: `write(data)` fills it in (it may
    // write up to kWriteSlack bytes more) and returns its length, at most
    // `size`. Returns the result, terminated with a zero byte, valid until the
    // next call. Throws std::bad_alloc, or what `write` throws; either way the
    // buffer then holds the blocks it held before, and no more.
    template <typename Write> const char* HandOut(std::size_t size, Write&& write) {
        if (!Fits(spare_, size))
            return HandOutInNewBlock(size, std::forward<Write>(write));
        const auto length = static_cast<std::size_t>(write(spare_.data));
        spare_.data[length] = '\0';
        Trim(spare_, length);
        return Swap();
    }

    // As HandOut, for a `write` that cannot throw, given the argument it
    // reads: when the held block has the room and does not hold the argument,
    // the new result is written over the held one (valid only until this
    // call), so that steady calls of results larger than the spare bound
    // allocate nothing either.
    template <typename Write>
    const char* HandOutOver(const void* argument, std::size_t argumentLength, std::size_t size,
                            Write&& write) {
        if (!Fits(held_, size) || Holds(held_, argument, argumentLength))
            return HandOut(size, std::forward<Write>(write));
        const auto length = static_cast<std::size_t>(write(held_.data));
        held_.data[length] = '\0';
        Trim(held_, length);
        return held_.data;
    }

    // The held and the spare block's capacities, for tests.
    std::size_t HeldCapacity() const { return held_.capacity; }
    std::size_t SpareCapacity() const { return spare_.capacity; }

  private:
    struct Block {
        char* data = nullptr;
        std::size_t capacity = 0;
    };
    // Whether `block` can take a result of `size` bytes within the bound.
    // This and the steady cases of the three below are inline: a short
    // result costs little more than these few steps.
    static bool Fits(const Block& block, std::size_t size) {
        // Room for the result, what a writer may write past it, and the zero byte.
        const std::size_t need = size + kWriteSlack + 1;
        return block.capacity >= need && block.capacity - need <= kBlockSlackBound;
    }
    // Whether `block` holds any of [bytes, bytes + length).
    static bool Holds(const Block& block, const void* bytes, std::size_t length);
    // Moves a result of `length` bytes into a block of its size when `block`
    // is larger than the bound allows (a result much shorter than its room);
    // keeps it where it is if that allocation fails.
    static void Trim(Block& block, std::size_t length) noexcept {
        if (!Fits(block, length))
            MoveToBlockOfItsSize(block, length);
    }
    static void MoveToBlockOfItsSize(Block& block, std::size_t length) noexcept;
    // A new block with room for a result of `size` bytes. Throws std::bad_alloc.
    static Block NewBlock(std::size_t size);
    // Frees a new block unless a result was made in it.
    class NewBlockGuard {
      public:
        explicit NewBlockGuard(const Block& block) : m_data(block.data) {}
        ~NewBlockGuard() { std::free(m_data); }
        NewBlockGuard(const NewBlockGuard&) = delete;
        NewBlockGuard& operator=(const NewBlockGuard&) = delete;
        void Keep() { m_data = nullptr; }

      private:
        char* m_data;
    };
    // HandOut where the spare block has no room: the result is made in a new
    // block, which replaces the spare only once it holds the result, so that
    // a `write` that throws (a text refused late) leaves nothing allocated.
    template <typename Write> const char* HandOutInNewBlock(std::size_t size, Write&& write) {
        Block block = NewBlock(size);
        NewBlockGuard guard(block);
        const auto length = static_cast<std::size_t>(write(block.data));
        block.data[length] = '\0';
        guard.Keep();
        FreeSpare();
        spare_ = block;
        Trim(spare_, length);
        return Swap();
    }
    const char* Swap() {
        std::swap(held_, spare_);
        if (spare_.capacity > kBlockSlackBound)
            FreeSpare();
        return held_.data;
    }
    void FreeSpare() noexcept;

    Block held_;
    Block spare_;
};

// The library-owned buffers that text results point into, one per export.
// Each lives for as long as the library is loaded and is written by its one
// export only, so a call of one export never changes another export's text.
extern std::string g_strUserMemberID;
extern std::string g_strMachineId;
extern std::string g_strMemberInfo;
extern ResultBuffer g_encryptedString;

// Constant results of a failed export. None of them is a result buffer, so a
// failure never changes a text handed out earlier.
// An empty text, returned by the identifier and cipher exports on failure.
extern const char kEmptyTextResult[1];
// The member information document for a failure of any kind.
extern const char kGeneralErrorDocument[];

[[noreturn]] void ThrowNullTextArgument();

// The bytes of a host text argument (NUL-terminated), up to its zero byte.
// Throws std::invalid_argument for a null pointer.
inline std::string_view TakeTextBytes(const char* text) {
    if (text == nullptr)
        ThrowNullTextArgument();
    return std::string_view(text, std::strlen(text));
}

// Converts a host text argument (NUL-terminated UTF-8) to wide text.
// Throws std::invalid_argument for a null pointer and std::range_error
// ("bad conversion") for bytes that are not valid UTF-8.
DorvWideString TakeTextArgument(const char* text);

// Converts `wide` to UTF-8 and only then replaces the content of `buffer` with
// it, moving the bytes in; returns the buffer's first byte. On an exception
// the buffer keeps its previous text.
const char* HandOutText(std::string& buffer, const DorvWideString& wide);

} // namespace kestrin
