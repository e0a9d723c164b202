// One zelvi per session: the request's wire form and what a running instance refuses, the lock
// that only one holder gets and that dies with a killed holder, the hand-over to a listening
// instance, and a socket file left behind that does not keep the next first start from listening.
#include "app_test_support.h"

#include "shell/linux/single_instance.h"
#include "temp_dir.h"

#include <QLocalSocket>

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zelvi::shell;
using namespace zelvi::testing;
using namespace std::chrono_literals;

namespace {

// Compares openFiles apart from files, because a request to open with an empty list is not the
// same as a reopen.
bool sameRequest(const InstanceRequest& a, const InstanceRequest& b)
{
    return a.openFiles == b.openFiles && a.files == b.files && a.atLogin == b.atLogin;
}

TEST(SingleInstanceRequest, EveryKindOfRequestSurvivesTheWire)
{
    // The odd paths are there because fields end with a NUL on the wire: a space, a line break or
    // a non-ASCII letter in a path must not split it.
    const InstanceRequest cases[] = {
        { false, {}, false }, // reopen the window
        { true, { "/home/me/a.txt" }, false }, { true, { "/home/me/with space/ü.txt", "/tmp/new\nline", "/x" }, false },
        { true, {}, false }, { false, {}, true }, // a login start
    };
    for (const auto& c : cases) {
        const auto back = decodeRequest(encodeRequest(c));
        ASSERT_TRUE(back);
        EXPECT_TRUE(sameRequest(*back, c)) << encodeRequest(c);
    }
}

// Checks openFiles and files only. Whether the login flag itself comes back is left open, which is
// why this request is not among the round trips above.
TEST(SingleInstanceRequest, FilesGivenWithTheLoginFlagAreStillDelivered)
{
    const InstanceRequest loginWithFiles { true, { "/home/me/a.txt", "/b" }, true };
    const auto back = decodeRequest(encodeRequest(loginWithFiles));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->openFiles);
    EXPECT_EQ(back->files, loginWithFiles.files);
}

TEST(SingleInstanceRequest, MalformedMessagesAreRefused)
{
    const std::string good = encodeRequest({ true, { "/a" }, false });
    // Puts a four-byte length, highest byte first, before a body. Only the last byte is filled in,
    // so a body must stay below 256 bytes; one of 25 bytes gets 0, 0, 0, 25.
    const auto withBody = [](const std::string& body) {
        std::string out(4, '\0');
        out[3] = static_cast<char>(body.size());
        return out + body;
    };
    // The bodies are given with their byte counts, since a std::string made from the bare literal
    // would end at the first NUL. Their length prefixes are right, so each is refused for its
    // content and not for its size.
    const struct {
        const char* what;
        std::string message;
    } cases[] = {
        { "empty", "" },
        { "shorter than its length", good.substr(0, good.size() - 1) },
        { "longer than its length", good + "x" },
        { "another magic", withBody(std::string("zelvi-instance/2\0open\0/a\0", 25)) },
        { "an unknown verb", withBody(std::string("zelvi-instance/1\0delete\0", 24)) },
        { "a relative path", withBody(std::string("zelvi-instance/1\0open\0a.txt\0", 28)) },
        { "an empty path", withBody(std::string("zelvi-instance/1\0open\0\0", 23)) },
        { "paths with a reopen", withBody(std::string("zelvi-instance/1\0reopen\0/a\0", 27)) },
        { "no final NUL", withBody(std::string("zelvi-instance/1\0reopen", 23)) },
    };
    // The unchanged message has to be accepted, or the refusals of its shortened and lengthened
    // forms would prove nothing.
    ASSERT_TRUE(decodeRequest(good));
    for (const auto& c : cases)
        EXPECT_FALSE(decodeRequest(c.message)) << c.what;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    zelvipipe::testing::TempDir dir;
    std::string instanceDir() const { return dir / "run"; }

    // Expects an empty error even when it returns nothing. A lock that somebody else holds is
    // therefore told by the null pointer alone, while error text stands for a real failure.
    std::unique_ptr<SingleInstance> acquire()
    {
        std::string error;
        auto instance = SingleInstance::acquire(instanceDir(), &error);
        EXPECT_EQ(error, "");
        return instance;
    }
};

TEST_F(SingleInstanceTest, OnlyOneHolderAtATimeAndTheLockGoesWithIt)
{
    auto first = acquire();
    ASSERT_TRUE(first);
    // Both attempts come from this one process, so the lock must also keep these apart; a POSIX
    // fcntl record lock, which belongs to the process, would not.
    EXPECT_FALSE(acquire()) << "a second holder while the first lives";
    first.reset();
    EXPECT_TRUE(acquire()) << "the lock outlived its holder";
}

TEST_F(SingleInstanceTest, AKilledHolderLeavesTheLockFree)
{
    // The child reports through this pipe once it has tried for the lock, so that the parent does
    // not check too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child stays in this branch until it is killed and must never return into the test
    // runner, which would then run twice.
    if (child == 0) {
        std::string error;
        auto held = SingleInstance::acquire(instanceDir(), &error);
        const char c = held ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    // Blocks until the child has written its byte: 'y' when it holds the lock, 'n' when it got
    // none.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(c, 'y');
    EXPECT_FALSE(acquire()) << "the child holds it";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // SIGKILL lets no destructor run, so the lock has to be released by the kernel. The waitpid
    // before this makes sure that the child is gone by now.
    EXPECT_TRUE(acquire());
}

TEST_F(SingleInstanceTest, AHandedOverRequestReachesTheListeningInstance)
{
    auto instance = acquire();
    ASSERT_TRUE(instance);
    ASSERT_EQ(instance->listen(), "");
    std::vector<InstanceRequest> got;
    // Connected before anything is handed over, so that no request is emitted unheard. The lambda
    // refers to got, which lives as long as the test.
    QObject::connect(instance.get(), &SingleInstance::requested, [&](const InstanceRequest& r) { got.push_back(r); });

    const InstanceRequest files { true, { "/home/me/a.txt", "/home/me/b c.txt" }, false };
    // handOver can block for up to 5 s while the instance that must answer lives on this thread,
    // so the call runs on another one and waitUntil waits here.
    auto sent = std::async(std::launch::async, [&] { return SingleInstance::handOver(instanceDir(), files, 5s); });
    ASSERT_TRUE(waitUntil([&] { return !got.empty(); }));
    // An empty string means that the hand-over succeeded; get() also waits for the other thread to
    // finish.
    EXPECT_EQ(sent.get(), "");
    EXPECT_TRUE(sameRequest(got[0], files));

    // An empty request asks to reopen the window. It also shows that the instance goes on
    // listening after its first request.
    auto reopen = std::async(std::launch::async, [&] { return SingleInstance::handOver(instanceDir(), {}, 5s); });
    ASSERT_TRUE(waitUntil([&] { return got.size() == 2; }));
    EXPECT_EQ(reopen.get(), "");
    EXPECT_TRUE(sameRequest(got[1], {}));
}

TEST_F(SingleInstanceTest, APeerThatSaysNonsenseOrTooMuchIsDropped)
{
    auto instance = acquire();
    ASSERT_TRUE(instance);
    ASSERT_EQ(instance->listen(), "");
    int requests = 0;
    QObject::connect(instance.get(), &SingleInstance::requested, [&](const InstanceRequest&) { ++requests; });
    // Announces 2147483647 bytes and sends 16. The instance must give up on the length alone, as
    // the rest never comes.
    const std::string tooLong = std::string("\x7f\xff\xff\xff", 4) + "zelvi-instance/1";
    // The first message has a correct length of 5 but a body that is no request, so it fails only
    // when it is decoded.
    for (const std::string& message : { std::string("\0\0\0\5hello", 9), tooLong }) {
        QLocalSocket peer;
        peer.connectToServer(QString::fromStdString(instance->socketPath()));
        ASSERT_TRUE(peer.waitForConnected(2000));
        peer.write(message.data(), static_cast<qint64>(message.size()));
        peer.flush();
        // The instance has to close the connection by itself; this side just waits, and then finds
        // that no reply was sent.
        EXPECT_TRUE(waitUntil([&] { return peer.state() == QLocalSocket::UnconnectedState; }, 3s));
        EXPECT_TRUE(peer.readAll().isEmpty());
    }
    EXPECT_EQ(requests, 0);
}

TEST_F(SingleInstanceTest, ASocketLeftBehindDoesNotStopTheNextListener)
{
    // What a killed instance leaves: a bound socket file that nobody listens on.
    ASSERT_TRUE(acquire()); // makes the folder
    const std::string path = instanceDir() + "/instance.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // snprintf cuts a path that is too long for sun_path and still ends it with a NUL.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    // bind creates the socket file, and closing the descriptor does not remove it, which leaves
    // the state that this test needs.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    // Nobody answers there: a later start reports that instead of waiting for ever.
    EXPECT_NE(SingleInstance::handOver(instanceDir(), {}, 300ms), "");

    // The lock comes first: whoever holds it knows that no other instance is alive, so the socket
    // file in the way can only be a leftover.
    auto instance = acquire();
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->listen(), "");
    int requests = 0;
    QObject::connect(instance.get(), &SingleInstance::requested, [&](const InstanceRequest&) { ++requests; });
    auto sent = std::async(std::launch::async, [&] { return SingleInstance::handOver(instanceDir(), {}, 5s); });
    ASSERT_TRUE(waitUntil([&] { return requests == 1; }));
    EXPECT_EQ(sent.get(), "");
}

TEST_F(SingleInstanceTest, AFolderOfSomeoneElseIsNotUsed)
{
    // Only root may give a folder to another user, so the test is skipped for everybody else.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to make a folder of another user";
    const std::string foreign = dir / "foreign";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0777), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    std::string error;
    // Calls the class directly, because the fixture's acquire() expects an empty error and this
    // refusal has to come with a reason.
    EXPECT_FALSE(SingleInstance::acquire(foreign, &error));
    EXPECT_NE(error, "");
}

} // namespace
