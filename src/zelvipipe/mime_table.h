// The extension-to-content-type table behind GuessMIME: the system's MIME database as read from
// its files, and the guess itself over any table, so that the guessing rules can be checked
// independently of what this machine has installed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zelvipipe {

class MimeTable {
public:
    // shared-mime-info "weight:type:*.ext[:flags]" lines. Per extension the highest weight wins,
    // the earlier line among equal weights. Globs other than a plain "*.ext" are skipped.
    void addGlobs2(std::string_view text);

    // mime.types "type ext ext ..." lines; only for extensions not known yet.
    void addMimeTypes(std::string_view text);

    // The type for ".ext" (lower case), if any.
    std::optional<std::string> lookup(std::string_view ext) const;

    // The system's database (shared-mime-info's globs2, then /etc/mime.types), read once.
    static const MimeTable& system();

private:
    struct Entry {
        std::string type;
        int weight { 0 };
    };
    std::unordered_map<std::string, Entry> byExt_;
};

// GuessMIME over the given table in place of the system's.
std::string guessMIMEWith(std::string_view path, const MimeTable& table);

} // namespace zelvipipe
