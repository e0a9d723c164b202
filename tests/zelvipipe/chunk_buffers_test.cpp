// The buffers of file chunks kept for use again: which sizes are kept, how many, and what a
// buffer handed out holds.
#include "chunk_buffers_util.h"

#include "zelvipipe/chunk_buffers.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zelvipipe;
using namespace zelvipipe::testing;

TEST(ChunkBuffers, AKeptBufferServesEverySizeOfItsRangeAgain)
{
    // The first of each size is made new, handed back, and served again with what it held.
    for (size_t size : { chunk_buffers::kKeptSize / 2 + 1, size_t { 40000 }, chunk_buffers::kKeptSize }) {
        SCOPED_TRACE(size);
        HeldChunkBuffers emptied;
        Bytes fresh = chunk_buffers::take(size);
        ASSERT_EQ(fresh.size(), size);
        fresh.front() = 0xab;
        fresh.back() = 0xcd;
        const auto* memory = fresh.data();
        chunk_buffers::give(std::move(fresh));
        ASSERT_EQ(chunk_buffers::kept(), 1u) << "a buffer made when none was kept was not kept";

        Bytes again = chunk_buffers::take(chunk_buffers::kKeptSize);
        EXPECT_EQ(chunk_buffers::kept(), 0u);
        EXPECT_EQ(again.data(), memory);
        ASSERT_EQ(again.size(), chunk_buffers::kKeptSize);
        EXPECT_EQ(again.front(), 0xab);
        EXPECT_EQ(again[size - 1], 0xcd);
        // Shrunk to a shorter chunk and handed back, it is still kept.
        again.resize(100);
        chunk_buffers::give(std::move(again));
        EXPECT_EQ(chunk_buffers::kept(), 1u);
    }
}

TEST(ChunkBuffers, SizesOutsideTheRangeAreNeitherTakenNorKept)
{
    HeldChunkBuffers emptied;
    chunk_buffers::give(chunk_buffers::take(chunk_buffers::kKeptSize));
    ASSERT_EQ(chunk_buffers::kept(), 1u);
    for (size_t size : { size_t { 0 }, size_t { 100 }, chunk_buffers::kKeptSize / 2, chunk_buffers::kKeptSize + 1 }) {
        SCOPED_TRACE(size);
        Bytes b = chunk_buffers::take(size);
        EXPECT_EQ(b.size(), size);
        EXPECT_EQ(chunk_buffers::kept(), 1u) << "the kept buffer was handed out for a size outside its range";
        chunk_buffers::give(std::move(b));
        EXPECT_EQ(chunk_buffers::kept(), 1u) << "a buffer of another room was kept";
    }
    // A buffer that had to grow past the kept size is not kept either.
    Bytes grown = chunk_buffers::take(chunk_buffers::kKeptSize);
    grown.resize(chunk_buffers::kKeptSize + 1);
    chunk_buffers::give(std::move(grown));
    EXPECT_EQ(chunk_buffers::kept(), 0u);
}

TEST(ChunkBuffers, OnlyABoundedNumberIsKeptAndAnEmptyPoolStillServes)
{
    HeldChunkBuffers emptied;
    std::vector<Bytes> out;
    for (size_t i = 0; i < chunk_buffers::kKeptBuffers + 3; ++i)
        out.push_back(chunk_buffers::take(chunk_buffers::kKeptSize));
    for (auto& b : out)
        chunk_buffers::give(std::move(b));
    EXPECT_EQ(chunk_buffers::kept(), chunk_buffers::kKeptBuffers);
    out.clear();

    // Emptied again, the next one is made new, and handed back it makes up the kept ones.
    for (size_t i = 0; i < chunk_buffers::kKeptBuffers; ++i)
        out.push_back(chunk_buffers::take(chunk_buffers::kKeptSize));
    ASSERT_EQ(chunk_buffers::kept(), 0u);
    Bytes made = chunk_buffers::take(chunk_buffers::kKeptSize - 1);
    EXPECT_EQ(made.size(), chunk_buffers::kKeptSize - 1);
    EXPECT_EQ(chunk_buffers::kept(), 0u);
    chunk_buffers::give(std::move(made));
    EXPECT_EQ(chunk_buffers::kept(), 1u);
}
