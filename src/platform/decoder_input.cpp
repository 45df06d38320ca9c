#include "platform/decoder_input.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace
{
// A real file is read in a few passes per start: the open of an MP3 without a seek table decodes it twice (for its
// length, then for its last frame), a seek once. The slack covers what a decoder reads of a small file more than
// once, headers and the buffers it fills ahead.
constexpr uint64_t kPasses = 8;
constexpr uint64_t kSlackBytes = 64 << 10;
// A decoder seeks at most once per chunk, page or block it passes over, and none of those is under 8 bytes.
constexpr uint64_t kBytesPerSeek = 8;
constexpr uint64_t kSlackSeeks = 1024;
} // namespace

DecoderInput::DecoderInput(std::string bytes) : file(std::move(bytes)) { renew(); }

void DecoderInput::renew()
{
    bytesLeft = byteBudget();
    seeksLeft = seekBudget();
}

uint64_t DecoderInput::byteBudget() const { return kPasses * file.size() + kSlackBytes; }

uint64_t DecoderInput::seekBudget() const { return file.size() / kBytesPerSeek + kSlackSeeks; }

// A read costs its bytes, and one at least: a decoder that asks again and again at the end goes round too.
bool DecoderInput::charge(uint64_t cost)
{
    if (spent || cost > bytesLeft)
    {
        spent = true;
        return false;
    }
    bytesLeft -= cost;
    return true;
}

size_t DecoderInput::read(void* out, size_t wanted)
{
    const size_t got = std::min(wanted, file.size() - at);
    if (!charge(std::max<uint64_t>(got, 1)))
        return 0;
    if (got > 0)
        memcpy(out, file.data() + at, got);
    at += got;
    return got;
}

// The offset is never negated: a file can make it the most negative value.
bool DecoderInput::seek(int64_t offset, Origin origin)
{
    if (spent)
        return false;
    if (seeksLeft == 0)
    {
        seeksSpent = true;
        spent = true;
        return false;
    }
    --seeksLeft;
    const int64_t size = int64_t(file.size());
    const int64_t from = origin == Origin::Start ? 0 : origin == Origin::Current ? int64_t(at) : size;
    if (offset < -from || offset > size - from)
        return false;
    at = size_t(from + offset);
    return true;
}

std::string DecoderInput::wentRoundReason() const
{
    if (!spent)
        return {};
    const std::string size = std::to_string(file.size());
    if (seeksSpent)
        return "its reader went round: the decoder moved in its " + size + " bytes more than " +
               std::to_string(seekBudget()) + " times";
    return "its reader went round: the decoder read more than " + std::to_string(byteBudget()) + " bytes of its " +
           size;
}
