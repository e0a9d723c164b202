#include "chunk_buffers.h"

#include <mutex>

namespace zelvipipe::chunk_buffers {

namespace {

constexpr size_t kKept = 64;

struct Kept {
    std::mutex mu;
    std::vector<Bytes> buffers; // each of size kKeptSize
};

Kept& kept()
{
    static Kept k;
    return k;
}

} // namespace

Bytes take(size_t size)
{
    // Small ones are cheap to make, and are seldom handed back.
    if (size > kKeptSize / 2 && size <= kKeptSize) {
        Bytes b;
        {
            auto& k = kept();
            std::lock_guard lock(k.mu);
            if (!k.buffers.empty()) {
                b = std::move(k.buffers.back());
                k.buffers.pop_back();
            }
        }
        if (b.size() == kKeptSize) {
            b.resize(size); // shrinking fills nothing
            return b;
        }
    }
    return Bytes(size);
}

void give(Bytes&& buffer)
{
    if (buffer.capacity() != kKeptSize)
        return;
    buffer.resize(kKeptSize); // fills only what a short chunk left out
    auto& k = kept();
    std::lock_guard lock(k.mu);
    if (k.buffers.size() < kKept)
        k.buffers.push_back(std::move(buffer));
}

} // namespace zelvipipe::chunk_buffers
