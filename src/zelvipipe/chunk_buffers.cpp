#include "chunk_buffers.h"

#include <mutex>

namespace zelvipipe::chunk_buffers {

namespace {

struct Kept {
    std::mutex mu;
    std::vector<Bytes> buffers; // each of size kKeptSize
};

Kept& keptBuffers()
{
    static Kept k;
    return k;
}

} // namespace

Bytes take(size_t size)
{
    // Small ones are cheap to make, and are seldom handed back.
    if (size <= kKeptSize / 2 || size > kKeptSize)
        return Bytes(size);
    Bytes b;
    {
        auto& k = keptBuffers();
        std::lock_guard lock(k.mu);
        if (!k.buffers.empty()) {
            b = std::move(k.buffers.back());
            k.buffers.pop_back();
        }
    }
    // A kept buffer has the room of kKeptSize and is shrunk, which fills nothing; a new one gets
    // that room too, or give() would refuse it and the kept ones would never be made up again.
    if (b.capacity() < kKeptSize)
        b.reserve(kKeptSize);
    b.resize(size);
    return b;
}

void give(Bytes&& buffer)
{
    if (buffer.capacity() != kKeptSize)
        return;
    buffer.resize(kKeptSize); // fills only what a short chunk left out
    auto& k = keptBuffers();
    std::lock_guard lock(k.mu);
    if (k.buffers.size() < kKeptBuffers)
        k.buffers.push_back(std::move(buffer));
}

size_t kept()
{
    auto& k = keptBuffers();
    std::lock_guard lock(k.mu);
    return k.buffers.size();
}

} // namespace zelvipipe::chunk_buffers
