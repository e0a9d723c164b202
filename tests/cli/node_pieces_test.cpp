// The pieces around the node: choosing the target, storing received clipboard images, and the
// lock that keeps two running nodes from sharing one NodeID.
#include "clip_image_store.h"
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

zelvipipe::PeerInfo peer(const std::string& hex, const std::string& alias)
{
    zelvipipe::PeerInfo p;
    p.ID = *zelvipipe::NodeID::fromHex(hex);
    p.Alias = alias;
    return p;
}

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

    struct Case {
        std::vector<zelvipipe::PeerInfo> peers;
        std::optional<std::string> to;
        std::optional<std::string> wantID; // "all" for every peer
        size_t ambiguous { 0 };
    };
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
            continue;
        }
        ASSERT_TRUE(choice.target) << label;
        EXPECT_EQ(choice.target->idText, *c.wantID) << label;
        if (*c.wantID == "all") {
            EXPECT_TRUE(choice.target->id.IsZero());
            EXPECT_EQ(choice.target->label, "all peers");
        } else {
            EXPECT_EQ(choice.target->id.Hex(), *c.wantID) << label;
        }
    }
}

TEST(ClipImageStore, PngInTheReceiveFolderNeverOverwriting)
{
    TempDir rx;
    std::tm t {};
    t.tm_year = 124;
    t.tm_mon = 5;
    t.tm_mday = 1;
    t.tm_hour = 9;
    t.tm_min = 30;
    t.tm_sec = 15;
    t.tm_isdst = -1;
    const std::time_t when = std::mktime(&t);
    EXPECT_EQ(clipboardImageName(when), "clipboard-093015.png");

    const zelvipipe::Bytes first { 0x89, 'P', 'N', 'G', 1 }, second { 0x89, 'P', 'N', 'G', 2 };
    auto a = storeClipboardImage(rx.path() + "/sub", first, when);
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
    EXPECT_FALSE(storeClipboardImage(rx / "file", first, when));
}

TEST(IdentityLease, OneRunningNodePerNodeId)
{
    TempDir keys;
    const std::string dir = keys / "cli-identity";
    auto held = IdentityLease::acquire(dir, false, nullptr);
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_FALSE((*held)->temporary());
    const auto id = (*held)->identity()->ID;

    // A daemon does not start on a held key; a one-shot command gets a temporary one instead.
    auto daemon = IdentityLease::acquire(dir, false, nullptr);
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
        tmpDir = (*oneShot)->dir();
        EXPECT_TRUE(std::filesystem::exists(tmpDir));
    }
    EXPECT_FALSE(std::filesystem::exists(tmpDir)) << "the temporary identity is removed at exit";

    // Released, the key is the same NodeID again.
    held->reset();
    auto again = IdentityLease::acquire(dir, false, nullptr);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ((*again)->identity()->ID, id);
}
