// The byte-stream interfaces the frame codec reads from and writes to.
#pragma once

#include "bytes.h"
#include "errors.h"

#include <span>

namespace zelvipipe {

class ByteReader {
public:
    virtual ~ByteReader() = default;
    // Reads at least one byte into buf (buf is never empty), or fails. A stream that has ended
    // fails with errEndOfStream().
    virtual Result<size_t> read(std::span<std::uint8_t> buf) = 0;
};

class ByteWriter {
public:
    virtual ~ByteWriter() = default;
    // Writes all of data, or fails.
    virtual Status write(ByteView data) = 0;
};

// Reads exactly buf.size() bytes. A stream that ends before the first byte gives
// errEndOfStream(); one that ends after some bytes gives errUnexpectedEndOfStream().
Status readFull(ByteReader& r, std::span<std::uint8_t> buf);

} // namespace zelvipipe
