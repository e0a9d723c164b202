// Writes small PNGs of any colour type and bit depth with libspng's encoder, so that tests and fuzz
// seeds build their images at run time instead of keeping binary files.
#pragma once

#include <spng.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace zelvitest {

struct PngImage {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::uint8_t colorType { SPNG_COLOR_TYPE_TRUECOLOR_ALPHA };
    std::uint8_t bitDepth { 8 };
    bool interlaced { false };
    // Row by row, one value per channel of the colour type (a palette index for indexed images),
    // each within the bit depth.
    std::vector<std::uint16_t> samples;
    // Scanlines already packed as PNG stores them (without filter bytes); used instead of samples
    // when not empty, for images too large to spell out sample by sample.
    std::vector<std::uint8_t> packed;
    std::vector<std::array<std::uint8_t, 3>> palette;
    std::vector<std::uint8_t> paletteAlpha; // tRNS of an indexed image
    std::optional<std::array<std::uint16_t, 3>> transparentColour; // tRNS of grey ([0]) or truecolour
    std::optional<std::uint32_t> gamma; // gAMA, in 1/100000
    std::optional<spng_sbit> significantBits; // sBIT
    int compressionLevel { 6 };
    std::optional<int> filterChoice; // SPNG_FILTER_CHOICE_* bits
};

inline unsigned pngChannels(std::uint8_t colorType)
{
    switch (colorType) {
    case SPNG_COLOR_TYPE_TRUECOLOR:
        return 3;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
        return 4;
    default:
        return 1;
    }
}

// The PNG's bytes, or empty when libspng refuses the image.
inline std::vector<std::uint8_t> encodePng(const PngImage& img)
{
    const unsigned channels = pngChannels(img.colorType);
    const std::size_t rowBits = std::size_t(img.width) * channels * img.bitDepth;
    const std::size_t rowBytes = (rowBits + 7) / 8;
    std::vector<std::uint8_t> raw = img.packed;
    if (raw.empty())
        raw.assign(rowBytes * img.height, 0);
    for (std::uint32_t y = 0; img.packed.empty() && y < img.height; ++y) {
        std::uint8_t* row = raw.data() + y * rowBytes;
        for (std::size_t i = 0; i < std::size_t(img.width) * channels; ++i) {
            const std::uint16_t v = img.samples.at(y * std::size_t(img.width) * channels + i);
            if (img.bitDepth == 16) {
                row[2 * i] = static_cast<std::uint8_t>(v >> 8);
                row[2 * i + 1] = static_cast<std::uint8_t>(v);
            } else if (img.bitDepth == 8) {
                row[i] = static_cast<std::uint8_t>(v);
            } else {
                const std::size_t bit = i * img.bitDepth;
                row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - img.bitDepth - bit % 8));
            }
        }
    }

    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (ctx == nullptr)
        return {};
    std::vector<std::uint8_t> out;
    spng_ihdr ihdr {};
    ihdr.width = img.width;
    ihdr.height = img.height;
    ihdr.bit_depth = img.bitDepth;
    ihdr.color_type = img.colorType;
    ihdr.interlace_method = img.interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
    bool ok = spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1) == 0 && spng_set_ihdr(ctx, &ihdr) == 0
        && spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, img.compressionLevel) == 0;
    if (ok && img.filterChoice)
        ok = spng_set_option(ctx, SPNG_FILTER_CHOICE, *img.filterChoice) == 0;
    if (ok && !img.palette.empty()) {
        spng_plte plte {};
        plte.n_entries = static_cast<std::uint32_t>(img.palette.size());
        for (std::size_t i = 0; i < img.palette.size(); ++i)
            plte.entries[i] = { img.palette[i][0], img.palette[i][1], img.palette[i][2], 255 };
        ok = spng_set_plte(ctx, &plte) == 0;
    }
    if (ok && (!img.paletteAlpha.empty() || img.transparentColour)) {
        spng_trns trns {};
        if (!img.paletteAlpha.empty()) {
            trns.n_type3_entries = static_cast<std::uint32_t>(img.paletteAlpha.size());
            for (std::size_t i = 0; i < img.paletteAlpha.size(); ++i)
                trns.type3_alpha[i] = img.paletteAlpha[i];
        } else {
            trns.gray = (*img.transparentColour)[0];
            trns.red = (*img.transparentColour)[0];
            trns.green = (*img.transparentColour)[1];
            trns.blue = (*img.transparentColour)[2];
        }
        ok = spng_set_trns(ctx, &trns) == 0;
    }
    if (ok && img.gamma)
        ok = spng_set_gama_int(ctx, *img.gamma) == 0;
    if (ok && img.significantBits) {
        spng_sbit sbit = *img.significantBits;
        ok = spng_set_sbit(ctx, &sbit) == 0;
    }
    if (ok)
        ok = spng_encode_image(ctx, raw.data(), raw.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE) == 0;
    if (ok) {
        std::size_t len = 0;
        int err = 0;
        void* buf = spng_get_png_buffer(ctx, &len, &err);
        if (buf != nullptr && err == 0) {
            const auto* bytes = static_cast<const std::uint8_t*>(buf);
            out.assign(bytes, bytes + len);
        }
        std::free(buf);
    }
    spng_ctx_free(ctx);
    return out;
}

} // namespace zelvitest
