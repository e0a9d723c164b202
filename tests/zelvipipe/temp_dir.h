// A temporary directory for one test, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace zelvipipe::testing {

// Creates a uniquely named directory on construction and deletes the tree on destruction. Copying
// is disabled, so that two objects never delete the same tree.
class TempDir {
public:
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkdtemp overwrites the six X's in place, hence the
        // mutable string.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/zelvi-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir()
    {
        std::error_code ec;
        // The error_code overload keeps file system errors from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }
    std::string file(std::string_view rel) const { return *this / rel; }

private:
    std::string path_;
};

} // namespace zelvipipe::testing
