// Transfers between zelvi-cli nodes on separate lab hosts: folders to one peer and to all, a file
// gone before its turn, a partition in the middle of a large transfer, a receiver killed mid-transfer (and the part
// file it leaves), and Ctrl-C on either side.
#include "cli_events.h"
#include "cli_lab_fixture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace zelvi::nettest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class CliTransfer : public CliLabTest {
protected:
    CliEvents& sender(NetnsLab& lab, int host, std::vector<std::string> more)
    {
        more.insert(more.begin(), { "--wait", "15" });
        auto& p = lab.spawn(host, cliArgs(keys(), host, "send", "send", more), { errPath(host) });
        nodes.push_back(std::make_unique<CliEvents>(p));
        return *nodes.back();
    }

    std::string errPath(int host) const { return dir / ("send" + std::to_string(host) + ".err"); }
    std::string stderrOf(int host) const
    {
        std::ifstream f(errPath(host));
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }

    // A folder as users send them: nested, with an empty file, files of several chunks, hidden
    // files and a hidden folder (whose files go: only hidden files are skipped). Five files go.
    void makeFolder(const std::string& root)
    {
        writeRandomFile(root + "/empty.txt", 0, 1);
        writeRandomFile(root + "/notes.md", 1234, 2);
        writeRandomFile(root + "/raw/IMG_0001.CR2", 3 * 65536 + 17, 3);
        writeRandomFile(root + "/raw/deep/er/movie.mov", 1 << 20, 4);
        writeRandomFile(root + "/.DS_Store", 99, 5);
        writeRandomFile(root + "/.git/config", 77, 6);
    }

    // Waits until the receiver has got at least `bytes` of the named incoming file.
    bool receiving(CliEvents& receiver, const std::string& name, std::int64_t bytes)
    {
        return receiver
            .waitFor(after(20s),
                [&](const json& e) {
                    return e["event"] == "progress" && e["direction"] == "in" && e["name"] == name
                        && e["bytes"].get<std::int64_t>() >= bytes;
                })
            .has_value();
    }
};

// What arrives of a sent folder: its sendable files under the folder's name.
std::map<std::string, std::string> asReceived(const std::string& folder, const std::string& name)
{
    std::map<std::string, std::string> out;
    for (const auto& [rel, digest] : treeDigests(folder, true))
        out[name + "/" + rel] = digest;
    return out;
}

} // namespace

TEST_F(CliTransfer, FolderToOnePeerAndToAllArrivesByteIdentical)
{
    ZP_NEED_LAB(lab, 3);
    makeFolder(dir / "one");
    makeFolder(dir / "all");
    auto& two = daemon(*lab, 2);
    auto& three = daemon(*lab, 3);

    auto& toOne = sender(*lab, 1, { "--to", hostAlias(2), dir / "one" });
    auto sent = toOne.waitFor(after(20s), "sent");
    ASSERT_TRUE(sent) << toOne.dump() << stderrOf(1);
    EXPECT_EQ((*sent)["files"], 5);
    EXPECT_EQ((*sent)["to"], hostAlias(2));
    ASSERT_EQ(toOne.process().waitExit(after(5s)), 0);

    auto& toAll = sender(*lab, 1, { "--min-peers", "2", dir / "all" });
    sent = toAll.waitFor(after(20s), "sent");
    ASSERT_TRUE(sent) << toAll.dump() << stderrOf(1);
    EXPECT_EQ((*sent)["to"], "all peers");
    ASSERT_EQ(toAll.process().waitExit(after(5s)), 0);

    // The file events come before the acknowledgements that end the sends.
    for (auto* n : { &two, &three })
        n->waitFor(after(5s), [&](const json&) { return n->seen("file").size() >= (n == &two ? 10u : 5u); });
    auto wantTwo = asReceived(dir / "one", "one");
    wantTwo.merge(asReceived(dir / "all", "all"));
    EXPECT_EQ(treeDigests(rx(2)), wantTwo);
    EXPECT_EQ(treeDigests(rx(3)), asReceived(dir / "all", "all"));
    EXPECT_EQ(two.seen("file").size(), 10u) << two.dump();
    EXPECT_EQ(three.seen("file").size(), 5u) << three.dump();
}

// A file that can no longer be opened when its turn comes (gone after the batch was put
// together) is skipped, named once, and both peers get the others; the run fails.
TEST_F(CliTransfer, AFileGoneBeforeItsTurnIsSkippedForBothPeersAndTheRestArrives)
{
    ZP_NEED_LAB(lab, 3);
    const std::string out = dir / "out";
    for (const auto& [name, size] : { std::pair { "a.bin", 70000 }, { "gone.bin", 1000 }, { "c.bin", 300 } })
        writeRandomFile(out + "/" + name, static_cast<size_t>(size), static_cast<unsigned>(size));
    auto& two = daemon(*lab, 2);
    auto& three = daemon(*lab, 3);
    ASSERT_TRUE(two.waitForPeers(after(10s), { hostAlias(3) })) << two.dump();

    auto& send = sender(*lab, 1, { "--min-peers", "2", out + "/a.bin", out + "/gone.bin", out + "/c.bin" });
    // "listening" comes after the batch was put together, and sending waits for the peers to
    // settle (a second without a new one).
    ASSERT_TRUE(send.waitFor(after(10s), "listening")) << send.dump() << stderrOf(1);
    std::filesystem::remove(out + "/gone.bin");
    auto sent = send.waitFor(after(20s), "sent");
    ASSERT_TRUE(sent) << send.dump() << stderrOf(1);
    EXPECT_EQ(send.process().waitExit(after(5s)), 1) << "anything skipped fails the run";
    EXPECT_EQ((*sent)["to"], "all peers");
    EXPECT_EQ((*sent)["files"], 2);
    EXPECT_EQ((*sent)["of"], 3);
    ASSERT_EQ((*sent)["skipped"].size(), 1u) << sent->dump();
    EXPECT_EQ((*sent)["skipped"][0]["path"], out + "/gone.bin");
    const std::string err = stderrOf(1);
    const auto note = err.find("skipping " + out + "/gone.bin");
    EXPECT_NE(note, std::string::npos) << err;
    EXPECT_EQ(err.find("skipping " + out + "/gone.bin", note + 1), std::string::npos) << "named once: " << err;

    for (auto* n : { &two, &three })
        n->waitFor(after(5s), [&](const json&) { return n->seen("file").size() >= 2u; });
    EXPECT_EQ(treeDigests(rx(2)), treeDigests(out));
    EXPECT_EQ(treeDigests(rx(3)), treeDigests(out));
    EXPECT_EQ(two.seen("file").size(), 2u) << two.dump();
    EXPECT_EQ(three.seen("file").size(), 2u) << three.dump();
}

TEST_F(CliTransfer, PartitionFailsTheTransferLeavesNoPartFileAndHeals)
{
    ZP_NEED_LAB(lab, 2);
    auto& one = daemon(*lab, 1);
    auto& two = daemon(*lab, 2);
    ASSERT_TRUE(one.waitForPeers(after(10s), { hostAlias(2) })) << one.dump();
    ASSERT_TRUE(two.waitForPeers(after(10s), { hostAlias(1) })) << two.dump();

    lab->mustRun(1, shapeRule("16mbit"));
    writeRandomFile(dir / "big/disk.img", 48 << 20, 9);
    auto& send = sender(*lab, 1, { "--to", hostAlias(2), dir / "big/disk.img" });
    ASSERT_TRUE(receiving(two, "disk.img", 1 << 20)) << two.dump() << stderrOf(1);
    ASSERT_FALSE(partFiles(rx(2)).empty()) << "the transfer is not under way";

    for (const auto& rule : dropRules("all"))
        lab->mustRun(2, rule);
    // Both sides notice the silence within the session's limit, and give up.
    auto code = send.process().waitExit(after(30s));
    ASSERT_TRUE(code) << "the sender did not give up";
    EXPECT_EQ(*code, 1);
    EXPECT_NE(stderrOf(1).find("sending failed"), std::string::npos) << stderrOf(1);
    ASSERT_TRUE(two.waitForPeers(after(20s), {})) << two.dump();
    EXPECT_TRUE(partFiles(rx(2)).empty()) << ::testing::PrintToString(partFiles(rx(2)));
    EXPECT_FALSE(std::filesystem::exists(rx(2) + "/disk.img"));

    lab->mustRun(2, removeDropRules());
    lab->mustRun(1, unshapeRule());
    EXPECT_TRUE(one.waitForPeers(after(15s), { hostAlias(2) })) << one.dump();
    EXPECT_TRUE(two.waitForPeers(after(15s), { hostAlias(1) })) << two.dump();

    writeRandomFile(dir / "small/after.bin", 300000, 10);
    auto& again = sender(*lab, 1, { "--to", hostAlias(2), dir / "small/after.bin" });
    ASSERT_TRUE(again.waitFor(after(20s), "sent")) << again.dump() << stderrOf(1);
    EXPECT_EQ(again.process().waitExit(after(5s)), 0);
    ASSERT_TRUE(two.waitFor(after(5s), "file")) << two.dump();
    EXPECT_EQ(treeDigests(rx(2)), treeDigests(dir / "small"));
}

TEST_F(CliTransfer, KilledReceiverFailsTheSenderPromptlyAndItsPartFileGoesAtTheNextStart)
{
    ZP_NEED_LAB(lab, 2);
    auto& two = daemon(*lab, 2);
    lab->mustRun(1, shapeRule("16mbit"));
    writeRandomFile(dir / "big/disk.img", 32 << 20, 11);
    auto& send = sender(*lab, 1, { dir / "big/disk.img" });
    ASSERT_TRUE(receiving(two, "disk.img", 1 << 20)) << two.dump() << stderrOf(1);

    two.process().sendSignal(SIGKILL);
    const auto killed = Clock::now();
    auto code = send.process().waitExit(after(10s));
    ASSERT_TRUE(code) << "the sender is still waiting";
    EXPECT_LT(Clock::now() - killed, 3s);
    EXPECT_EQ(*code, 1);
    EXPECT_NE(stderrOf(1).find("the link to the peer was lost"), std::string::npos) << stderrOf(1);

    // Killed, the receiver could not remove its part file; the next daemon on the folder does.
    ASSERT_TRUE(two.process().waitExit(after(5s)));
    const auto parts = partFiles(rx(2));
    ASSERT_EQ(parts.size(), 1u);
    // A part file changed moments ago may belong to a transfer about to commit: wait out that guard.
    struct stat st { };
    ASSERT_EQ(::stat(parts[0].c_str(), &st), 0);
    for (auto end = after(10s); ::time(nullptr) < st.st_ctim.tv_sec + 3 && Clock::now() < end;)
        std::this_thread::sleep_for(100ms);
    auto& again = daemon(*lab, 2);
    ASSERT_TRUE(again.waitFor(after(10s), "listening")) << again.dump();
    EXPECT_TRUE(partFiles(rx(2)).empty()) << ::testing::PrintToString(partFiles(rx(2)));
    std::ifstream err(dir / "daemon2.err");
    const std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find("removed 1 part file"), std::string::npos) << said;
}

TEST_F(CliTransfer, CtrlCStopsEitherSideWithinASecondAndRemovesPartFiles)
{
    ZP_NEED_LAB(lab, 2);
    lab->mustRun(1, shapeRule("16mbit"));
    writeRandomFile(dir / "big/disk.img", 32 << 20, 12);

    // The receiver interrupted: it stops at once and keeps no part file; the sender fails.
    {
        auto& two = daemon(*lab, 2);
        auto& send = sender(*lab, 1, { dir / "big/disk.img" });
        ASSERT_TRUE(receiving(two, "disk.img", 1 << 20)) << two.dump() << stderrOf(1);
        two.process().sendSignal(SIGINT);
        const auto t0 = Clock::now();
        auto code = two.process().waitExit(after(5s));
        ASSERT_TRUE(code);
        EXPECT_LT(Clock::now() - t0, 1s);
        EXPECT_EQ(*code, 0);
        EXPECT_TRUE(partFiles(rx(2)).empty()) << ::testing::PrintToString(partFiles(rx(2)));
        EXPECT_EQ(send.process().waitExit(after(10s)), 1) << stderrOf(1);
    }
    // The sender interrupted: it stops at once with 130; the receiver drops the part file when
    // the session ends.
    {
        auto& two = daemon(*lab, 2, {}, "daemon-again");
        auto& send = sender(*lab, 1, { dir / "big/disk.img" });
        ASSERT_TRUE(receiving(two, "disk.img", 1 << 20)) << two.dump() << stderrOf(1);
        send.process().sendSignal(SIGINT);
        const auto t0 = Clock::now();
        auto code = send.process().waitExit(after(5s));
        ASSERT_TRUE(code);
        EXPECT_LT(Clock::now() - t0, 1s);
        EXPECT_EQ(*code, 130);
        EXPECT_TRUE(two.waitForPeers(after(5s), {})) << two.dump();
        EXPECT_TRUE(partFiles(rx(2)).empty()) << ::testing::PrintToString(partFiles(rx(2)));
        EXPECT_TRUE(two.seen("file").empty());
    }
}
