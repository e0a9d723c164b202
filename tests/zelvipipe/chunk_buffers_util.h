// Takes every kept chunk buffer for the life of a test, so that it starts from an empty set and
// counts only the buffers it hands back itself; the held ones go back at the end.
#pragma once

#include "zelvipipe/chunk_buffers.h"

#include <vector>

namespace zelvipipe::testing {

class HeldChunkBuffers {
public:
    HeldChunkBuffers()
    {
        for (size_t i = 0; i < chunk_buffers::kKeptBuffers && chunk_buffers::kept() > 0; ++i)
            held_.push_back(chunk_buffers::take(chunk_buffers::kKeptSize));
    }
    HeldChunkBuffers(const HeldChunkBuffers&) = delete;
    HeldChunkBuffers& operator=(const HeldChunkBuffers&) = delete;
    ~HeldChunkBuffers()
    {
        // What the test left kept is dropped first, so that the set is as it was.
        std::vector<Bytes> left;
        for (size_t i = 0; i < chunk_buffers::kKeptBuffers && chunk_buffers::kept() > 0; ++i)
            left.push_back(chunk_buffers::take(chunk_buffers::kKeptSize));
        for (auto& b : held_)
            chunk_buffers::give(std::move(b));
    }

private:
    std::vector<Bytes> held_;
};

} // namespace zelvipipe::testing
