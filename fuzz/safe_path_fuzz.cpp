// Names from peers: whatever the bytes, the cleaned path and the planned destination stay inside
// the receive folder, and the cleaned segments are valid, bounded and free of control characters.
#include "zelvipipe/filestore.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utf8proc.h>

using namespace zelvipipe;

namespace {

// Aborting is what makes the fuzzer keep the input. Both views are printed with explicit lengths
// because they need not end in a null byte.
[[noreturn]] void violation(const char* what, std::string_view name, std::string_view got)
{
    std::fprintf(stderr, "violation: %s\n  name: %.*s\n  got:  %.*s\n", what, static_cast<int>(name.size()),
                 name.data(), static_cast<int>(got.size()), got.data());
    std::abort();
}

// PlanDestination only creates the folder itself, so one empty folder serves every input.
const std::string& folder()
{
    // Built on the first call and shared by every later input in the process.
    static const std::string path = [] {
        std::string pattern = "/tmp/zelvi-fuzz-safe-path-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        std::string inbox = pattern + "/inbox";
        // atexit takes a plain function pointer, so the handler cannot capture and reads a static
        // instead. That static exists before the handler is registered, so it is still alive when
        // the handler runs. An abort skips the handler and leaves the folder behind.
        static std::string toRemove;
        toRemove = pattern;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(toRemove, ec);
        });
        return inbox;
    }();
    return path;
}

void checkRelative(std::string_view rel, std::string_view name)
{
    if (rel.empty() || rel.front() == '/' || rel.back() == '/')
        violation("relative path empty or with a leading or trailing slash", name, rel);
    size_t start = 0;
    // The bound includes the end itself, so an empty last segment would be looked at too. For
    // "a/b" the segments start at 0 and 2, and the next start, 4, ends the loop.
    while (start <= rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string_view::npos)
            end = rel.size();
        std::string_view seg = rel.substr(start, end - start);
        if (seg.empty() || seg == "." || seg == "..")
            violation("empty, . or .. segment", name, rel);
        // Counts code points while i moves in bytes, so 120 three-byte characters, 360 bytes, are
        // within the limit.
        size_t count = 0;
        for (size_t i = 0; i < seg.size(); ++count) {
            utf8proc_int32_t cp = 0;
            auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(seg.data() + i),
                                      static_cast<utf8proc_ssize_t>(seg.size() - i), &cp);
            // Must come before i advances: an error code is negative and would wrap when cast to
            // size_t.
            if (n <= 0)
                violation("invalid UTF-8", name, rel);
            if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || cp == '\\')
                violation("control character or backslash", name, rel);
            i += static_cast<size_t>(n);
        }
        if (count > 120)
            violation("segment longer than 120 code points", name, rel);
        start = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    std::string_view name(reinterpret_cast<const char*>(data), size);

    // An empty name is the one refusal allowed; any other error counts as a violation.
    if (auto rel = SafeRelativePath(name))
        checkRelative(*rel, name);
    else if (rel.error().message() != "zelvipipe: empty file name")
        violation("unexpected error", name, rel.error().message());

    auto plan = PlanDestination(folder(), name);
    if (!plan) {
        // Names the file system cannot hold make every candidate look taken.
        if (plan.error().message() != "zelvipipe: too many duplicate file names")
            violation("unexpected error", name, plan.error().message());
        return 0;
    }
    // The planned name can differ from the cleaned one, so it goes through the same checks.
    checkRelative(plan->Relative, name);
    if (plan->Path != folder() + "/" + plan->Relative)
        violation("path is not folder + relative", name, plan->Path);
    // Resolves any ".." in the text alone, without touching the disk. The slash in the prefix
    // keeps a sibling such as "inbox2" from matching, and the length test demands a name after it.
    std::string normal = std::filesystem::path(plan->Path).lexically_normal().string();
    if (!normal.starts_with(folder() + "/") || normal.size() <= folder().size() + 1)
        violation("planned path outside the folder", name, plan->Path);
    return 0;
}
