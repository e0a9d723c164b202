/*
 * Finds the processes that hold a TCP or UDP port by reading the proc file system. The socket
 * tables give the inode and user of each matching socket; a walk over the processes' descriptor
 * links then maps those inodes to pids, and the command and user names are looked up last. A
 * socket whose owner cannot be found is still reported, with pid 0 and its user.
 */
#include "port_holders.h"

#include "text.h"

#include <algorithm>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <pwd.h>
#include <sstream>
#include <sys/types.h>
#include <unistd.h>

namespace zelvipipe {

namespace {

template <typename T> bool parseNumber(std::string_view s, T& out, int base = 10)
{
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
    // The whole text must be a number: "12a" is refused although from_chars reads 12 from it.
    return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

std::string readText(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string userName(unsigned uid)
{
    passwd pw {};
    passwd* found = nullptr;
    char buf[1024];
    // getpwuid_r also returns 0 when the user has no entry, leaving found null; the number is
    // shown then.
    if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return std::to_string(uid);
}

// The socket inode a /proc/PID/fd link names ("socket:[12345]"), or 0.
unsigned long socketInode(std::string_view link)
{
    if (!link.starts_with("socket:[") || !link.ends_with("]"))
        return 0;
    unsigned long inode = 0;
    // The prefix takes 8 characters and the bracket 1, so "socket:[12345]" with its 14 leaves the
    // 5 digits.
    return parseNumber(link.substr(8, link.size() - 9), inode) ? inode : 0;
}

// For every inode wanted, the pids of the processes that hold it.
std::map<unsigned long, std::vector<int>> socketOwners(
    const std::string& procRoot, const std::vector<unsigned long>& inodes)
{
    std::map<unsigned long, std::vector<int>> out;
    DIR* proc = ::opendir(procRoot.c_str());
    if (!proc)
        return out;
    while (dirent* e = ::readdir(proc)) {
        int pid = 0;
        // Names that are not pids, such as "net" or "self", fail to parse and are passed over.
        if (!parseNumber(std::string_view(e->d_name), pid) || pid <= 0)
            continue;
        const std::string fdDir = concat(procRoot, "/", e->d_name, "/fd");
        DIR* fds = ::opendir(fdDir.c_str());
        if (!fds)
            continue; // gone, or not ours to read
        while (dirent* f = ::readdir(fds)) {
            if (f->d_name[0] == '.')
                continue;
            char link[64];
            ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, link, sizeof link);
            // readlinkat adds no terminator and cuts long targets silently, so a full buffer may
            // hold only part of the link.
            if (n <= 0 || static_cast<size_t>(n) >= sizeof link)
                continue;
            const unsigned long inode = socketInode(std::string_view(link, static_cast<size_t>(n)));
            if (inode != 0 && std::find(inodes.begin(), inodes.end(), inode) != inodes.end()) {
                auto& pids = out[inode];
                // One process can hold the same socket through several descriptors, but is listed
                // once for it.
                if (std::find(pids.begin(), pids.end(), pid) == pids.end())
                    pids.push_back(pid);
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return out;
}

} // namespace

std::vector<ProcSocket> parseProcNetSockets(std::string_view table, std::uint16_t port)
{
    std::vector<ProcSocket> out;
    std::istringstream lines { std::string(table) };
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word && w.size() < 10;)
            w.push_back(word);
        // A short or empty line is skipped here, before the fixed column indexes below are used.
        if (w.size() < 10)
            continue;
        // The port is the hex after the last colon: "0100007F:D047" gives 53319. The table's
        // heading has no colon in this column and drops out here.
        const auto colon = w[1].rfind(':');
        unsigned localPort = 0;
        ProcSocket s;
        if (colon == std::string::npos || !parseNumber(std::string_view(w[1]).substr(colon + 1), localPort, 16)
            || !parseNumber(std::string_view(w[3]), s.State, 16) || !parseNumber(std::string_view(w[7]), s.Uid)
            || !parseNumber(std::string_view(w[9]), s.Inode))
            continue;
        // Inode 0 marks a socket no descriptor refers to any more, such as one in TIME_WAIT, so no
        // owner could be found for it.
        if (localPort == port && s.Inode != 0)
            out.push_back(s);
    }
    return out;
}

std::vector<PortHolder> findPortHolders(SocketProto proto, std::uint16_t port, const std::string& procRoot)
{
    std::vector<ProcSocket> sockets;
    for (const char* table : proto == SocketProto::Tcp ? std::vector { "tcp", "tcp6" } : std::vector { "udp", "udp6" })
        for (const auto& s : parseProcNetSockets(readText(concat(procRoot, "/net/", table)), port))
            if (proto == SocketProto::Udp || s.State == kTcpListenState)
                sockets.push_back(s);
    if (sockets.empty())
        return {};
    std::vector<unsigned long> inodes;
    for (const auto& s : sockets)
        inodes.push_back(s.Inode);
    const auto owners = socketOwners(procRoot, inodes);

    std::vector<PortHolder> out;
    for (const auto& s : sockets) {
        auto it = owners.find(s.Inode);
        if (it == owners.end()) {
            // Happens when the process has gone or its descriptors are not readable for this user.
            out.push_back(PortHolder { 0, "", s.Uid, userName(s.Uid) });
            continue;
        }
        for (int pid : it->second) {
            // A process listening on both IPv4 and IPv6 has two sockets but gets one entry, with
            // the user of the first one met.
            if (std::any_of(out.begin(), out.end(), [&](const PortHolder& h) { return h.Pid == pid; }))
                continue;
            std::string comm = readText(concat(procRoot, "/", pid, "/comm"));
            while (!comm.empty() && (comm.back() == '\n' || comm.back() == ' '))
                comm.pop_back();
            out.push_back(PortHolder { pid, comm, s.Uid, userName(s.Uid) });
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const PortHolder& a, const PortHolder& b) {
        // false sorts before true, so known pids come first in rising order and unknown owners
        // last: 0, 812, 40 becomes 40, 812, 0.
        return std::pair(a.Pid == 0, a.Pid) < std::pair(b.Pid == 0, b.Pid);
    });
    return out;
}

} // namespace zelvipipe
