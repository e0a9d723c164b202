// Pseudo-localisation: renders English texts as "en-XA" (accented and lengthened, in brackets) or
// "ar-XB" (mirrored, right to left) so that layouts can be checked without a translator. Argument
// values are never transformed: they reach the screen exactly as passed.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zelvi {

// The markers that enclose an argument in a text handed to pseudoLocalize (private-use code points).
inline constexpr std::string_view kArgumentBegin = "\xEE\x80\x80"; // U+E000
inline constexpr std::string_view kArgumentEnd = "\xEE\x80\x81"; // U+E001

// One piece of a text: literal English to transform, or an argument value to keep.
struct PseudoPiece {
    std::string_view text;
    bool argument { false };
};

// Transforms a text whose arguments are enclosed between kArgumentBegin and kArgumentEnd; the
// markers are dropped. Under "ar-XB" each argument is enclosed in U+200F marks. A tag that is not
// a pseudo-locale only drops the markers.
std::string pseudoLocalize(std::string_view tag, std::string_view markedText);

// The same transform over pieces that are already split, so that an argument containing a marker
// character still reaches the screen unchanged.
std::string pseudoLocalizePieces(std::string_view tag, std::span<const PseudoPiece> pieces);

} // namespace zelvi
