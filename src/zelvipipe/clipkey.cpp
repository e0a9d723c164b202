#include "clipkey.h"

#include "sha256.h"
#include "text.h"
#include "unique_fd.h"

#include <spng.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvipipe {

namespace {

constexpr std::string_view kTextDomain = "txt:";
constexpr std::string_view kPixelDomain = "imgpx:";
constexpr std::string_view kRawImageDomain = "imgraw:";
constexpr std::string_view kFilesDomain = "files:";

// Samples per row and per column are at most 2 * kSampleGrid - 1.
constexpr std::uint32_t kSampleGrid = 128;

// Ancillary chunks (ICC profiles, compressed text) inflate into memory; these bound them. Real
// profiles and texts are far smaller.
constexpr std::size_t kMaxChunkBytes = 16u << 20;
constexpr std::size_t kMaxChunkCacheBytes = 32u << 20;

// Where each Adam7 pass puts its pixels within a row.
constexpr std::array<std::uint32_t, 7> kAdam7XStart { 0, 4, 0, 2, 0, 1, 0 };
constexpr std::array<std::uint32_t, 7> kAdam7XDelta { 8, 8, 4, 4, 2, 2, 1 };

constexpr std::size_t kFileEdgeBytes = 32768;

std::string hexDigest(const Sha256& h)
{
    Digest d = h.digest();
    return hexEncode(ByteView(d.data(), d.size()));
}

struct SpngCtxFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

struct PixelSamples {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    Bytes rgba; // premultiplied 8-bit samples, row by row
};

// The high byte of the alpha-premultiplied 16-bit component. An 8-bit value v stands for the 16-bit
// v * 257, and (c*257)(a*257)/65535 is exactly c*257*a/255: 8-bit pixels get the documented
// (c * 257 * a / 255) >> 8, 16-bit pixels the same rule at their full precision.
std::uint8_t premultiplied(std::uint16_t c, std::uint16_t a)
{
    return static_cast<std::uint8_t>((std::uint32_t(c) * a / 0xffffu) >> 8);
}

// Decodes the PNG row by row and keeps only the sampled pixels, so memory stays a few rows whatever
// the image's height. Interlaced images arrive pass by pass: each decoded row carries only that
// pass's pixels, which are picked out by their Adam7 columns. Sources of up to 8 bits decode to
// RGBA8, several times faster than RGBA16 and the same values: the decoder widens depths below 8 by
// bit replication, as it would to 16 bits.
std::optional<PixelSamples> samplePng(ByteView png)
{
    std::unique_ptr<spng_ctx, SpngCtxFree> owned(spng_ctx_new(0));
    spng_ctx* ctx = owned.get();
    if (ctx == nullptr)
        return std::nullopt;
    if (spng_set_image_limits(ctx, kImageKeyMaxWidth, 0x7fffffffu) != 0
        || spng_set_chunk_limits(ctx, kMaxChunkBytes, kMaxChunkCacheBytes) != 0
        || spng_set_png_buffer(ctx, png.data(), png.size()) != 0)
        return std::nullopt;

    spng_ihdr ihdr {};
    if (spng_get_ihdr(ctx, &ihdr) != 0 || ihdr.width == 0 || ihdr.height == 0)
        return std::nullopt;
    if (ihdr.width > kImageKeyMaxWidth || std::uint64_t(ihdr.width) * ihdr.height > kImageKeyMaxPixels)
        return std::nullopt;

    // Gamma is deliberately not applied: the key is about the stored pixels, not their display.
    const bool wide = ihdr.bit_depth == 16;
    if (spng_decode_image(
            ctx, nullptr, 0, wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE)
        != 0)
        return std::nullopt;

    const std::uint32_t w = ihdr.width;
    const std::uint32_t h = ihdr.height;
    const std::uint32_t stepX = std::max<std::uint32_t>(1, w / kSampleGrid);
    const std::uint32_t stepY = std::max<std::uint32_t>(1, h / kSampleGrid);
    const std::uint32_t cols = (w + stepX - 1) / stepX;
    const std::uint32_t rows = (h + stepY - 1) / stepY;
    const bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;

    PixelSamples out { w, h, Bytes(std::size_t(cols) * rows * 4, 0) };
    std::vector<std::uint16_t> row(std::size_t(w) * 4, 0);
    const std::size_t rowBytes = row.size() * sizeof(std::uint16_t);
    const auto* narrowRow = reinterpret_cast<const std::uint8_t*>(row.data());

    for (;;) {
        spng_row_info info {};
        int rc = spng_get_row_info(ctx, &info);
        if (rc == SPNG_EOI)
            break;
        if (rc != 0 || info.pass < 0 || info.pass > 6 || info.row_num >= h)
            return std::nullopt;
        rc = spng_decode_row(ctx, row.data(), rowBytes);
        if (rc != 0 && rc != SPNG_EOI)
            return std::nullopt;

        if (info.row_num % stepY == 0) {
            const auto pass = static_cast<std::size_t>(info.pass);
            const std::uint32_t x0 = interlaced ? kAdam7XStart[pass] : 0;
            const std::uint32_t dx = interlaced ? kAdam7XDelta[pass] : 1;
            std::uint8_t* dst = out.rgba.data() + std::size_t(info.row_num / stepY) * cols * 4;
            for (std::uint32_t j = 0; j < cols; ++j) {
                const std::uint32_t x = j * stepX;
                if (x < x0 || (x - x0) % dx != 0)
                    continue;
                std::uint16_t px[4];
                for (std::size_t k = 0; k < 4; ++k)
                    px[k] = wide ? row[std::size_t(x) * 4 + k]
                                 : static_cast<std::uint16_t>(narrowRow[std::size_t(x) * 4 + k] * 257u);
                dst[j * 4 + 0] = premultiplied(px[0], px[3]);
                dst[j * 4 + 1] = premultiplied(px[1], px[3]);
                dst[j * 4 + 2] = premultiplied(px[2], px[3]);
                dst[j * 4 + 3] = static_cast<std::uint8_t>(px[3] >> 8);
            }
        }
        if (rc == SPNG_EOI)
            break;
    }
    return out;
}

// Reads until `buf` is full, the file ends or a read fails; returns how much was read.
std::size_t readUpTo(int fd, std::span<std::uint8_t> buf)
{
    std::size_t got = 0;
    while (got < buf.size()) {
        ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

} // namespace

std::string CanonicalTextKey(std::string_view text)
{
    std::string unified;
    unified.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        unified.push_back(text[i]);
    }
    std::string_view kept = trimSpace(unified);
    if (kept.empty())
        return {};
    Sha256 h;
    h.update(asBytes(kTextDomain));
    h.update(asBytes(kept));
    return hexDigest(h);
}

std::string CanonicalImageKey(ByteView image)
{
    if (image.empty())
        return {};
    Sha256 h;
    std::optional<PixelSamples> px = samplePng(image);
    if (!px) {
        h.update(asBytes(kRawImageDomain));
        h.update(image);
        return hexDigest(h);
    }
    std::uint8_t dims[8];
    putU32(dims, px->width);
    putU32(dims + 4, px->height);
    h.update(asBytes(kPixelDomain));
    h.update(dims);
    h.update(px->rgba);
    return hexDigest(h);
}

std::string CanonicalFilesKey(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return {};
    Sha256 h;
    h.update(asBytes(kFilesDomain));
    Bytes buf(kFileEdgeBytes);
    int counted = 0;
    for (const std::string& path : paths) {
        // Non-blocking open: a named pipe in the list must be skipped, not wait for a writer.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!fd.valid())
            continue;
        struct stat st { };
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags >= 0)
            ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

        const auto size = static_cast<std::int64_t>(st.st_size);
        std::uint8_t sizeBytes[8];
        putU64(sizeBytes, static_cast<std::uint64_t>(size));
        h.update(sizeBytes);

        h.update(ByteView(buf.data(), readUpTo(fd.get(), buf)));
        if (size > static_cast<std::int64_t>(kFileEdgeBytes)
            && ::lseek(fd.get(), static_cast<off_t>(size - static_cast<std::int64_t>(kFileEdgeBytes)), SEEK_SET) >= 0)
            h.update(ByteView(buf.data(), readUpTo(fd.get(), buf)));
        ++counted;
    }
    if (counted == 0)
        return {};
    return hexDigest(h);
}

} // namespace zelvipipe
