// Writes a small seed corpus for the image_key fuzz target: a few PNGs of different colour types,
// bit depths, transparency and interlacing. Usage: image_key_seeds DIR
#include "png_writer.h"

#include <cstdio>
#include <fstream>
#include <string>

using zelvitest::encodePng;
using zelvitest::PngImage;

namespace {

// Fills the samples with a fixed pattern rather than random values, so every run writes the same
// corpus. The index is multiplied in 64 bits, shifted and reduced to the depth's range: at depth
// 8, sample 0 is 0 and sample 1 is 20737779 % 256 = 243.
PngImage image(std::uint32_t w, std::uint32_t h, std::uint8_t colorType, std::uint8_t depth)
{
    PngImage img;
    img.width = w;
    img.height = h;
    img.colorType = colorType;
    img.bitDepth = depth;
    // Depth 16 gives 65535, the largest value a sample can hold, so the cast below loses nothing.
    const std::uint32_t maxValue = (1u << depth) - 1;
    const std::size_t n = std::size_t(w) * h * zelvitest::pngChannels(colorType);
    for (std::size_t i = 0; i < n; ++i)
        img.samples.push_back(static_cast<std::uint16_t>((i * 2654435761u >> 7) % (maxValue + 1)));
    return img;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    PngImage seeds[] = {
        image(4, 3, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8),
        image(3, 5, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16),
        image(9, 9, SPNG_COLOR_TYPE_TRUECOLOR, 8),
        image(7, 2, SPNG_COLOR_TYPE_GRAYSCALE, 1),
        image(5, 5, SPNG_COLOR_TYPE_GRAYSCALE, 16),
        image(6, 4, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8),
        image(8, 3, SPNG_COLOR_TYPE_INDEXED, 2),
    };
    // The edits below pick seeds by position, so a new entry belongs at the end of the array.
    seeds[2].interlaced = true;
    seeds[2].transparentColour = std::array<std::uint16_t, 3> { 1, 2, 3 };
    seeds[4].interlaced = true;
    seeds[4].transparentColour = std::array<std::uint16_t, 3> { 0x1234, 0, 0 };
    // Depth 2 yields indexes 0 to 3, so the palette needs all four entries.
    seeds[6].palette = { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 9, 9, 9 } };
    // One entry short of the palette: PNG treats index 3 as opaque.
    seeds[6].paletteAlpha = { 0, 128, 255 };
    seeds[0].gamma = 45455;
    int written = 0;
    for (const PngImage& img : seeds) {
        std::vector<std::uint8_t> png = encodePng(img);
        // An empty result means the encoder failed; seeds already written stay in the folder.
        if (png.empty()) {
            std::fprintf(stderr, "could not encode seed %d\n", written);
            return 1;
        }
        std::string path = std::string(argv[1]) + "/seed" + std::to_string(written++) + ".png";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    std::printf("%d seeds in %s\n", written, argv[1]);
    return 0;
}
