/*
 * Checks the frame format byte by byte and in both directions, using in-memory ends in place of a
 * connection. A frame is a 14-byte header, with magic, version, type, flags, stream and payload
 * length in big-endian order, followed by the payload. RecordingWriter keeps the boundaries
 * between writes and BytesReader hands its data out in pieces, so the tests see how the bytes
 * travel as well as what they are. Refusals are checked for their side effects too: nothing
 * written, nothing appended, no payload byte consumed.
 */
#include "zelvipipe/wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace zelvipipe;

namespace {

// A writer that records each write call separately.
struct RecordingWriter : ByteWriter {
    std::vector<Bytes> calls;
    Status write(ByteView data) override
    {
        // The view belongs to the caller, so the bytes are copied to outlive the call.
        calls.emplace_back(data.begin(), data.end());
        return {};
    }
    Bytes all() const
    {
        Bytes out;
        for (auto& c : calls)
            out.insert(out.end(), c.begin(), c.end());
        return out;
    }
};

// A reader over fixed bytes that hands out at most `chunk` bytes per read and counts what it gave.
struct BytesReader : ByteReader {
    Bytes data;
    // Tests read this afterwards to see exactly how many bytes readFrame consumed.
    size_t pos { 0 };
    // Smaller than a header, so even 14 bytes need at least three reads, for instance 5, 5 and 4.
    // A readFrame that trusted a single read to fill its buffer would fail.
    size_t chunk { 5 };
    explicit BytesReader(Bytes d)
        : data(std::move(d))
    {
    }
    // The end is reported as an error, not as a count of zero, and only once all data has been
    // handed out. A read that runs into the end first returns the bytes that are left.
    Result<size_t> read(std::span<std::uint8_t> buf) override
    {
        if (pos == data.size())
            return fail(errEndOfStream());
        size_t n = std::min({ buf.size(), chunk, data.size() - pos });
        std::copy_n(data.begin() + static_cast<long>(pos), n, buf.begin());
        pos += n;
        return n;
    }
};

// Takes magic, version and length as they come, so that a test can build headers writeFrame would
// not produce. Flags and stream stay zero, and the length at offset 10 need not match any payload.
Bytes header(std::uint8_t m0, std::uint8_t m1, std::uint8_t version, std::uint32_t length)
{
    Bytes h(14, 0);
    h[0] = m0;
    h[1] = m1;
    h[2] = version;
    h[3] = FrameStreamData;
    putU32(h.data() + 10, length);
    return h;
}

} // namespace

TEST(Wire, DataFrameHasTheDocumentedBytes)
{
    RecordingWriter w;
    const Bytes payload { 0x61, 0x62, 0x63 };
    ASSERT_TRUE(writeFrame(w, FrameStreamData, 0, 5, payload));
    const Bytes expected { 0x5A, 0x50, 0x01, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x03, 0x61,
        0x62, 0x63 };
    EXPECT_EQ(w.all(), expected);
    // RecordingWriter keeps one entry per call, which is what makes the split visible.
    ASSERT_EQ(w.calls.size(), 2u) << "header and payload travel as two writes";
    EXPECT_EQ(w.calls[0].size(), 14u);
}

TEST(Wire, RoundTripKeepsEveryField)
{
    struct Case {
        FrameType type;
        std::uint16_t flags;
        std::uint32_t stream;
        size_t size;
    };
    // Covers the edges: an empty payload, which must cause no second write, the largest stream
    // number, and a payload of exactly the limit, which is still allowed.
    for (const Case& c : { Case { FrameHello, 0, 0, 0 }, Case { FramePing, 0xBEEF, 0, 8 },
             Case { FrameStreamData, 7, 0xFFFFFFFF, kMaxFramePayload } }) {
        Bytes payload(c.size);
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<std::uint8_t>(i * 7);
        RecordingWriter w;
        ASSERT_TRUE(writeFrame(w, c.type, c.flags, c.stream, payload));
        EXPECT_EQ(w.calls.size(), c.size == 0 ? 1u : 2u);
        BytesReader r(w.all());
        // The largest payload, 262144 bytes, still takes 64 reads at this size, against more than
        // 52000 at the default.
        r.chunk = 4096;
        auto f = readFrame(r);
        ASSERT_TRUE(f) << f.error().message();
        EXPECT_EQ(f->Type, c.type);
        EXPECT_EQ(f->Flags, c.flags);
        EXPECT_EQ(f->StreamID, c.stream);
        EXPECT_EQ(f->Payload, payload);
        EXPECT_EQ(r.pos, r.data.size());
    }
}

// One byte over the limit. The check has to come before the header is written, or the stream would
// be left with a header whose payload never follows.
TEST(Wire, OversizedPayloadIsRefusedBeforeWriting)
{
    RecordingWriter w;
    Bytes payload(kMaxFramePayload + 1);
    auto st = writeFrame(w, FrameStreamData, 0, 1, payload);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "zelvipipe: frame payload 262145 exceeds limit 262144");
    EXPECT_TRUE(w.calls.empty());
}

// A header appended to a buffer that already holds frames: the documented bytes, after what was
// there, readable with the payload that follows; an oversized payload leaves the buffer as it was.
TEST(Wire, AppendedHeaderFollowsTheBufferAndReadsBack)
{
    // Two filler bytes stand for earlier content; they must survive, and the reader below skips
    // them.
    Bytes out { 0xEE, 0xEE };
    const Bytes payload { 0x61, 0x62, 0x63 };
    ASSERT_TRUE(appendFrameHeader(out, FrameStreamData, 0, 5, payload.size()));
    const Bytes expected { 0xEE, 0xEE, 0x5A, 0x50, 0x01, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
        0x03 };
    EXPECT_EQ(out, expected);

    out.insert(out.end(), payload.begin(), payload.end());
    // A header with length zero is a whole frame by itself, so it can directly follow the first
    // frame's payload.
    ASSERT_TRUE(appendFrameHeader(out, FramePing, 0xBEEF, 0xFFFFFFFF, 0));
    BytesReader r(Bytes(out.begin() + 2, out.end()));
    auto first = readFrame(r);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->Type, FrameStreamData);
    EXPECT_EQ(first->StreamID, 5u);
    EXPECT_EQ(first->Payload, payload);
    auto second = readFrame(r);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->Type, FramePing);
    EXPECT_EQ(second->Flags, 0xBEEF);
    EXPECT_EQ(second->StreamID, 0xFFFFFFFFu);
    EXPECT_TRUE(second->Payload.empty());
    EXPECT_EQ(r.pos, r.data.size());

    const Bytes before = out;
    auto st = appendFrameHeader(out, FrameStreamData, 0, 1, kMaxFramePayload + 1);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "zelvipipe: frame payload 262145 exceeds limit 262144");
    EXPECT_EQ(out, before);
}

// The second case has both a wrong magic and a wrong version, and the magic must be the one
// reported. The length 262145 is one over the limit, and 0xFFFFFFFF must appear as 4294967295,
// which shows it is treated as unsigned.
TEST(Wire, BadHeadersAreRefusedWithoutReadingThePayload)
{
    struct Case {
        Bytes head;
        const char* message;
    };
    const Case cases[] = {
        { header('Z', 'Q', 1, 3), "zelvipipe: invalid frame magic" },
        { header('X', 'P', 9, 3), "zelvipipe: invalid frame magic" },
        { header('Z', 'P', 2, 3), "zelvipipe: unsupported protocol version 2" },
        { header('Z', 'P', 1, 262145), "zelvipipe: oversized frame 262145" },
        { header('Z', 'P', 1, 0xFFFFFFFF), "zelvipipe: oversized frame 4294967295" },
    };
    for (const Case& c : cases) {
        Bytes stream = c.head;
        // These three bytes are there to be left alone: reading beyond the header would move pos
        // past 14.
        stream.insert(stream.end(), { 1, 2, 3 });
        BytesReader r(stream);
        auto f = readFrame(r);
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().message(), c.message);
        EXPECT_EQ(r.pos, 14u) << c.message << ": no payload byte may be consumed";
    }
}

// Running out exactly between frames is an ordinary end of stream, which a caller can take as a
// finished peer. Running out within a frame is the unexpected kind, whether 7 of 14 header bytes
// arrived or 3 of 10 promised payload bytes.
TEST(Wire, EndOfStreamBeforeAndInsideTheHeader)
{
    BytesReader empty(Bytes {});
    auto f = readFrame(empty);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind(), ErrorKind::EndOfStream);

    Bytes seven = header('Z', 'P', 1, 0);
    seven.resize(7);
    BytesReader partial(seven);
    f = readFrame(partial);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind(), ErrorKind::UnexpectedEndOfStream);

    Bytes shortPayload = header('Z', 'P', 1, 10);
    shortPayload.insert(shortPayload.end(), { 1, 2, 3 });
    BytesReader cut(shortPayload);
    f = readFrame(cut);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind(), ErrorKind::UnexpectedEndOfStream);
}
