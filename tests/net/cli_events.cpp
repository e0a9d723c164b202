/*
 * Turns the output lines of a child process into stored events and a running map of linked peers,
 * and compares or makes file trees for the tests. The waits by event name and by peer set both go
 * through the predicate form of waitFor, which stores and applies an event before it asks the
 * predicate. An event that one wait has read is found again through seen(), peers() or peerUps().
 * The file functions below share no state with it.
 */
#include "cli_events.h"

#include "zelvipipe/bytes.h"
#include "zelvipipe/sha256.h"

#include <filesystem>
#include <fstream>
#include <random>

namespace zelvi::nettest {

namespace fs = std::filesystem;

std::optional<json> CliEvents::waitFor(Deadline deadline, const std::function<bool(const json&)>& pred)
{
    std::optional<json> found;
    p_.waitForLine(deadline, [&](const std::string& line) {
        auto e = json::parse(line, nullptr, false);
        if (e.is_discarded() || !e.is_object() || !e.contains("event")) {
            nonJson_.push_back(line);
            return false;
        }
        events_.push_back(e);
        // Must come before pred: waitForPeers ignores the event it is given and compares peers(),
        // which has to count this event already.
        apply(e);
        if (pred(e))
            found = e;
        return found.has_value();
    });
    return found;
}

std::optional<json> CliEvents::waitFor(Deadline deadline, const std::string& event)
{
    return waitFor(deadline, [&](const json& e) { return e["event"] == event; });
}

bool CliEvents::waitForPeers(Deadline deadline, const std::set<std::string>& want)
{
    // Events read by earlier waits may have completed the set, and then no further event need come
    // to trigger the comparison below.
    if (peers() == want)
        return true;
    return waitFor(deadline, [&](const json&) { return peers() == want; }).has_value();
}

void CliEvents::apply(const json& e)
{
    if (e["event"] == "peer-up") {
        linked_[e["id"].get<std::string>()] = e["alias"].get<std::string>();
        peerUps_[e["alias"].get<std::string>()] = e;
    } else if (e["event"] == "peer-down") {
        // Only the link goes; peerUps_ keeps the entry, so it still shows that a peer was linked
        // at some time.
        linked_.erase(e["id"].get<std::string>());
    }
}

std::set<std::string> CliEvents::peers() const
{
    std::set<std::string> aliases;
    for (const auto& [id, alias] : linked_)
        aliases.insert(alias);
    return aliases;
}

std::vector<json> CliEvents::seen(const std::string& event) const
{
    std::vector<json> out;
    for (const auto& e : events_)
        if (e["event"] == event)
            out.push_back(e);
    return out;
}

std::string CliEvents::dump() const
{
    std::string out;
    for (const auto& l : p_.lines())
        out += "  " + l + "\n";
    return out;
}

std::map<std::string, std::string> treeDigests(const std::string& root, bool sendable)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    // With the error code a missing root gives an empty map instead of an exception, so a folder
    // nothing was received in compares as empty.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file() || it->is_symlink())
            continue;
        // Looks at the file's own name only: ".note" is left out, "sub/.note" too, but ".d/note"
        // is kept.
        if (sendable && it->path().filename().string().starts_with("."))
            continue;
        std::ifstream f(it->path(), std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        out[fs::relative(it->path(), root).generic_string()]
            = zelvipipe::hexEncode(zelvipipe::sha256(zelvipipe::asBytes(content)));
    }
    return out;
}

std::vector<std::string> partFiles(const std::string& root)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename().string().find(".part.") != std::string::npos)
            out.push_back(it->path().string());
    return out;
}

void writeRandomFile(const std::string& path, size_t size, unsigned seed)
{
    fs::create_directories(fs::path(path).parent_path());
    std::mt19937 rng(seed);
    std::string data(size, '\0');
    // One draw per byte, of which the low 8 bits stay. The standard fixes the mt19937 sequence, so
    // equal seed and size give equal content.
    for (auto& c : data)
        c = static_cast<char>(rng());
    std::ofstream(path, std::ios::binary) << data;
}

} // namespace zelvi::nettest
