/*
 * Guesses a content type from a path's last extension by asking three sources in turn: the
 * built-in list, a MimeTable, then the fallback list, with application/octet-stream when none
 * answers. A MimeTable is filled from text in two formats, and its keys are lower-case extensions
 * with their dot, the same form the guess looks up. The system's table is filled once and only
 * read afterwards.
 */
#include "mime_table.h"

#include "filestore.h"
#include "text.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace zelvipipe {

namespace {

// Types that must not depend on what the machine has installed.
struct BuiltinType {
    std::string_view ext;
    std::string_view type;
};
// Consulted before the table, so a system entry for one of these extensions has no effect.
// Parameters such as the charset are cut off before the type is returned.
constexpr BuiltinType kBuiltinTypes[] = {
    { ".avif", "image/avif" },
    { ".css", "text/css; charset=utf-8" },
    { ".gif", "image/gif" },
    { ".htm", "text/html; charset=utf-8" },
    { ".html", "text/html; charset=utf-8" },
    { ".jpeg", "image/jpeg" },
    { ".jpg", "image/jpeg" },
    { ".js", "text/javascript; charset=utf-8" },
    { ".json", "application/json" },
    { ".mjs", "text/javascript; charset=utf-8" },
    { ".pdf", "application/pdf" },
    { ".png", "image/png" },
    { ".svg", "image/svg+xml" },
    { ".wasm", "application/wasm" },
    { ".webp", "image/webp" },
    { ".xml", "text/xml; charset=utf-8" },
};

// Common types that older MIME databases lack.
constexpr BuiltinType kFallbackTypes[] = {
    { ".md", "text/markdown" },
    { ".apk", "application/vnd.android.package-archive" },
    { ".heic", "image/heic" },
};

constexpr std::string_view kGlobs2Paths[] = { "/usr/share/mime/globs2" };
constexpr std::string_view kMimeTypesPaths[] = { "/etc/mime.types" };

std::optional<std::string> readFile(std::string_view path)
{
    std::ifstream in { std::string(path), std::ios::binary };
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

// Hands fn each line that is neither empty nor a "#" comment, without its line ending, be it "\n"
// or "\r\n". A last line without a newline is delivered too. The views point into text, so
// whatever fn keeps must be copied.
template <typename Fn>
void forEachLine(std::string_view text, Fn&& fn)
{
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && line.front() != '#')
            fn(line);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
}

// The last element's extension, lower-cased; empty without a ".".
std::string extensionOf(std::string_view path)
{
    // The directory part is cut off first, so that the dot in "/a.b/README" does not count.
    // "x.tar.GZ" gives ".gz", and ".profile" counts as an extension as a whole.
    size_t slash = path.rfind('/');
    std::string_view element = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = element.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    return asciiLower(element.substr(dot));
}

// "text/html; charset=utf-8" -> "text/html".
std::string withoutParameters(std::string_view type)
{
    return std::string(trimSpace(type.substr(0, type.find(';'))));
}

} // namespace

void MimeTable::addGlobs2(std::string_view text)
{
    forEachLine(text, [&](std::string_view line) {
        size_t c1 = line.find(':');
        // In "50:image/png:*.png" the colons are at 2 and 12, which leaves weight 50, type
        // "image/png" and glob "*.png". A line with fewer than two colons is skipped.
        size_t c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
        if (c2 == std::string_view::npos)
            return;
        int weight = 0;
        auto [end, ec] = std::from_chars(line.data(), line.data() + c1, weight);
        // The number must fill the whole field: "5x" parses as 5 but stops short of the colon, so
        // the line is dropped.
        if (ec != std::errc() || end != line.data() + c1)
            return;
        std::string_view type = line.substr(c1 + 1, c2 - c1 - 1);
        std::string_view rest = line.substr(c2 + 1);
        size_t c3 = rest.find(':');
        std::string_view glob = rest.substr(0, c3);
        std::string_view flags = c3 == std::string_view::npos ? std::string_view() : rest.substr(c3 + 1);
        // A bare "*." has no extension to file the type under, hence the minimum of three
        // characters.
        if (type.empty() || !glob.starts_with("*.") || glob.size() < 3)
            return;
        std::string_view ext = glob.substr(1); // ".ext"
        // Multi-part extensions ("*.tar.gz") never match a lookup by the last "."; patterns are
        // not extensions at all.
        if (ext.find_first_of("*?[.", 1) != std::string_view::npos)
            return;
        std::string key = asciiLower(ext);
        // A case-sensitive glob with capitals ("*.C") names another type than its lower case.
        if (flags.find("cs") != std::string_view::npos && key != ext)
            return;
        auto it = byExt_.find(key);
        // Strictly greater, so a later line of weight 50 does not displace an earlier one of 50,
        // while one of 60 does.
        if (it == byExt_.end() || weight > it->second.weight)
            byExt_[key] = Entry { std::string(type), weight };
    });
}

void MimeTable::addMimeTypes(std::string_view text)
{
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    forEachLine(text, [&](std::string_view line) {
        std::string_view type;
        // The first word is the type and each later one an extension: "image/jpeg jpeg jpg" yields
        // ".jpeg" and ".jpg". A line with a type alone adds nothing.
        while (!line.empty()) {
            size_t start = 0;
            while (start < line.size() && isBlank(line[start]))
                ++start;
            size_t end = start;
            while (end < line.size() && !isBlank(line[end]))
                ++end;
            std::string_view word = line.substr(start, end - start);
            line.remove_prefix(end);
            // Only trailing blanks were left on the line.
            if (word.empty())
                break;
            if (type.empty()) {
                type = word;
                continue;
            }
            // try_emplace leaves a known extension untouched, whatever its weight, so within this
            // format the first line to name an extension wins.
            byExt_.try_emplace(concat(".", asciiLower(word)), Entry { std::string(type), 0 });
        }
    });
}

std::optional<std::string> MimeTable::lookup(std::string_view ext) const
{
    auto it = byExt_.find(std::string(ext));
    if (it == byExt_.end())
        return std::nullopt;
    return it->second.type;
}

const MimeTable& MimeTable::system()
{
    // Built on first use; the initialisation of a function-local static is thread-safe.
    static const MimeTable table = [] {
        MimeTable t;
        // The globs go in first because addMimeTypes only fills gaps. A file that cannot be opened
        // is passed over, and the table may end up empty.
        for (auto path : kGlobs2Paths)
            if (auto text = readFile(path))
                t.addGlobs2(*text);
        for (auto path : kMimeTypesPaths)
            if (auto text = readFile(path))
                t.addMimeTypes(*text);
        return t;
    }();
    return table;
}

std::string guessMIMEWith(std::string_view path, const MimeTable& table)
{
    std::string ext = extensionOf(path);
    if (ext.empty())
        return "application/octet-stream";
    for (const auto& b : kBuiltinTypes)
        if (b.ext == ext)
            return withoutParameters(b.type);
    if (auto type = table.lookup(ext)) {
        std::string cut = withoutParameters(*type);
        // A type that is blank once its parameters are cut counts as no answer, and the fallback
        // list gets its turn.
        if (!cut.empty())
            return cut;
    }
    for (const auto& f : kFallbackTypes)
        if (f.ext == ext)
            return std::string(f.type);
    return "application/octet-stream";
}

std::string GuessMIME(std::string_view path) { return guessMIMEWith(path, MimeTable::system()); }

} // namespace zelvipipe
