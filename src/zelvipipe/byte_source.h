// Sources of content for outgoing streams: an open file, or bytes held in memory.
#pragma once

#include "errors.h"
#include "stream_io.h"
#include "unique_fd.h"

#include <memory>
#include <string>

namespace zelvipipe {

// A byte reader that its user closes when done.
class ReadCloser : public ByteReader {
public:
    virtual void close() = 0;
};

// Reads a file from its start; close() releases the descriptor.
class FileSource final : public ReadCloser {
public:
    static Result<std::unique_ptr<FileSource>> open(const std::string& path);
    Result<size_t> read(std::span<std::uint8_t> buf) override;
    void close() override { fd_.reset(); }

private:
    explicit FileSource(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
    UniqueFd fd_;
    std::string path_;
};

// Reads a byte buffer that it shares with others (one reader per receiver of the same image).
class BytesSource final : public ReadCloser {
public:
    explicit BytesSource(std::shared_ptr<const Bytes> data) : data_(std::move(data)) {}
    Result<size_t> read(std::span<std::uint8_t> buf) override;
    void close() override {}

private:
    std::shared_ptr<const Bytes> data_;
    size_t pos_ { 0 };
};

} // namespace zelvipipe
