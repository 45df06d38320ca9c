#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The bytes of a file as a decoder we do not own reads them. A file can send such a decoder round (a chunk whose
// size leads back to its own header), so every read and seek since the decoder was last set going (renew: the
// open, each move of the stream) is counted against a budget in proportion to the file. Once it is spent, every
// read gives nothing and every seek fails, for good: the decoder ends as at a damaged file, and wentRound tells
// why.
class DecoderInput
{
  public:
    enum class Origin
    {
        Start,
        Current,
        End
    };

    explicit DecoderInput(std::string bytes);
    // Up to `wanted` bytes at the read position; fewer at the end, none once the budget is spent.
    size_t read(void* out, size_t wanted);
    // False for a position outside the file, and once the budget is spent.
    bool seek(int64_t offset, Origin origin);
    void renew();
    bool wentRound() const { return spent.load(); }
    std::string_view bytes() const { return file; }
    // Why the reads stopped: "its reader went round: ..."; empty while the budget lasts.
    std::string wentRoundReason() const;

  private:
    bool charge(uint64_t cost);
    uint64_t byteBudget() const;
    uint64_t seekBudget() const;

    std::string file;
    size_t at = 0;
    uint64_t bytesLeft = 0;
    uint64_t seeksLeft = 0;
    bool seeksSpent = false;
    std::atomic<bool> spent{false};
};
