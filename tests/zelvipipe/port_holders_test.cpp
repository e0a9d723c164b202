// Naming the holder of a port from /proc: the socket tables and the descriptor links, here in a
// made-up /proc tree.
#include "zelvipipe/port_holders.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace zelvipipe;
namespace fs = std::filesystem;

namespace {

constexpr const char* kHeader = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                                "timeout inode\n";

std::string row(const char* local, const char* state, unsigned uid, unsigned long inode)
{
    return std::string("   0: ") + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000  "
        + std::to_string(uid) + "        0 " + std::to_string(inode) + " 1 0000000000000000 100 0 0 10 0\n";
}

void write(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

void link(const std::string& path, const std::string& target)
{
    fs::create_directories(fs::path(path).parent_path());
    fs::create_symlink(target, path);
}

} // namespace

TEST(ParseProcNetSockets, PicksTheLocalPortAndSkipsWhatDoesNotParse)
{
    const std::string table = std::string(kHeader) + row("00000000:D047", "0A", 0, 4242)
        + row("0100007F:D047", "01", 1000, 77) + row("00000000:0016", "0A", 0, 555) + row("00000000:D047", "06", 0, 0)
        + "   9: garbage\n" + row("0100007F:ZZZZ", "0A", 0, 1);
    auto s = parseProcNetSockets(table, 53319);
    ASSERT_EQ(s.size(), 2u); // the TIME_WAIT entry has no inode
    EXPECT_EQ(s[0].Inode, 4242u);
    EXPECT_EQ(s[0].State, kTcpListenState);
    EXPECT_EQ(s[1].Inode, 77u);
    EXPECT_EQ(s[1].Uid, 1000u);
    EXPECT_EQ(s[1].State, 1);
    EXPECT_TRUE(parseProcNetSockets(table, 22).size() == 1);
    EXPECT_TRUE(parseProcNetSockets("", 53319).empty());
}

TEST(FindPortHolders, NamesListenersAndBoundSocketsByTheirProcess)
{
    zelvipipe::testing::TempDir proc;
    write(proc / "net/tcp",
        std::string(kHeader) + row("00000000:D047", "0A", 0, 4242) + row("0100007F:D047", "01", 0, 77)
            + row("0A4D0001:D047", "0A", 1000, 999));
    write(proc / "net/tcp6", std::string(kHeader) + row("00000000000000000000000000000000:D047", "0A", 0, 4243));
    write(proc / "net/udp", std::string(kHeader) + row("00000000:D047", "07", 0, 5151));
    // net/udp6 is missing, as on a host without IPv6.
    link(proc / "100/fd/3", "socket:[4242]");
    link(proc / "100/fd/4", "socket:[4243]");
    link(proc / "100/fd/5", "/dev/null");
    write(proc / "100/comm", "squatter\n");
    link(proc / "200/fd/1", "socket:[77]"); // a connection on the port, no listener
    write(proc / "200/comm", "client\n");
    link(proc / "300/fd/7", "socket:[5151]");
    write(proc / "300/comm", "dnsmasq\n");
    fs::create_directories(proc / "self");
    fs::create_directories(proc / "400"); // a process whose descriptors cannot be read

    auto tcp = findPortHolders(SocketProto::Tcp, 53319, proc.path());
    ASSERT_EQ(tcp.size(), 2u);
    EXPECT_EQ(tcp[0].Pid, 100); // once, though it listens on IPv4 and IPv6
    EXPECT_EQ(tcp[0].Process, "squatter");
    EXPECT_EQ(tcp[0].User, "root");
    EXPECT_EQ(tcp[1].Pid, 0); // no readable owner: still reported, with its user
    EXPECT_EQ(tcp[1].Uid, 1000u);
    EXPECT_FALSE(tcp[1].User.empty());

    auto udp = findPortHolders(SocketProto::Udp, 53319, proc.path());
    ASSERT_EQ(udp.size(), 1u);
    EXPECT_EQ(udp[0].Pid, 300);
    EXPECT_EQ(udp[0].Process, "dnsmasq");

    EXPECT_TRUE(findPortHolders(SocketProto::Tcp, 8080, proc.path()).empty());
    EXPECT_TRUE(findPortHolders(SocketProto::Tcp, 53319, proc / "nowhere").empty());
}
