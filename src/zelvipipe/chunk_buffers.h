// Buffers of file chunks used again instead of being allocated and zero-filled for every chunk:
// a chunk read from a file or from the connection is written over in full anyway, and at line
// rate the filling costs as much as a copy. A few dozen are kept; the rest are freed.
#pragma once

#include "bytes.h"

namespace zelvipipe::chunk_buffers {

// Buffers of more than half of this size, up to it, come from the kept ones.
inline constexpr size_t kKeptSize = 65536;
// At most this many are kept; one handed back beyond that is freed.
inline constexpr size_t kKeptBuffers = 64;

// A buffer of `size` bytes whose content is unset. One of the kept size is made with room for
// kKeptSize bytes when none is kept, so that it can be kept once handed back.
Bytes take(size_t size);
// Hands a buffer back once its content is no longer needed.
void give(Bytes&& buffer);
// How many buffers are kept right now.
size_t kept();

} // namespace zelvipipe::chunk_buffers
