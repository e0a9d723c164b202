/*
 * Checks the options set on discovery sockets and what they allow. The first tests apply the
 * control function to descriptors made by hand and read the options back from the kernel; the last
 * binds real sockets to see who can share a port.
 */
#include "zelvipipe/sockopt.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace zelvipipe;

namespace {

// Starts from -1, so a getsockopt that fails cannot pass for an option that is set.
int intOption(int fd, int name)
{
    int v = -1;
    socklen_t len = sizeof v;
    ::getsockopt(fd, SOL_SOCKET, name, &v, &len);
    return v;
}

// Asks the kernel for the bound port, which the tests need after binding to port 0. The address
// holds it in network byte order.
std::uint16_t localPort(int fd)
{
    sockaddr_in sa {};
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

} // namespace

TEST(UdpSocketControl, SetsReuseAndBroadcast)
{
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(fd.valid());
    ASSERT_TRUE(udpSocketControl("udp4", "0.0.0.0:53319", fd.get()));
    EXPECT_EQ(intOption(fd.get(), SO_REUSEADDR), 1);
    EXPECT_EQ(intOption(fd.get(), SO_REUSEPORT), 1);
    EXPECT_EQ(intOption(fd.get(), SO_BROADCAST), 1);
}

TEST(UdpSocketControl, OnlyAddressReuseFailureIsReported)
{
    // The address-reuse option cannot be set on something that is not a socket.
    auto bad = udpSocketControl("udp4", "0.0.0.0:53319", -1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().sysErrno(), EBADF);

    // Recent kernels refuse port reuse on non-internet sockets but accept address reuse there.
    UniqueFd unixFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(unixFd.valid());
    int one = 1;
    if (::setsockopt(unixFd.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) == 0)
        GTEST_SKIP() << "this kernel accepts SO_REUSEPORT on AF_UNIX sockets; no way to make it fail";
    // Port reuse has just been refused on this very socket, so success here means that its failure
    // is tolerated.
    EXPECT_TRUE(udpSocketControl("udp4", "0.0.0.0:53319", unixFd.get()));
}

TEST(ListenDiscoveryUDP, SeveralCopiesShareThePortButNotWithAPlainSocket)
{
    auto first = listenDiscoveryUDP(0);
    ASSERT_TRUE(first) << first.error().message();
    const std::uint16_t port = localPort(first->get());
    auto second = listenDiscoveryUDP(port);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(localPort(second->get()), port);

    // A socket bound without reuse keeps the port to itself.
    UniqueFd plain(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    // The port in `sa` is zero, so the kernel picks a free one and the test depends on no fixed
    // number.
    ASSERT_EQ(::bind(plain.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    auto taken = listenDiscoveryUDP(localPort(plain.get()));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().sysErrno(), EADDRINUSE);
    EXPECT_TRUE(taken.error().message().starts_with("zelvipipe: listen udp4 0.0.0.0:")) << taken.error().message();
}
