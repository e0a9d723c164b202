/*
 * Checks the beacon datagram from both ends. The encoder is compared with bytes assembled
 * independently by expectedBeacon(), so an error made alike in encoding and parsing cannot hide in
 * a round trip. The parser is then fed damaged copies of a good beacon, and the alias, which is
 * read by a separate call, gets its own cases for truncated and oversized input.
 */
#include "zelvipipe/beacon.h"

#include <gtest/gtest.h>

#include <string>

using namespace zelvipipe;

namespace {

// Sixteen different bytes, a0 to af, so that a shifted or reordered ID shows up in a comparison.
NodeID sampleID()
{
    NodeID id;
    for (int i = 0; i < 16; ++i)
        id.bytes[i] = static_cast<std::uint8_t>(0xa0 + i);
    return id;
}

// The documented layout, written out by hand.
Bytes expectedBeacon(std::uint16_t port, const NodeID& id, std::string_view alias)
{
    // 4 bytes of magic and version, 2 of port, 16 of ID and 1 of alias length make 23; the alias
    // follows.
    Bytes b(23 + alias.size());
    b[0] = 'Z';
    b[1] = 'P';
    b[2] = '0';
    b[3] = '1';
    // The port goes high byte first: 40000 is 0x9C40, sent as 9C 40.
    b[4] = static_cast<std::uint8_t>(port >> 8);
    b[5] = static_cast<std::uint8_t>(port & 0xff);
    for (size_t i = 0; i < 16; ++i)
        b[6 + i] = id.bytes[i];
    b[22] = static_cast<std::uint8_t>(alias.size());
    for (size_t i = 0; i < alias.size(); ++i)
        b[23 + i] = static_cast<std::uint8_t>(alias[i]);
    return b;
}

} // namespace

TEST(EncodeBeacon, DocumentedLayout)
{
    struct Case {
        const char* what;
        std::string alias;
        long long port;
        std::string sentAlias;
        std::uint16_t sentPort;
    };
    const std::string a100(100, 'a');
    const std::string cutInsideChar = std::string(63, 'x') + "\xc3\xa9"; // 63 bytes and an é
    // Ports outside 1 to 65535 become 53319. The parameter is wider than 16 bits so that 70000 can
    // be told apart; cut to 16 bits it would pass as 4464.
    const Case cases[] = {
        { "plain", "Desk", 40000, "Desk", 40000 },
        { "trimmed", " \t Desk PC\n", 53319, "Desk PC", 53319 },
        { "cut to 64 bytes", a100, 1, std::string(64, 'a'), 1 },
        { "cut may split a character", cutInsideChar, 65535, std::string(63, 'x') + "\xc3", 65535 },
        { "white space only", " \t\u3000\u00a0 ", 8080, "", 8080 },
        { "empty", "", 8080, "", 8080 },
        { "port 0", "A", 0, "A", 53319 },
        { "negative port", "A", -4, "A", 53319 },
        { "port beyond 16 bits", "A", 70000, "A", 53319 },
    };
    for (const auto& c : cases) {
        Bytes b = encodeBeacon(sampleID(), c.alias, c.port);
        EXPECT_EQ(b, expectedBeacon(c.sentPort, sampleID(), c.sentAlias)) << c.what;
        EXPECT_LE(b.size(), kMaxBeaconSize) << c.what;
    }
}

TEST(ParseBeacon, AcceptsOnlyTheMagicOfThisVersionAndEnoughBytes)
{
    // An empty alias gives the shortest beacon accepted, 23 bytes; one byte less is refused below.
    const Bytes good = expectedBeacon(4242, sampleID(), "");
    ASSERT_EQ(good.size(), 23u);
    auto parsed = parseBeacon(good);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->port, 4242);
    EXPECT_EQ(parsed->id, sampleID());

    struct Case {
        const char* what;
        Bytes datagram;
        bool accepted;
    };
    Bytes shortOne(good.begin(), good.end() - 1);
    Bytes wrongMagic = good;
    wrongMagic[1] = 'Q';
    Bytes wrongVersion = good;
    wrongVersion[3] = '2';
    Bytes lengthLies = good;
    lengthLies[22] = 50; // claims 50 alias bytes that are not there
    Bytes longTail = expectedBeacon(1, sampleID(), "x");
    longTail.resize(512, 0xee);
    const Case cases[] = {
        { "22 bytes", shortOne, false },
        { "empty", Bytes {}, false },
        { "wrong magic", wrongMagic, false },
        { "wrong version", wrongVersion, false },
        { "length byte disagrees", lengthLies, true },
        { "trailing bytes", longTail, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseBeacon(c.datagram).has_value(), c.accepted) << c.what;
}

TEST(ParseBeacon, RoundTripsTheFieldsItReads)
{
    NodeID id = sampleID();
    for (long long port : { 0LL, 1LL, 53319LL, 65535LL }) {
        auto f = parseBeacon(encodeBeacon(id, "Phone", port));
        ASSERT_TRUE(f);
        // Port 0 does not survive the trip, since the encoder has already replaced it.
        EXPECT_EQ(f->port, port == 0 ? 53319 : port);
        EXPECT_EQ(f->id, id);
    }
}

TEST(BeaconAlias, ReadsWhatTheLengthByteNamesAndTheDatagramHolds)
{
    const NodeID id = sampleID();
    EXPECT_EQ(beaconAlias(encodeBeacon(id, "  kitchen pi ", 53319)), "kitchen pi");
    EXPECT_EQ(beaconAlias(encodeBeacon(id, "", 53319)), "");

    Bytes cut = encodeBeacon(id, "laptop", 53319);
    cut.resize(cut.size() - 2); // the length byte says 6, 4 bytes are left
    EXPECT_EQ(beaconAlias(cut), "lapt");

    Bytes overlong = encodeBeacon(id, "", 53319);
    // The length byte claims 200 and 100 bytes are there, yet 64 come back: the alias limit holds
    // on reading too.
    overlong[22] = 200;
    overlong.insert(overlong.end(), 100, 'x');
    EXPECT_EQ(beaconAlias(overlong), std::string(64, 'x'));

    Bytes foreign = encodeBeacon(id, "laptop", 53319);
    // A foreign version gives the same empty string as a beacon without an alias, so the result
    // alone cannot tell them apart.
    foreign[3] = '2';
    EXPECT_EQ(beaconAlias(foreign), "");
}
