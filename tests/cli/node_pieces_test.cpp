// The pieces around the node: choosing the target, storing received clipboard images, and the
// lock that keeps two running nodes from sharing one NodeID.
#include "clip_image_store.h"
#include "discovery_settle.h"
#include "identity_lease.h"
#include "peer_target.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace zelvi::cli;
using zelvipipe::testing::TempDir;

namespace {

// The result of fromHex is used unchecked, so hex must be a valid NodeID.
zelvipipe::PeerInfo peer(const std::string& hex, const std::string& alias)
{
    zelvipipe::PeerInfo p;
    p.ID = *zelvipipe::NodeID::fromHex(hex);
    p.Alias = alias;
    return p;
}

// Reads in binary mode, so that the bytes compare exactly. A file that can't be opened gives an
// empty string.
std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

TEST(PeerTarget, ChoosesByAliasThenByNodeIdPrefix)
{
    const auto pi = peer("aa11000000000000000000000000000a", "pi");
    const auto laptop = peer("ab22000000000000000000000000000b", "laptop");
    const auto twin = peer("cc33000000000000000000000000000c", "pi");
    const auto hexy = peer("dd44000000000000000000000000000d", "ab");

    // A missing wantID means that no target is expected. The ambiguous count then tells the two
    // reasons apart: 0 when nobody matches, otherwise the number of peers that do.
    struct Case {
        std::vector<zelvipipe::PeerInfo> peers;
        std::optional<std::string> to;
        std::optional<std::string> wantID; // "all" for every peer
        size_t ambiguous { 0 };
    };
    // Without a name, one peer is taken as it is and several become "all". With a name, an exact
    // alias is looked for before a NodeID prefix. "AB2" fits ab22... but not aa11..., while "a"
    // fits both and so reports 2. In the "ab" case the name is one peer's alias and also the start
    // of the other's NodeID.
    const Case cases[] = {
        { {}, std::nullopt, std::nullopt },
        { { pi }, std::nullopt, pi.ID.Hex() },
        { { pi, laptop }, std::nullopt, "all" },
        { { pi, laptop }, "laptop", laptop.ID.Hex() },
        { { pi, laptop }, "AB2", laptop.ID.Hex() },   // prefixes ignore case
        { { pi, laptop }, "a", std::nullopt, 2 },      // ambiguous prefix
        { { pi, twin }, "pi", std::nullopt, 2 },       // two peers with one alias
        { { pi, twin }, "cc", twin.ID.Hex() },          // the prefix tells them apart
        { { laptop, hexy }, "ab", hexy.ID.Hex() },      // an exact alias wins over a prefix
        { { pi, laptop }, "phone", std::nullopt },      // not there (yet)
        { { pi }, "aa11000000000000000000000000000a", pi.ID.Hex() },
        { { pi }, "aa11000000000000000000000000000a0", std::nullopt }, // longer than a NodeID
    };
    for (const auto& c : cases) {
        auto choice = chooseTarget(c.peers, c.to);
        const std::string label = c.to.value_or("(no --to)") + " among " + std::to_string(c.peers.size());
        EXPECT_EQ(choice.ambiguous.size(), c.ambiguous) << label;
        if (!c.wantID) {
            EXPECT_FALSE(choice.target) << label;
            // There is no target to look into for this case.
            continue;
        }
        ASSERT_TRUE(choice.target) << label;
        // idText is the full NodeID even when the user typed a prefix, or "all".
        EXPECT_EQ(choice.target->idText, *c.wantID) << label;
        if (*c.wantID == "all") {
            EXPECT_EQ(choice.target->ids.size(), c.peers.size()) << label;
            EXPECT_EQ(choice.target->label, "all peers");
        } else {
            ASSERT_EQ(choice.target->ids.size(), 1u) << label;
            EXPECT_EQ(choice.target->ids[0].Hex(), *c.wantID) << label;
        }
    }
}

TEST(PeerTarget, ConnectEndpointsNarrowTheCandidates)
{
    // The alias is set to the IP just to fill the field; the checks below compare IDs and counts.
    auto at = [](const std::string& hex, const std::string& ip, int port) {
        auto p = peer(hex, ip);
        p.IP = ip;
        p.ListenPort = port;
        return p;
    };
    const auto dialled = at("aa000000000000000000000000000001", "10.0.0.2", 53319);
    const auto dialledIn = at("bb000000000000000000000000000002", "10.0.0.3", 53319);
    const auto otherPort = at("cc000000000000000000000000000003", "10.0.0.2", 40000);
    const std::vector<zelvipipe::PeerInfo> peers { dialled, dialledIn, otherPort };
    // No endpoints means no filter, so the three peers stay.
    EXPECT_EQ(candidatesAt(peers, {}).size(), 3u);
    // Two peers share this IP, so the port has to match as well.
    auto only = candidatesAt(peers, { Endpoint { "10.0.0.2", 53319 } });
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].ID, dialled.ID);
    // Several endpoints add up: a peer stays if it matches one of them.
    EXPECT_EQ(candidatesAt(peers, { Endpoint { "10.0.0.2", 40000 }, Endpoint { "10.0.0.3", 53319 } }).size(), 2u);
    // An endpoint that nobody matches leaves no candidates; it doesn't fall back to the full list.
    EXPECT_TRUE(candidatesAt(peers, { Endpoint { "10.197.0.99", 53319 } }).empty());
}

TEST(DiscoverySettle, SettlesAQuietPeriodAfterTheLastNewCandidate)
{
    using namespace std::chrono_literals;
    // Times are passed in as made-up points, so the test neither sleeps nor depends on the
    // machine's speed.
    const auto t0 = DiscoverySettle::Clock::time_point {} + 100s;
    const auto a = *zelvipipe::NodeID::fromHex("aa000000000000000000000000000001");
    const auto b = *zelvipipe::NodeID::fromHex("bb000000000000000000000000000002");
    DiscoverySettle s(t0);
    s.observe({}, t0);
    // With no candidates yet, the quiet period runs from the time given to the constructor.
    EXPECT_EQ(s.settledAt(), t0 + kSettleQuiet);
    s.observe({ a }, t0 + 200ms);
    // The first peer came at 200 ms and the quiet period is 1 s, so 1200 ms is the earliest end.
    EXPECT_FALSE(s.settled(t0 + 1100ms));
    s.observe({ a, b }, t0 + 700ms); // a second peer restarts the quiet period
    EXPECT_EQ(s.settledAt(), t0 + 1700ms);
    s.observe({ b }, t0 + 900ms); // one leaving is no news
    s.observe({ a, b }, t0 + 1000ms); // nor one coming back
    // Had the return at 1000 ms counted as new, the end would have moved to 2000 ms. It stays at
    // 700 + 1000 = 1700 ms, and that instant itself already counts as settled.
    EXPECT_FALSE(s.settled(t0 + 1699ms));
    EXPECT_TRUE(s.settled(t0 + 1700ms));
}

TEST(ClipImageStore, PngInTheReceiveFolderNeverOverwriting)
{
    TempDir rx;
    std::tm t {};
    // tm_year counts from 1900 and tm_mon from 0, so month 5 is June.
    t.tm_year = 124;
    t.tm_mon = 5;
    t.tm_mday = 1;
    t.tm_hour = 9;
    t.tm_min = 30;
    t.tm_sec = 15;
    // Lets mktime work out whether daylight saving applies. The fields are local time, so the
    // expected name holds in whatever time zone the test runs.
    t.tm_isdst = -1;
    const std::time_t when = std::mktime(&t);
    EXPECT_EQ(clipboardImageName(when), "clipboard-093015.png");

    // The two images differ in their last byte, so a swap or an overwrite shows in the contents.
    const zelvipipe::Bytes first { 0x89, 'P', 'N', 'G', 1 }, second { 0x89, 'P', 'N', 'G', 2 };
    // The "sub" folder doesn't exist yet; storing the first image has to make it.
    auto a = storeClipboardImage(rx.path() + "/sub", first, when);
    // The same second gives the same name, so the second image gets " (1)" before its extension.
    auto b = storeClipboardImage(rx.path() + "/sub", second, when);
    ASSERT_TRUE(a) << a.error().message();
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_EQ(*a, rx / "sub/clipboard-093015.png");
    EXPECT_EQ(*b, rx / "sub/clipboard-093015 (1).png");
    EXPECT_EQ(slurp(*a), std::string(first.begin(), first.end()));
    EXPECT_EQ(slurp(*b), std::string(second.begin(), second.end()));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(rx / "sub"))
        ++entries;
    EXPECT_EQ(entries, 2u) << "no part file is left behind";

    // A folder that cannot be made is an error, not a lost image reported as stored.
    std::ofstream(rx / "file") << "x";
    // A regular file already has this path, so no folder can be made there.
    EXPECT_FALSE(storeClipboardImage(rx / "file", first, when));
}

TEST(IdentityLease, OneRunningNodePerNodeId)
{
    TempDir keys;
    const std::string dir = keys / "cli-identity";
    // The second argument says whether a temporary identity will do if the key is held; the third
    // receives a note about it. This lease stays alive while the next two are tried.
    auto held = IdentityLease::acquire(dir, false, nullptr);
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_FALSE((*held)->temporary());
    // A copy, because the lease it comes from is released before the last comparison.
    const auto id = (*held)->identity()->ID;

    // A daemon does not start on a held key; a one-shot command gets a temporary one instead.
    auto daemon = IdentityLease::acquire(dir, false, nullptr);
    // Both attempts come from one process, so the lock has to refuse a second holder inside a
    // process too. POSIX fcntl record locks would not, as they belong to the process as a whole.
    ASSERT_FALSE(daemon);
    EXPECT_NE(daemon.error().message().find("another zelvi-cli"), std::string::npos);
    std::string note;
    std::string tmpDir;
    {
        auto oneShot = IdentityLease::acquire(dir, true, &note);
        ASSERT_TRUE(oneShot) << oneShot.error().message();
        EXPECT_TRUE((*oneShot)->temporary());
        EXPECT_NE((*oneShot)->identity()->ID, id);
        EXPECT_NE(note.find("temporary identity"), std::string::npos);
        // Copied out, because the lease is gone at the end of this block, and the folder is
        // expected to go with it.
        tmpDir = (*oneShot)->dir();
        EXPECT_TRUE(std::filesystem::exists(tmpDir));
    }
    EXPECT_FALSE(std::filesystem::exists(tmpDir)) << "the temporary identity is removed at exit";

    // Released, the key is the same NodeID again.
    held->reset();
    auto again = IdentityLease::acquire(dir, false, nullptr);
    ASSERT_TRUE(again) << again.error().message();
    // The same NodeID again shows that the key was read back from the folder, not made anew.
    EXPECT_EQ((*again)->identity()->ID, id);
}
