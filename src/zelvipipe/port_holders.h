// Which local processes hold a TCP or UDP port: the sockets from /proc/net/{tcp,tcp6,udp,udp6},
// their owners from the socket links in /proc/PID/fd. Processes of other users are readable
// only with the rights to them; their sockets are still reported, with the owning user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvipipe {

struct ProcSocket {
    unsigned long Inode { 0 };
    unsigned Uid { 0 };
    int State { 0 }; // the kernel's TCP state number (UDP sockets use it too)
};

inline constexpr int kTcpListenState = 0x0A;

// The sockets of one /proc/net table whose local port is `port`; lines that do not parse
// (the header among them) are skipped.
std::vector<ProcSocket> parseProcNetSockets(std::string_view table, std::uint16_t port);

enum class SocketProto { Tcp, Udp };

struct PortHolder {
    int Pid { 0 }; // 0 when no readable process holds the socket
    std::string Process; // the command name, empty when unknown
    unsigned Uid { 0 };
    std::string User; // the user name, else the uid in decimal
};

// The holders of `port`: TCP sockets listening on it, or UDP sockets bound to it, in this
// network namespace. One entry per process (per socket where the process is unknown); sorted by pid, unknown holders
// last. procRoot is "/proc" but for tests.
std::vector<PortHolder> findPortHolders(SocketProto proto, std::uint16_t port, const std::string& procRoot = "/proc");

} // namespace zelvipipe
