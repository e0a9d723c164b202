/*
 * Checks the content keys computed for texts, images and lists of files against keys that the
 * tests work out themselves. Each expected key comes from hexSha, which hashes a prefix ("txt:",
 * "imgpx:", "imgraw:" or "files:") followed by a message laid out by the test. For images, a
 * Pixels picture goes two ways: expectedPixelKey hashes its samples directly, while an as...
 * helper turns it into a PngImage that encodePng writes and CanonicalImageKey reads back. File
 * keys are checked on real files in a temporary directory. Input that holds nothing to hash must
 * give an empty string instead of a hash.
 */
#include "zelvipipe/clipkey.h"

#include "png_writer.h"
#include "temp_dir.h"
#include "zelvipipe/sha256.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelvipipe;
using zelvitest::encodePng;
using zelvitest::PngImage;
namespace fs = std::filesystem;

namespace {

// The prefix goes into the hash ahead of the content, so the same bytes hashed as text, as pixels
// or as raw image data give different keys.
std::string hexSha(std::string_view prefix, ByteView content)
{
    Sha256 h;
    h.update(asBytes(prefix));
    h.update(content);
    Digest d = h.digest();
    return hexEncode(ByteView(d.data(), d.size()));
}

// ---- text ----------------------------------------------------------------------------------------

TEST(CanonicalTextKey, NormalisesLineEndsAndSurroundingSpace)
{
    // Two separate expectations: a lone \r inside the text is kept as it is and not turned into
    // \n, so "first line\rsecond line" must not share a key with the \n and \r\n forms.
    const std::string lf = hexSha("txt:", asBytes("first line\nsecond line"));
    const std::string cr = hexSha("txt:", asBytes("first line\rsecond line"));
    struct Case {
        const char* text;
        std::string want;
    } cases[] = {
        { "first line\nsecond line", lf },
        { "first line\r\nsecond line", lf },
        { "first line\nsecond line  \n\n", lf },
        { "first line\r\nsecond line \t\r\n\r\n", lf },
        { "\u3000\u00a0 first line\nsecond line\u2029\u205f", lf },
        { "first line\rsecond line", cr },
        { "first line\rsecond line\r", cr },
        { "first  line\nsecond line", hexSha("txt:", asBytes("first  line\nsecond line")) },
        { "", "" },
        { " \t\r\n\v\f", "" },
        { "\u3000\u00a0\u2028\u2029\u200a\u1680\u0085", "" },
    };
    // The table also fixes what must stay untouched: the double space inside "first  line" counts,
    // as only space at the two ends is dropped. Text that is nothing but space gives "", not the
    // hash of the bare prefix.
    for (const Case& c : cases)
        EXPECT_EQ(CanonicalTextKey(c.text), c.want) << "text: " << c.text;
}

// ---- images --------------------------------------------------------------------------------------

struct Rgba {
    // Straight alpha: the colour is not multiplied by a, so two fully transparent pixels may hold
    // different colours and still count as the same in a key.
    std::uint8_t r, g, b, a;
};

// An image as rows of pixels from the top, w to a row; at() relies on px holding exactly w * h
// entries and checks no bounds.
struct Pixels {
    std::uint32_t w { 0 };
    std::uint32_t h { 0 };
    std::vector<Rgba> px;
    Rgba at(std::uint32_t x, std::uint32_t y) const { return px[std::size_t(y) * w + x]; }
};

// Calls f row by row, x running fastest, which is the order that Pixels::at and the PNG samples
// both expect.
Pixels makePixels(std::uint32_t w, std::uint32_t h, const std::function<Rgba(std::uint32_t, std::uint32_t)>& f)
{
    Pixels p { w, h, {} };
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            p.px.push_back(f(x, y));
    return p;
}

// The documented key of an 8-bit straight-alpha image, computed here without the code under test:
// samples every max(1, W/128)-th column of every max(1, H/128)-th row, colour bytes
// (c * 257 * a / 255) >> 8 and the alpha byte a.
std::string expectedPixelKey(const Pixels& p)
{
    // Integer division makes the step 1 for sides up to 255 and 2 from 256 on. A 1000 x 260 image
    // gets steps 7 and 2, so 143 columns of 130 rows are hashed, four bytes each.
    const std::uint32_t sx = std::max<std::uint32_t>(1, p.w / 128);
    const std::uint32_t sy = std::max<std::uint32_t>(1, p.h / 128);
    // Width and height lead the message, so images whose sampled pixels agree but whose shapes
    // differ get different keys.
    Bytes msg(8);
    putU32(msg.data(), p.w);
    putU32(msg.data() + 4, p.h);
    // Widening c by 257 before the division keeps precision: for c = 141 and a = 236 it gives
    // 33536 >> 8 = 131, where 141 * 236 / 255 would give 130. The largest product, 255 * 257 *
    // 255, still fits in 32 bits.
    auto pre = [](unsigned c, unsigned a) { return static_cast<std::uint8_t>((c * 257 * a / 255) >> 8); };
    for (std::uint32_t y = 0; y < p.h; y += sy)
        for (std::uint32_t x = 0; x < p.w; x += sx) {
            Rgba c = p.at(x, y);
            msg.insert(msg.end(), { pre(c.r, c.a), pre(c.g, c.a), pre(c.b, c.a), c.a });
        }
    return hexSha("imgpx:", msg);
}

// Sets only the size and format; the caller must add the samples, or palette indices, that fit the
// colour type it passes.
PngImage baseImage(const Pixels& p, std::uint8_t colorType, std::uint8_t depth)
{
    PngImage img;
    img.width = p.w;
    img.height = p.h;
    img.colorType = colorType;
    img.bitDepth = depth;
    return img;
}

// 8-bit values scale to other depths exactly when they are multiples of 255 / (2^depth - 1).
std::uint16_t toDepth(std::uint8_t v, std::uint8_t depth)
{
    // At 16 bits 255 becomes 65535. At 2 bits the divisor is 255 / 3 = 85, so 170 becomes 2; at 8
    // bits it is 1 and the value stays. A value that is no multiple of the divisor is cut down,
    // and the image would then no longer match its Pixels.
    return static_cast<std::uint16_t>(depth == 16 ? v * 257u : v / (255u / ((1u << depth) - 1)));
}

// Keeps alpha as a fourth sample for each pixel, so it can carry any Pixels at 8 or 16 bits.
PngImage asRgba(const Pixels& p, std::uint8_t depth = 8)
{
    PngImage img = baseImage(p, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, depth);
    for (Rgba c : p.px)
        img.samples.insert(
            img.samples.end(), { toDepth(c.r, depth), toDepth(c.g, depth), toDepth(c.b, depth), toDepth(c.a, depth) });
    return img;
}

// Transparent pixels are written as the key colour, which tRNS then marks transparent.
PngImage asRgb(const Pixels& p, std::uint8_t depth = 8, std::optional<Rgba> key = std::nullopt)
{
    // Alpha is dropped here, so without a key the pixels must be opaque. With one, no opaque pixel
    // may have the key colour, or it would turn transparent on decoding. The colour of a hole may
    // change from that in Pixels to the key's, because alpha 0 makes its premultiplied colour 0 in
    // either case.
    PngImage img = baseImage(p, SPNG_COLOR_TYPE_TRUECOLOR, depth);
    for (Rgba c : p.px) {
        Rgba s = (key && c.a == 0) ? *key : c;
        img.samples.insert(img.samples.end(), { toDepth(s.r, depth), toDepth(s.g, depth), toDepth(s.b, depth) });
    }
    if (key)
        img.transparentColour
            = std::array<std::uint16_t, 3> { toDepth(key->r, depth), toDepth(key->g, depth), toDepth(key->b, depth) };
    return img;
}

// Reads the red channel alone, so the pixels must be grey (r == g == b). The key is scaled to the
// same depth as the samples, as tRNS is compared with stored values: 170 is stored as 2 at 2 bits.
PngImage asGrey(const Pixels& p, std::uint8_t depth, std::optional<std::uint8_t> key = std::nullopt)
{
    PngImage img = baseImage(p, SPNG_COLOR_TYPE_GRAYSCALE, depth);
    for (Rgba c : p.px)
        img.samples.push_back(toDepth((key && c.a == 0) ? *key : c.r, depth));
    if (key)
        img.transparentColour = std::array<std::uint16_t, 3> { toDepth(*key, depth), 0, 0 };
    return img;
}

// Takes grey from the red channel too, but stores alpha as a sample of its own, so holes need no
// key colour.
PngImage asGreyAlpha(const Pixels& p, std::uint8_t depth)
{
    PngImage img = baseImage(p, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, depth);
    for (Rgba c : p.px)
        img.samples.insert(img.samples.end(), { toDepth(c.r, depth), toDepth(c.a, depth) });
    return img;
}

// Builds the palette in order of first appearance and stores each pixel as its index. The picture
// may have at most 2^depth different colours, counting alpha: the 12 of translucent() need depth 4
// or more, the 5 of opaque() too.
PngImage asPalette(const Pixels& p, std::uint8_t depth)
{
    PngImage img = baseImage(p, SPNG_COLOR_TYPE_INDEXED, depth);
    std::vector<Rgba> entries;
    for (Rgba c : p.px) {
        auto same = [&](Rgba e) { return e.r == c.r && e.g == c.g && e.b == c.b && e.a == c.a; };
        auto it = std::find_if(entries.begin(), entries.end(), same);
        // insert returns the place of the new entry; the old iterator would not do, as the vector
        // may have moved its storage.
        if (it == entries.end())
            it = entries.insert(entries.end(), c);
        img.samples.push_back(static_cast<std::uint16_t>(it - entries.begin()));
    }
    bool translucent = false;
    for (Rgba e : entries) {
        img.palette.push_back({ e.r, e.g, e.b });
        img.paletteAlpha.push_back(e.a);
        translucent = translucent || e.a != 255;
    }
    // With every entry opaque the alpha list is emptied, so that the palette cases cover images
    // both with and without transparency.
    if (!translucent)
        img.paletteAlpha.clear();
    return img;
}

// Works on its own copy of the image and returns it, so calls can be nested to combine changes, as
// for "level 9 unfiltered".
PngImage with(PngImage img, const std::function<void(PngImage&)>& change)
{
    change(img);
    return img;
}

// Twelve colours with all sorts of alpha, among them pixels where a careless premultiplication
// (c * a / 255, or rounding instead of truncating) gives another byte than the documented one.
const Rgba kTranslucent[] = {
    { 141, 1, 200, 236 },
    { 1, 255, 0, 128 },
    { 255, 255, 255, 0 },
    { 10, 20, 30, 255 },
    { 200, 100, 50, 1 },
    { 0, 0, 0, 0 },
    { 148, 242, 17, 230 },
    { 255, 0, 128, 127 },
    { 2, 4, 77, 127 },
    { 1, 5, 250, 254 },
    { 9, 8, 7, 200 },
    { 128, 64, 32, 160 },
};

// 7 has no factor in common with 12, so any 12 neighbouring pixels of a row show all twelve
// colours. Both sides are below 256, so the key samples every pixel and a wrong one anywhere shows
// up.
Pixels translucent()
{
    return makePixels(37, 23, [](std::uint32_t x, std::uint32_t y) { return kTranslucent[(x * 7 + y * 3) % 12]; });
}

// Five opaque colours, so the same picture can be written without alpha as RGB or as a palette of
// depth 4.
Pixels opaque()
{
    const Rgba colours[]
        = { { 255, 0, 0, 255 }, { 0, 128, 255, 255 }, { 17, 34, 51, 255 }, { 250, 250, 5, 255 }, { 0, 0, 0, 255 } };
    return makePixels(40, 9, [&](std::uint32_t x, std::uint32_t y) { return colours[(x + 2 * y) % 5]; });
}

Pixels greys() // values that 2-, 4- and 8-bit grey can all hold
{
    return makePixels(19, 11, [](std::uint32_t x, std::uint32_t y) {
        // Gives 0, 85, 170 or 255, which become 0 to 3 at 2 bits and 0, 5, 10 and 15 at 4 bits,
        // with nothing lost.
        auto v = static_cast<std::uint8_t>(85 * ((x * y + x) % 4));
        return Rgba { v, v, v, 255 };
    });
}

// Only 0 and 255 occur, the two values a single bit can hold; 21 pixels a row also leave the last
// byte of each packed row partly filled.
Pixels blackAndWhite()
{
    return makePixels(21, 5, [](std::uint32_t x, std::uint32_t y) {
        std::uint8_t v = (x + y) % 3 == 0 ? 255 : 0;
        return Rgba { v, v, v, 255 };
    });
}

// Opaque colours with holes of full transparency, for colour-key tRNS.
const Rgba kColourKey { 9, 8, 7, 255 };
// Blue is 200 in every opaque pixel and 7 in kColourKey, so no opaque pixel can be taken for the
// key. The holes, such as the whole diagonal x == y, hold another colour than the key on purpose
// of the test: only their alpha may count.
Pixels keyedColour()
{
    return makePixels(16, 16, [](std::uint32_t x, std::uint32_t y) {
        if ((x ^ y) % 5 == 0)
            return Rgba { 1, 2, 3, 0 };
        return Rgba { static_cast<std::uint8_t>(x * 16), static_cast<std::uint8_t>(y * 16), 200, 255 };
    });
}

// Every pixel of value 170 is a hole and no other pixel is, so 170 can serve as the tRNS key
// without hiding an opaque pixel.
Pixels keyedGrey()
{
    return makePixels(13, 7, [](std::uint32_t x, std::uint32_t y) {
        auto v = static_cast<std::uint8_t>(85 * ((x + y) % 4));
        return Rgba { v, v, v, static_cast<std::uint8_t>(v == 170 ? 0 : 255) };
    });
}

TEST(CanonicalImageKey, SamePixelsInAnyEncodingGiveTheDocumentedKey)
{
    // These change how an image is stored or described but not its samples, so each case built
    // with them must keep the key of its plain form.
    auto level = [](int n) { return [n](PngImage& i) { i.compressionLevel = n; }; };
    auto interlace = [](PngImage& i) { i.interlaced = true; };
    auto noFilter = [](PngImage& i) { i.filterChoice = SPNG_DISABLE_FILTERING; };
    auto gamma = [](PngImage& i) { i.gamma = 100000; };
    auto fewSignificantBits = [](PngImage& i) { i.significantBits = spng_sbit { 0, 5, 6, 5, 4 }; };
    const Rgba key = kColourKey;
    struct Case {
        const char* name;
        Pixels pixels;
        PngImage png;
    } cases[] = {
        { "rgba8", translucent(), asRgba(translucent()) },
        { "rgba8 level 0", translucent(), with(asRgba(translucent()), level(0)) },
        { "rgba8 level 9 unfiltered", translucent(), with(with(asRgba(translucent()), level(9)), noFilter) },
        { "rgba8 interlaced", translucent(), with(asRgba(translucent()), interlace) },
        // The stored pixels count, not how a viewer would correct them.
        { "rgba8 with gAMA", translucent(), with(asRgba(translucent()), gamma) },
        { "rgba8 with sBIT", translucent(), with(asRgba(translucent()), fewSignificantBits) },
        { "rgba16", translucent(), asRgba(translucent(), 16) },
        { "rgba16 interlaced", translucent(), with(asRgba(translucent(), 16), interlace) },
        { "palette8 with tRNS", translucent(), asPalette(translucent(), 8) },
        { "palette4 with tRNS interlaced", translucent(), with(asPalette(translucent(), 4), interlace) },
        { "opaque rgba8", opaque(), asRgba(opaque()) },
        { "rgb8", opaque(), asRgb(opaque()) },
        { "rgb16", opaque(), asRgb(opaque(), 16) },
        { "rgb8 interlaced", opaque(), with(asRgb(opaque()), interlace) },
        { "palette4", opaque(), asPalette(opaque(), 4) },
        { "grey2", greys(), asGrey(greys(), 2) },
        { "grey4", greys(), asGrey(greys(), 4) },
        { "grey8", greys(), asGrey(greys(), 8) },
        { "grey16 interlaced", greys(), with(asGrey(greys(), 16), interlace) },
        { "grey+alpha8", greys(), asGreyAlpha(greys(), 8) },
        { "grey+alpha16", greys(), asGreyAlpha(greys(), 16) },
        { "palette2 of greys", greys(), asPalette(greys(), 2) },
        { "rgb8 of greys", greys(), asRgb(greys()) },
        { "grey1", blackAndWhite(), asGrey(blackAndWhite(), 1) },
        { "grey1 interlaced", blackAndWhite(), with(asGrey(blackAndWhite(), 1), interlace) },
        { "palette1", blackAndWhite(), asPalette(blackAndWhite(), 1) },
        { "rgba8 with holes", keyedColour(), asRgba(keyedColour()) },
        { "rgb8 with tRNS", keyedColour(), asRgb(keyedColour(), 8, key) },
        { "rgb16 with tRNS", keyedColour(), asRgb(keyedColour(), 16, key) },
        { "grey+alpha8 with holes", keyedGrey(), asGreyAlpha(keyedGrey(), 8) },
        { "grey8 with tRNS", keyedGrey(), asGrey(keyedGrey(), 8, 170) },
        { "grey2 with tRNS", keyedGrey(), asGrey(keyedGrey(), 2, 170) },
        { "grey16 with tRNS", keyedGrey(), asGrey(keyedGrey(), 16, 170) },
    };
    // Each case is checked against the key of its Pixels and not against another encoding, so a
    // mistake shared by all encodings would still be seen. An empty result from encodePng stops
    // the test with the case's name.
    for (const Case& c : cases) {
        Bytes png = encodePng(c.png);
        ASSERT_FALSE(png.empty()) << c.name;
        EXPECT_EQ(CanonicalImageKey(png), expectedPixelKey(c.pixels)) << c.name;
    }
}

TEST(CanonicalImageKey, SixteenBitPixelsArePremultipliedAtFullPrecision)
{
    // (c16 * a16 / 65535) >> 8; taking the high bytes first would give 64 and 17 for the first two
    // red bytes, rounding would give 1 for the last.
    struct Px {
        std::uint16_t r, g, b, a;
    } px[] = { { 0x80ff, 0xffff, 0x0000, 0x80ff }, { 0x1234, 0x8000, 0xffff, 0xfedc }, { 0xffff, 0xffff, 0xffff, 0 },
        { 0x1234, 0x0101, 0xfff0, 0x0e0a } };
    PngImage img;
    img.width = static_cast<std::uint32_t>(std::size(px));
    img.height = 1;
    img.bitDepth = 16;
    Bytes msg(8);
    putU32(msg.data(), img.width);
    putU32(msg.data() + 4, 1);
    // The product of two 16-bit values is at most 65535 * 65535, which just fits in 32 unsigned
    // bits. For 0x80ff with alpha 0x80ff it gives 16640 >> 8 = 65.
    auto pre = [](std::uint32_t c, std::uint32_t a) { return static_cast<std::uint8_t>((c * a / 65535) >> 8); };
    for (Px p : px) {
        img.samples.insert(img.samples.end(), { p.r, p.g, p.b, p.a });
        msg.insert(msg.end(), { pre(p.r, p.a), pre(p.g, p.a), pre(p.b, p.a), static_cast<std::uint8_t>(p.a >> 8) });
    }
    // Pixel bytes start at 8, after width and height, four to a pixel, so 8, 12 and 20 are the red
    // bytes of the first, second and fourth pixel. Pinning them shows that the expected message
    // itself tells full precision from the shortcuts.
    ASSERT_EQ(msg[8], 65);
    ASSERT_EQ(msg[12], 18);
    ASSERT_EQ(msg[20], 0);
    EXPECT_EQ(CanonicalImageKey(encodePng(img)), hexSha("imgpx:", msg));
}

TEST(CanonicalImageKey, SamplesASparseGridOfLargeImages)
{
    // 1000 x 260: every 7th column (143 a row) of every 2nd row.
    Pixels base = makePixels(1000, 260, [](std::uint32_t x, std::uint32_t y) {
        return Rgba { static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x ^ y),
            255 };
    });
    PngImage baseImg = asRgba(base);
    baseImg.compressionLevel = 1;
    // Must equal the independently computed key before any change is tried; otherwise the
    // comparisons below would prove nothing about which pixels are sampled.
    const std::string baseKey = CanonicalImageKey(encodePng(baseImg));
    ASSERT_EQ(baseKey, expectedPixelKey(base));

    struct Case {
        std::uint32_t x, y;
        bool sampled;
    } cases[] = {
        { 0, 0, true },
        { 1, 0, false },
        { 6, 0, false },
        { 7, 0, true },
        { 994, 0, true },
        { 995, 0, false },
        { 999, 0, false },
        { 0, 1, false },
        { 7, 259, false },
        { 7, 258, true },
        { 500, 100, false },
        { 497, 100, true },
    };
    for (const Case& c : cases) {
        PngImage changed = baseImg;
        // There are four samples to a pixel and blue is the third. All pixels are opaque, where
        // the hashed byte equals the colour itself, so flipping this bit is sure to alter the
        // message if the pixel is sampled. Column 994 is 142 * 7 and counts, 995 does not; row 258
        // counts, 259 does not.
        changed.samples[(std::size_t(c.y) * base.w + c.x) * 4 + 2] ^= 0x40; // blue
        // Interlaced files store pixels in another order, so this checks that the grid is laid
        // over image positions and not over the order of decoding.
        for (bool interlaced : { false, true }) {
            changed.interlaced = interlaced;
            std::string key = CanonicalImageKey(encodePng(changed));
            if (c.sampled)
                EXPECT_NE(key, baseKey) << c.x << "," << c.y << " interlaced " << interlaced;
            else
                EXPECT_EQ(key, baseKey) << c.x << "," << c.y << " interlaced " << interlaced;
        }
    }
}

TEST(CanonicalImageKey, UndecodableBytesHashAsRaw)
{
    const Bytes good = encodePng(asRgba(translucent()));
    // Proves that the intact file is keyed by its pixels, so the raw keys expected below come from
    // the damage done to it.
    ASSERT_EQ(CanonicalImageKey(good), expectedPixelKey(translucent()));

    Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    Bytes badCrc = good;
    // The signature takes 8 bytes, then IHDR has 4 of length, 4 of type and 13 of data, which puts
    // the first byte of its CRC at offset 29.
    badCrc[29] ^= 0x01; // inside IHDR's CRC
    Bytes badPixels = good;
    // The closing IEND chunk takes the last 12 bytes and the CRC of the chunk before it another 4,
    // so this offset lies within the last four data bytes of that chunk.
    badPixels[good.size() - 20] ^= 0x55; // inside the pixel data: its chunk's CRC fails
    PngImage tooWide = asGrey(makePixels(kImageKeyMaxWidth + 1, 1,
                                  [](auto, auto) {
                                      return Rgba { 0, 0, 0, 255 };
                                  }),
        1);
    // One column less, with the sample of that column removed to match, gives an image exactly at
    // the width limit.
    PngImage wideEnough = tooWide;
    wideEnough.width = kImageKeyMaxWidth;
    wideEnough.samples.pop_back();
    PngImage tooMany;
    tooMany.width = 1u << 16;
    // With 65536 pixels a row, the shift gives the number of full rows within the pixel limit, and
    // one more row goes past it.
    tooMany.height = static_cast<std::uint32_t>(kImageKeyMaxPixels >> 16) + 1;
    tooMany.colorType = SPNG_COLOR_TYPE_GRAYSCALE;
    tooMany.bitDepth = 1;
    tooMany.compressionLevel = 1;
    // One bit a pixel makes 8192 bytes a row; all bits are zero, so the image is black throughout.
    tooMany.packed.assign(std::size_t(tooMany.width / 8) * tooMany.height, 0);

    const Bytes cases[] = {
        Bytes { 'h', 'e', 'l', 'l', 'o' },
        Bytes(good.begin(), good.begin() + 8), // the signature alone
        truncated,
        badCrc,
        badPixels,
        encodePng(tooWide),
        encodePng(tooMany),
    };
    // The whole file is hashed, damaged bytes included, so a file that cannot be decoded still
    // gets a stable key of its own.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_FALSE(cases[i].empty()) << i;
        EXPECT_EQ(CanonicalImageKey(cases[i]), hexSha("imgraw:", cases[i])) << "case " << i;
    }
    // The limit itself is allowed: at exactly kImageKeyMaxWidth the key must not be the raw one.
    // Empty input, in contrast, gives no key at all, not a raw hash of nothing.
    EXPECT_NE(CanonicalImageKey(encodePng(wideEnough)), hexSha("imgraw:", encodePng(wideEnough)));
    EXPECT_EQ(CanonicalImageKey({}), "");
}

// ---- files ---------------------------------------------------------------------------------------

class CanonicalFilesKeyTest : public ::testing::Test {
protected:
    // Opening the stream truncates a file already there, so a test may reuse a name. The temporary
    // stream is closed at the end of its statement, so the content has been flushed before the
    // path is handed to the code under test.
    std::string write(const std::string& name, const Bytes& content)
    {
        std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        return path;
    }

    static Bytes pattern(std::size_t n, unsigned seed)
    {
        Bytes b(n);
        // The i / 251 term breaks the 256-byte repeat of the first one, so bytes 256 apart differ.
        // A head or tail read from a wrong offset therefore gives other bytes and another key.
        for (std::size_t i = 0; i < n; ++i)
            b[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + i / 251) & 0xff);
        return b;
    }

    // The documented key of the given files: for each, its size and its first and last 32768 bytes.
    static std::string expectedKey(const std::vector<Bytes>& files)
    {
        Bytes msg;
        // The size before each file marks how many of the bytes that follow belong to it. At 40000
        // bytes the tail starts at 7232, so the overlap is hashed twice; at 32768 there is only a
        // head, and at 32769 a tail starting at byte 1 is added.
        for (const Bytes& f : files) {
            std::uint8_t size[8];
            putU64(size, f.size());
            msg.insert(msg.end(), size, size + 8);
            msg.insert(msg.end(), f.begin(), f.begin() + static_cast<long>(std::min<std::size_t>(f.size(), 32768)));
            if (f.size() > 32768)
                msg.insert(msg.end(), f.end() - 32768, f.end());
        }
        return hexSha("files:", msg);
    }

    // Must be declared before dir_, whose initialiser reads its path, since members are
    // initialised in order of declaration.
    zelvipipe::testing::TempDir tmp_;
    fs::path dir_ { tmp_.path() };
};

TEST_F(CanonicalFilesKeyTest, HashesSizesHeadsAndTailsInOrder)
{
    const Bytes small = pattern(1000, 1);
    const Bytes overlapping = pattern(40000, 2); // head and tail overlap
    const Bytes empty;
    const Bytes edge = pattern(32768, 5), pastEdge = pattern(32769, 6);
    const std::string a = write("a.txt", small);
    const std::string b = write("b.bin", overlapping);
    const std::string e = write("empty", empty);
    const std::string copy = write("elsewhere-copy.txt", small);
    fs::create_directory(dir_ / "sub");
    const std::string sub = (dir_ / "sub").string();
    const std::string missing = (dir_ / "missing").string();

    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::string want;
    } cases[] = {
        { "one file", { a }, expectedKey({ small }) },
        { "two files", { a, b }, expectedKey({ small, overlapping }) },
        { "other order", { b, a }, expectedKey({ overlapping, small }) },
        { "copy at another path", { copy, b }, expectedKey({ small, overlapping }) },
        { "empty file counts", { e }, expectedKey({ empty }) },
        { "exactly one buffer, then one byte more", { write("edge", edge), write("past", pastEdge) },
            expectedKey({ edge, pastEdge }) },
        { "skips directory and missing path", { sub, a, missing }, expectedKey({ small }) },
        { "directory alone", { sub }, "" },
        { "missing alone", { missing }, "" },
        { "no paths", {}, "" },
    };
    // Paths never enter the key, so a copy elsewhere matches. An empty file still adds its size
    // and gives a key, while a list without a single regular file gives "". Skipped entries leave
    // no trace in the hash.
    for (const Case& c : cases)
        EXPECT_EQ(CanonicalFilesKey(c.paths), c.want) << c.name;
    // Guards the expectations themselves: if both orders hashed alike, the "other order" case
    // could not show that order counts.
    EXPECT_NE(expectedKey({ small, overlapping }), expectedKey({ overlapping, small }));
}

// Fixes a deliberate limit of the key: a change of the same length in the middle of a large file
// goes unnoticed. Of the 102400 bytes here, 0 to 32767 and 69632 to 102399 count.
TEST_F(CanonicalFilesKeyTest, LargeFileKeyDependsOnItsEdgesOnly)
{
    const Bytes base = pattern(100 * 1024, 3);
    const std::string baseKey = CanonicalFilesKey({ write("base", base) });
    ASSERT_EQ(baseKey, expectedKey({ base }));

    struct Case {
        const char* name;
        std::size_t offset;
        bool counts;
    } cases[] = {
        { "first byte", 0, true },
        { "last head byte", 32767, true },
        { "first middle byte", 32768, false },
        { "middle byte", 50 * 1024, false },
        { "last middle byte", base.size() - 32769, false },
        { "first tail byte", base.size() - 32768, true },
        { "last byte", base.size() - 1, true },
    };
    for (const Case& c : cases) {
        Bytes changed = base;
        // Flipping all bits is sure to change the byte while the size stays the same, so only the
        // byte's position decides the result.
        changed[c.offset] ^= 0xff;
        std::string key = CanonicalFilesKey({ write("changed", changed) });
        EXPECT_EQ(key != baseKey, c.counts) << c.name;
    }
    Bytes longer = base;
    // Growing by one byte changes the hashed size and also moves the tail window along by one.
    longer.push_back(0);
    EXPECT_NE(CanonicalFilesKey({ write("longer", longer) }), baseKey);
}

TEST_F(CanonicalFilesKeyTest, SkipsANamedPipeWithoutWaitingForAWriter)
{
    const Bytes small = pattern(10, 4);
    const std::string file = write("f", small);
    const std::string fifo = (dir_ / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // Opening a named pipe for reading normally waits until a writer opens it, so the call runs on
    // a thread of its own and the test can give up waiting. The plain file after the pipe shows
    // that the rest of the list is still hashed.
    auto pending = std::async(std::launch::async, [&] { return CanonicalFilesKey({ fifo, file }); });
    if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Release the blocked open so that the test still ends.
        int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0)
            ::close(w);
        ADD_FAILURE() << "blocked on the named pipe";
    }
    EXPECT_EQ(pending.get(), expectedKey({ small }));
}

} // namespace
