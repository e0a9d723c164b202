// Safe names and destinations of the receive store.
#include "filestore.h"

#include "store_fs.h"
#include "text.h"

#include <cstdlib>
#include <filesystem>
#include <utf8proc.h>
#include <vector>

namespace zelvipipe {

namespace {

constexpr size_t kMaxSegmentCodePoints = 120;
// File systems limit a name to 255 bytes, and the stored name may still grow by a collision
// counter (" (9999)") and, while receiving, the part suffix (".part." and 8 hex digits). 120
// code points of a script with 3- or 4-byte characters would pass that limit, and every
// destination would then look taken; such segments are cut further, at a character boundary.
constexpr size_t kMaxSegmentBytes = 255 - 7 - 14; // 234
constexpr char32_t kReplacementChar = 0xFFFD;

void appendUtf8(std::string& out, char32_t c)
{
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// Calls fn for each code point; an invalid byte is read as U+FFFD and skipped alone.
template <typename Fn>
void forEachCodePoint(std::string_view s, Fn&& fn)
{
    size_t i = 0;
    while (i < s.size()) {
        utf8proc_int32_t cp = 0;
        auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                  static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
        if (n <= 0) {
            fn(kReplacementChar);
            i += 1;
        } else {
            fn(static_cast<char32_t>(cp));
            i += static_cast<size_t>(n);
        }
    }
}

std::string replaceInvalidUtf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    forEachCodePoint(s, [&](char32_t c) { appendUtf8(out, c); });
    return out;
}

// NFC of valid UTF-8. utf8proc refuses invalid input, hence the replacement before.
std::string toNFC(std::string_view valid)
{
    if (valid.empty())
        return {};
    utf8proc_uint8_t* mapped = nullptr;
    auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                          static_cast<utf8proc_ssize_t>(valid.size()), &mapped,
                          static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (n < 0) {
        // Only out of memory gets here; the text is still valid, just not normalised.
        std::free(mapped);
        return std::string(valid);
    }
    std::string out(reinterpret_cast<const char*>(mapped), static_cast<size_t>(n));
    std::free(mapped);
    return out;
}

bool isReservedChar(char32_t c)
{
    switch (c) {
    case '/': case '\\': case '<': case '>': case ':': case '"': case '|': case '?': case '*':
        return true;
    default:
        return false;
    }
}

bool isControlChar(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Byte length of the valid UTF-8 sequence that starts with `lead`.
size_t sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    return 4;
}

} // namespace

std::string cleanSegment(std::string_view segment)
{
    std::string out;
    out.reserve(segment.size());
    forEachCodePoint(segment, [&](char32_t c) {
        if (isReservedChar(c))
            out.push_back('_');
        else if (!isControlChar(c))
            appendUtf8(out, c);
    });
    while (!out.empty() && (out.back() == '.' || out.back() == ' '))
        out.pop_back();
    std::string_view kept = trimSpace(out);
    if (kept.empty())
        return "_";
    size_t end = 0;
    for (size_t count = 0; end < kept.size() && count < kMaxSegmentCodePoints; ++count) {
        const size_t next = end + sequenceLength(static_cast<unsigned char>(kept[end]));
        if (next > kMaxSegmentBytes)
            break;
        end = next;
    }
    return std::string(kept.substr(0, end));
}

Result<std::string> SafeRelativePath(std::string_view name)
{
    std::string text(name);
    for (char& c : text)
        if (c == '\\')
            c = '/';
    text = toNFC(replaceInvalidUtf8(text));

    std::string out;
    std::string_view rest = text;
    while (true) {
        size_t slash = rest.find('/');
        std::string_view segment = trimSpace(rest.substr(0, slash));
        if (!segment.empty() && segment != ".") {
            if (!out.empty())
                out.push_back('/');
            out += segment == ".." ? std::string("_") : cleanSegment(segment);
        }
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    if (out.empty())
        return fail("zelvipipe: empty file name");
    return out;
}

Result<PlannedDestination> PlanDestination(std::string_view folder, std::string_view name)
{
    if (folder.empty())
        return fail("zelvipipe: empty receive directory");

    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(folder), ec);
    if (ec)
        return fail(Error::fromErrno(concat("abs ", folder), ec.value()));
    std::string root = absolute.lexically_normal().string();
    if (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (auto made = makeDirectories(root, 0755); !made)
        return fail(made.error());

    std::string relative;
    if (auto safe = SafeRelativePath(name))
        relative = std::move(*safe);
    else
        relative = "received-" + RandomHex(4);

    // The folder followed by "/", also when the folder is the file-system root.
    std::string prefix = root == "/" ? root : root + "/";
    std::string joined = prefix + relative;
    std::string normal = std::filesystem::path(joined).lexically_normal().string();
    if (!(normal + "/").starts_with(prefix))
        return fail("zelvipipe: path escapes receive directory");
    // Only " (k)" is ever appended to an element, so the path stays inside the folder.
    auto folders = usableFolders(prefix, relative);
    if (!folders)
        return fail(folders.error());
    joined = prefix + *folders;

    NameParts parts = splitExtension(joined);
    for (int counter = 0; counter <= kMaxCollisionCounter; ++counter) {
        std::string candidate = collisionName(parts, counter);
        if (nothingAt(candidate))
            return PlannedDestination { candidate, candidate.substr(prefix.size()) };
    }
    return fail("zelvipipe: too many duplicate file names");
}

std::string committedRelative(std::string_view plannedRelative, std::string_view committedPath)
{
    size_t relSlash = plannedRelative.rfind('/');
    size_t pathSlash = committedPath.rfind('/');
    std::string_view element = pathSlash == std::string_view::npos ? committedPath : committedPath.substr(pathSlash + 1);
    if (relSlash == std::string_view::npos)
        return std::string(element);
    return concat(plannedRelative.substr(0, relSlash + 1), element);
}

} // namespace zelvipipe
