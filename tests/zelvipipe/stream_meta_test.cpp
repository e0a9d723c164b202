// The stream metadata on the wire: what the encoder writes (a file without an execute bit exactly
// as before "mode" existed) and how leniently the parser reads "mode", which older peers never
// send and a hostile one may fill with anything.
#include "zelvipipe/stream_types.h"

#include <gtest/gtest.h>

#include <string>

using namespace zelvipipe;

namespace {

std::string text(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

Result<StreamMeta> parse(const std::string& json)
{
    return parseStreamMeta(ByteView(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

} // namespace

TEST(StreamMeta, ModeIsWrittenLastAndOnlyForAnExecutableFile)
{
    const std::string before = R"({"kind":1,"name":"bin/run","size":5,"modUnix":1700000000,"mime":"text/x-sh")";
    struct Case {
        std::uint32_t mode;
        std::string tail; // after the fields every metadata had
    };
    const Case cases[] = {
        { 0, "}" },
        { 0644, "}" },
        { 0600, "}" },
        { 0755, R"(,"mode":493})" },
        { 0700, R"(,"mode":448})" },
        { 0100, R"(,"mode":64})" },
        { 04755, R"(,"mode":493})" }, // setuid never leaves the sender
        { 0777, R"(,"mode":511})" },
    };
    for (const auto& c : cases) {
        const StreamMeta m { StreamKindFile, "bin/run", 5, 1700000000, "text/x-sh", c.mode };
        const Bytes wire = encodeStreamMeta(m);
        EXPECT_EQ(text(wire), before + c.tail) << std::oct << c.mode;
        auto back = parseStreamMeta(wire);
        ASSERT_TRUE(back) << std::oct << c.mode;
        EXPECT_EQ(back->Mode, (c.mode & 0111) != 0 ? (c.mode & 0777) : 0u) << std::oct << c.mode;
        EXPECT_EQ(back->Name, "bin/run");
        EXPECT_EQ(back->ModUnix, 1700000000);
        EXPECT_EQ(back->MIME, "text/x-sh");
    }
}

TEST(StreamMeta, ModeThatIsNotAWholeNumberUpTo0777IsIgnoredNeverRefused)
{
    struct Case {
        std::string mode; // the JSON value
        std::uint32_t read;
    };
    const Case cases[] = {
        { "493", 0755 },
        { "420", 0644 },
        { "0", 0 },
        { "511", 0777 },
        { "512", 0 },
        { "2541", 0 }, // 04755
        { "-1", 0 },
        { "-493", 0 },
        { "18446744073709551615", 0 },
        { "493.5", 0 },
        // Written as a fraction, as no integer field of the link may be.
        { "493.0", 0 },
        { "4.93e2", 0 },
        { "\"0755\"", 0 },
        { "true", 0 },
        { "null", 0 },
        { "[493]", 0 },
        { "{\"bits\":493}", 0 },
    };
    for (const auto& c : cases) {
        auto m = parse(R"({"kind":1,"name":"run","size":3,"mode":)" + c.mode + "}");
        ASSERT_TRUE(m) << c.mode << ": " << m.error().message();
        EXPECT_EQ(m->Mode, c.read) << c.mode;
        EXPECT_EQ(m->Name, "run") << c.mode;
        EXPECT_EQ(m->Size, 3) << c.mode;
    }
    // Without "mode", as every older peer sends it.
    auto old = parse(R"({"kind":1,"name":"run","size":3})");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->Mode, 0u);
    // The other fields keep their strict rules.
    EXPECT_FALSE(parse(R"({"kind":1,"name":"run","size":"3","mode":493})"));
}
