// The faults that zelvi-cli once had on a real LAN, each on lab hosts: where a file goes must not
// depend on which peer linked first, --connect delivers to its endpoint only, failures on either
// side are loud, a daemon checks its receive folder, and a folder whose name a file already has
// arrives beside it. (What a killed receiver leaves is in cli_transfer_test.cpp.)
#include "cli_events.h"
#include "cli_lab_fixture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace zelvi::nettest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A file that cannot be opened reads as an empty string, not as a failure.
std::string slurp(const std::string& path)
{
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class CliFaults : public CliLabTest {
protected:
    // Depends on the role alone, so runs with the same role on different hosts name the same file;
    // run() therefore copies the text into its Outcome before it returns.
    std::string errOf(const std::string& role) const { return dir / (role + ".err"); }

    // A one-shot command run to its end on a host: its exit status, stdout events and stderr.
    struct Outcome {
        // Compared directly with a number in the tests: an empty value equals no exit status, so
        // it fails those checks.
        std::optional<int> code;
        std::vector<json> events;
        std::string err;
        std::vector<std::string> lines;
    };
    // Spawns the command, drains its output through CliEvents, then collects status, stderr and
    // lines. A non-JSON line on stdout fails the test but does not stop the run.
    Outcome run(
        NetnsLab& lab, int host, const std::string& command, const std::string& role, std::vector<std::string> more)
    {
        auto& p = lab.spawn(host, cliArgs(keys(), host, command, role, more), { errOf(role) });
        CliEvents events(p);
        events.waitFor(after(30s), [](const json&) { return false; }); // to the end of its output
        EXPECT_TRUE(events.nonJson().empty()) << "not JSON: " << ::testing::PrintToString(events.nonJson());
        // Braced initialisers are evaluated from left to right, so the wait for the exit comes
        // before stderr is read. In the other order the last messages could be missing.
        Outcome o { p.waitExit(after(10s)), {}, slurp(errOf(role)), p.lines() };
        for (const auto& l : p.lines())
            if (auto j = json::parse(l, nullptr, false); !j.is_discarded())
                o.events.push_back(j);
        return o;
    }

    // Searches from the end, so of several events with the same name the newest is returned.
    static std::optional<json> last(const Outcome& o, const std::string& event)
    {
        for (auto it = o.events.rbegin(); it != o.events.rend(); ++it)
            if ((*it)["event"] == event)
                return *it;
        return std::nullopt;
    }

    // The NodeID a key directory stands for, made on first use.
    std::string nodeIdOf(NetnsLab& lab, int host, const std::string& role)
    {
        // The key directory is made from host and role, so a later run with the same two has the
        // NodeID returned here. Waiting 0 seconds without discovery ends the command soon after it
        // reports that it listens.
        auto o = run(lab, host, "peers", role, { "--no-discovery", "--wait", "0" });
        for (const auto& e : o.events)
            if (e["event"] == "listening")
                return e["id"];
        // ADD_FAILURE does not leave the function; the caller gets an empty string and has to
        // check for it.
        ADD_FAILURE() << "no listening event: " << o.err;
        return {};
    }

    // Runs after a failed ASSERT as well. It covers the daemons, whose output run() never sees,
    // and only the lines that some wait has read.
    void TearDown() override
    {
        for (auto& n : nodes)
            EXPECT_TRUE(n->nonJson().empty()) << "not JSON: " << ::testing::PrintToString(n->nonJson());
    }
};

} // namespace

TEST_F(CliFaults, WithoutToEverySendReachesBothPeers)
{
    ZP_NEED_LAB(lab, 3);
    auto& two = daemon(*lab, 2);
    auto& three = daemon(*lab, 3);
    // Both daemons are up and linked before the first send, so a file missing later is not due to
    // a slow start.
    ASSERT_TRUE(two.waitForPeers(after(10s), { hostAlias(3) })) << two.dump();
    ASSERT_TRUE(three.waitForPeers(after(10s), { hostAlias(2) })) << three.dump();

    constexpr int kRounds = 20;
    const auto t0 = Clock::now();
    // Each round is a new sender process that links afresh, which gives the order of the links a
    // chance to vary.
    for (int round = 0; round < kRounds; ++round) {
        const std::string name = "round-" + std::to_string(round) + ".txt";
        // Size and seed follow the round, so round 3 writes 1003 bytes from seed 3 and swapped
        // contents would show in the digests.
        writeRandomFile(dir / ("out/" + name), 1000 + static_cast<size_t>(round), static_cast<unsigned>(round));
        auto o = run(*lab, 1, "send", "send", { "--wait", "10", dir / ("out/" + name) });
        ASSERT_EQ(o.code, 0) << "round " << round << ": " << o.err;
        auto sent = last(o, "sent");
        ASSERT_TRUE(sent) << o.err;
        EXPECT_EQ((*sent)["to"], "all peers") << "round " << round;
        for (auto* n : { &two, &three })
            EXPECT_TRUE(n->waitFor(after(5s), [&](const json& e) { return e["event"] == "file" && e["name"] == name; }))
                << "round " << round << " did not reach a peer:\n"
                << n->dump();
    }
    std::cout << "[ info ] " << kRounds << " sends to two peers took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count() << " ms\n";
    // Comparing whole trees also catches surplus files, such as a second copy under another name.
    EXPECT_EQ(treeDigests(rx(2)), treeDigests(dir / "out"));
    EXPECT_EQ(treeDigests(rx(3)), treeDigests(dir / "out"));
}

TEST_F(CliFaults, AnAliasTwoPeersShareIsAlwaysRefused)
{
    ZP_NEED_LAB(lab, 3);
    auto& two = daemon(*lab, 2, { "--alias", "pi" });
    auto& three = daemon(*lab, 3, { "--alias", "pi" });
    // Kept for the NodeID in it, which the last send needs to pick this daemon.
    auto listening = two.waitFor(after(10s), "listening");
    ASSERT_TRUE(listening) << two.dump();
    // Host 3 seeing "pi" means that both holders of the alias are running before the sender looks
    // for it.
    ASSERT_TRUE(three.waitForPeers(after(10s), { "pi" })) << three.dump();
    writeRandomFile(dir / "out/x.bin", 500, 1);
    // Repeated because a choice by link order might refuse in one run and deliver in the next.
    for (int round = 0; round < 5; ++round) {
        auto o = run(*lab, 1, "send", "send", { "--to", "pi", dir / "out/x.bin" });
        EXPECT_EQ(o.code, 1) << "round " << round << ": " << o.err;
        EXPECT_NE(o.err.find("--to 'pi' matches 2 peers"), std::string::npos) << o.err;
        EXPECT_FALSE(last(o, "sent")) << "round " << round;
    }
    EXPECT_TRUE(partFiles(rx(2)).empty());
    EXPECT_TRUE(treeDigests(rx(2)).empty() && treeDigests(rx(3)).empty()) << "a refused send delivered something";

    // A NodeID prefix tells them apart.
    const std::string id = (*listening)["id"];
    auto o = run(*lab, 1, "send", "send", { "--to", id.substr(0, 8), dir / "out/x.bin" });
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(two.waitFor(after(5s), "file")) << two.dump();
    // Host 3 has received nothing in the whole test, neither from the refused sends nor from this
    // one.
    EXPECT_TRUE(treeDigests(rx(3)).empty());
}

TEST_F(CliFaults, ConnectDeliversOnlyToItsEndpoint)
{
    ZP_NEED_LAB(lab, 3);
    // Host 3 keeps dialling host 1, as a node that discovered it would.
    auto& two = daemon(*lab, 2);
    auto& three = daemon(*lab, 3, { "--no-discovery", "--connect", lab->ip(1) + ":53319" });
    ASSERT_TRUE(two.waitFor(after(10s), "listening")) << two.dump();
    writeRandomFile(dir / "out/report.pdf", 70000, 2);

    // The lab has three hosts, so nothing answers at 10.77.0.99. During the 4 seconds of waiting
    // host 3 can link to the sender, and it must still not be given the file.
    auto dead = run(*lab, 1, "send", "send-dead",
        { "--no-discovery", "--connect", "10.77.0.99:53319", "--wait", "4", dir / "out/report.pdf" });
    EXPECT_EQ(dead.code, 1) << dead.err;
    EXPECT_NE(dead.err.find("cannot reach 10.77.0.99:53319 within 4 s"), std::string::npos) << dead.err;
    // Proves that the tempting wrong peer was there. The second half counts a peer-up that was
    // read earlier, and holds even after that peer has gone down.
    EXPECT_TRUE(
        three.waitFor(after(1s), [](const json& e) { return e["event"] == "peer-up"; }) || !three.peerUps().empty())
        << "host 3 never linked to the sender, so the test shows nothing:\n"
        << three.dump();
    EXPECT_TRUE(three.seen("file").empty()) << three.dump();

    auto live = run(
        *lab, 1, "send", "send-live", { "--no-discovery", "--connect", lab->ip(2) + ":53319", dir / "out/report.pdf" });
    ASSERT_EQ(live.code, 0) << live.err;
    // Names the one peer, where a send without a target reports "all peers".
    EXPECT_EQ((*last(live, "sent"))["to"], hostAlias(2));
    EXPECT_TRUE(two.waitFor(after(5s), "file")) << two.dump();
    EXPECT_EQ(treeDigests(rx(2)), treeDigests(dir / "out"));
    EXPECT_TRUE(treeDigests(rx(3)).empty()) << "a peer that dialled in got the file";
}

TEST_F(CliFaults, AReceiveFolderThatCannotBeUsedStopsTheDaemonAtStart)
{
    ZP_NEED_LAB(lab, 1);
    std::filesystem::create_directories(dir / "ro");
    // A regular file, so the "file/inbox" folder of the second case cannot be made below it.
    std::ofstream(dir / "file") << "in the way";
    const std::string cli = ZELVI_CLI_PATH;
    // Read-only for root too: a bind mount of the folder in a mount namespace of the daemon's own.
    const std::string readOnly = "mount --bind -o ro '" + (dir / "ro") + "' '" + (dir / "ro") + "' && exec '" + cli
        + "' daemon --json --identity-dir '" + keys() + "/ro' --receive-dir '" + (dir / "ro") + "'";
    struct Case {
        std::vector<std::string> argv;
        std::string says;
    };
    const Case cases[] = {
        { { "unshare", "-m", "sh", "-c", readOnly }, "not writable: Read-only file system" },
        { cliArgs(keys(), 1, "daemon", "blocked", { "--receive-dir", dir / "file/inbox" }), "Not a directory" },
    };
    // Both cases have to end by themselves, with status 1, the common message and the system's own
    // reason.
    for (const auto& c : cases) {
        const auto t0 = Clock::now();
        auto r = lab->run(1, c.argv);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_LT(Clock::now() - t0, 5s);
        EXPECT_NE(r.output.find("cannot use the receive folder"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        // The folder must be checked before the daemon announces itself, or peers could link to
        // one that cannot store anything.
        EXPECT_EQ(r.output.find("\"event\":\"listening\""), std::string::npos) << "it started anyway: " << r.output;
    }
}

TEST_F(CliFaults, RefusalsShowOnTheReceivingDaemon)
{
    ZP_NEED_LAB(lab, 3);
    // The daemon takes its allow list at start, so the NodeID is needed before it is spawned. Role
    // "send" on host 3 is used again for the allowed send below.
    const std::string friendID = nodeIdOf(*lab, 3, "send");
    ASSERT_FALSE(friendID.empty());
    auto& two = daemon(*lab, 2, { "--allow", friendID });
    ASSERT_TRUE(two.waitFor(after(10s), "listening")) << two.dump();
    writeRandomFile(dir / "out/a.bin", 3000, 3);

    auto stranger = run(*lab, 1, "send", "send", { "--to", hostAlias(2), dir / "out/a.bin" });
    EXPECT_EQ(stranger.code, 1) << stranger.err;
    EXPECT_NE(stranger.err.find("sender not on the receiver's allow list"), std::string::npos) << stranger.err;
    auto refused = two.waitFor(after(5s), "refused");
    ASSERT_TRUE(refused) << two.dump();
    EXPECT_EQ((*refused)["from"], hostAlias(1));
    EXPECT_EQ((*refused)["item"], "file");
    EXPECT_EQ((*refused)["name"], "a.bin");

    auto text = run(*lab, 1, "text", "send", { "--to", hostAlias(2), "let me in" });
    // Unlike a refused file, a refused text leaves the sender's exit status at 0; only
    // "acknowledged" tells of it.
    EXPECT_EQ(text.code, 0) << text.err;
    EXPECT_EQ((*last(text, "text-sent"))["acknowledged"], false);
    // Waits for a further refusal after the one for the file; the item check below tells the two
    // apart.
    auto dropped = two.waitFor(after(5s), "refused");
    ASSERT_TRUE(dropped) << two.dump();
    EXPECT_EQ((*dropped)["item"], "text");
    EXPECT_TRUE(two.seen("text").empty());

    auto allowed = run(*lab, 3, "send", "send", { "--to", hostAlias(2), dir / "out/a.bin" });
    ASSERT_EQ(allowed.code, 0) << allowed.err;
    auto file = two.waitFor(after(5s), "file");
    ASSERT_TRUE(file) << two.dump();
    EXPECT_EQ((*file)["fromId"], friendID);
    EXPECT_EQ(treeDigests(rx(2)), treeDigests(dir / "out"));
}

TEST_F(CliFaults, FolderWhoseNameAFileHasArrivesBesideItWithItsTimes)
{
    ZP_NEED_LAB(lab, 2);
    // The file must be in place before the folder arrives, so the receive folder is made here and
    // not left to the daemon.
    std::filesystem::create_directories(rx(2));
    std::ofstream(rx(2) + "/album") << "a file called album";
    auto& two = daemon(*lab, 2);
    ASSERT_TRUE(two.waitFor(after(10s), "listening")) << two.dump();
    writeRandomFile(dir / "album/a.jpg", 5000, 4);
    writeRandomFile(dir / "album/sub/b.jpg", 6000, 5);
    // Access time first, then modification time. UTIME_NOW stands in the nanoseconds field and
    // makes the seconds beside it ignored.
    const timespec times[2] = { { 0, UTIME_NOW }, { 1500000000, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "album/sub/b.jpg").c_str(), times, 0), 0);

    auto o = run(*lab, 1, "send", "send", { dir / "album" });
    ASSERT_EQ(o.code, 0) << o.err;
    // Waiting for "file" by name would stop at the first of the two. The current event is stored
    // before the predicate runs, so the second one brings the count to 2.
    EXPECT_TRUE(two.waitFor(after(5s), [&](const json&) { return two.seen("file").size() == 2; })) << two.dump();
    EXPECT_EQ(slurp(rx(2) + "/album"), "a file called album");
    // The digests are keyed by paths below each root, so "sub/b.jpg" matches although the top
    // folder was renamed.
    auto got = treeDigests(rx(2) + "/album (1)");
    EXPECT_EQ(got, treeDigests(dir / "album"));
    struct stat st { };
    ASSERT_EQ(::stat((rx(2) + "/album (1)/sub/b.jpg").c_str(), &st), 0);
    // Only the file given an old time is checked: had the time not been carried over, it would
    // show the moment of arrival.
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
}
