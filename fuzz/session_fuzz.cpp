// Drives a live PeerSession: each input is played, frame by frame, by a hostile peer at the far
// end of a real TLS link (a fresh handshake per input over a socket pair). The session stores
// files in a scratch folder through a writer pool and sends a file of its own meanwhile, so
// that forged acknowledgements meet a real sender. Per input, after the peer's last frame the
// harness waits (at most two seconds) for the pong to a marker ping, which the session answers
// only once it has handled everything before it, then closes the session. Checked: no crash or
// sanitizer report, no part file left behind once the session has closed, and no thread left.
// The receive folder is emptied before each input.
//
// Input: a sequence of operations. Each starts with one byte; the low three bits choose:
//   0 raw frame      type, stream id, 2-byte length, payload
//   1 open a file    stream id, 2-byte signed size, name length, name
//   2 open an image  stream id, 2-byte signed size
//   3 data           stream id, 2-byte length, payload
//   4 close          stream id, digest length (0, 31 or 32), digest
//   5 abort          stream id
//   6 ping or pong   8 bytes
//   7 ack or text    stream id, length, payload
#include "zelvipipe/byte_source.h"
#include "zelvipipe/filestore.h"
#include "zelvipipe/identity.h"
#include "zelvipipe/link_setup.h"
#include "zelvipipe/session.h"
#include "zelvipipe/stream_types.h"
#include "zelvipipe/writer_pool.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <stdlib.h>
#include <sys/socket.h>
#include <thread>

using namespace zelvipipe;
using namespace std::chrono;

namespace {

struct World {
    IdentityPtr self;
    IdentityPtr peer;
    std::string folder;
    std::shared_ptr<WriterPool> writers = std::make_shared<WriterPool>(2);

    World()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zp-session-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        scratch = tmpl;
        folder = scratch + "/inbox";
        auto a = LoadIdentity(scratch + "/self");
        auto b = LoadIdentity(scratch + "/peer");
        if (!a || !b)
            std::abort();
        self = *a;
        peer = *b;
    }
    ~World()
    {
        writers->shutdown();
        std::error_code ec;
        std::filesystem::remove_all(scratch, ec);
    }
    std::string scratch;
};

World& world()
{
    static World w;
    return w;
}

class Input {
public:
    Input(const std::uint8_t* d, size_t n)
        : d_(d)
        , n_(n)
    {
    }
    bool more() const { return pos_ < n_; }
    std::uint8_t byte() { return pos_ < n_ ? d_[pos_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }
    Bytes bytes(size_t want)
    {
        const size_t k = std::min(want, n_ - pos_);
        Bytes out(d_ + pos_, d_ + pos_ + k);
        pos_ += k;
        return out;
    }

private:
    const std::uint8_t* d_;
    size_t n_;
    size_t pos_ { 0 };
};

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// The frames of the hostile peer.
std::vector<Frame> framesOf(Input& in)
{
    std::vector<Frame> out;
    while (in.more() && out.size() < 256) {
        const std::uint8_t op = in.byte();
        const std::uint32_t sid = in.byte() % 8; // few ids, so that streams collide
        switch (op & 7) {
        case 0: {
            const auto type = static_cast<FrameType>(in.byte());
            out.push_back(Frame { type, 0, sid, in.bytes(in.u16() % 4096) });
            break;
        }
        case 1:
        case 2: {
            nlohmann::ordered_json j;
            j["kind"] = (op & 7) == 1 ? (op & 8 ? StreamKindClipFile : StreamKindFile) : StreamKindClipImage;
            const auto size = static_cast<std::int16_t>(in.u16());
            if ((op & 7) == 1) {
                Bytes name = in.bytes(in.byte() % 40);
                j["name"] = std::string(name.begin(), name.end());
            } else {
                j["name"] = "clipboard.png";
            }
            j["size"] = size;
            std::string meta;
            try {
                meta = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            } catch (...) {
                meta = "{}";
            }
            out.push_back(Frame { FrameStreamOpen, 0, sid, text(meta) });
            break;
        }
        case 3:
            out.push_back(Frame { FrameStreamData, 0, sid, in.bytes(in.u16() % 4096) });
            break;
        case 4: {
            static constexpr size_t kLengths[] = { 0, 31, 32 };
            out.push_back(Frame { FrameStreamClose, 0, sid, in.bytes(kLengths[in.byte() % 3]) });
            break;
        }
        case 5:
            out.push_back(Frame { FrameStreamAbort, 0, sid, {} });
            break;
        case 6:
            out.push_back(Frame { op & 8 ? FramePong : FramePing, 0, 0, in.bytes(8) });
            break;
        case 7:
            out.push_back(Frame { op & 8 ? FrameStreamAck : FrameClipText, 0, sid, in.bytes(in.byte()) });
            break;
        }
    }
    return out;
}

// A part file is "<destination>.part.<8 hex digits>"; a sender's own names may contain ".part."
// too, and folders of that name may stay, so only regular files with that ending count.
bool partFileLeft(const std::string& folder)
{
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto at = name.rfind(".part.");
        if (at != std::string::npos && at + 14 == name.size() && it->is_regular_file(ec)
            && name.find_first_not_of("0123456789abcdef", at + 6) == std::string::npos)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    World& w = world();
    std::error_code ec;
    std::filesystem::remove_all(w.folder, ec); // each input starts with an empty receive folder
    Input in(data, size);
    const bool accept = (in.byte() & 1) == 0;
    const auto frames = framesOf(in);

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    auto mine = TlsConn::create(UniqueFd(fds[0]), w.self->ClientTLSConfig());
    auto theirs = TlsConn::create(UniqueFd(fds[1]), w.peer->ServerTLSConfig());
    if (!mine || !theirs)
        std::abort();
    Result<LinkSetupResult> ours = fail("-"), far = fail("-");
    {
        std::jthread other([&] {
            far = setUpLink(std::move(*theirs), w.peer->ID, [] { return HelloPayload { "evil", "", "", 1 }; }, {});
        });
        ours = setUpLink(std::move(*mine), w.self->ID, [] { return HelloPayload { "me", "", "", 2 }; }, {});
    }
    if (!ours || !far)
        std::abort(); // two well-behaved set-ups over a socket pair always succeed

    sessionCallbacks cb;
    cb.receiveDir = [&] { return w.folder; };
    cb.autoAccept = [accept] { return accept; };
    cb.onClipText = [](const PeerInfo&, const std::string&) {};
    cb.onClipImg = [](const PeerInfo&, Bytes) {};
    cb.onProgress = [](const TransferProgress&) {};
    cb.onFileDone = [](const PeerInfo&, const ReceivedFile& f) {
        std::error_code ec;
        std::filesystem::remove(f.Path, ec);
    };
    ThreadGroup threads;
    auto session = newPeerSession(ours->peer, ours->hello, "127.0.0.1", std::move(ours->conn), true, std::move(cb),
        sessionEnv { nullptr, w.writers, {} });
    session->start(threads);
    TlsConn& peer = *far->conn;

    // The session sends a file of its own, which the peer's forged acknowledgements may meet.
    threads.spawn([session] {
        auto content = std::make_shared<const Bytes>(Bytes(5000, 0x5a));
        BytesSource src(content);
        (void)session->SendStream(
            CancelToken().withTimeout(seconds(3)), src, nullptr, { StreamKindFile, "out.bin", 5000 });
    });
    // The peer reads everything the session sends until the pong to its marker ping.
    Bytes marker(8);
    putU64(marker.data(), 0x5a5a'0000'0000'0001ULL ^ size);
    const auto deadline = steady_clock::now() + seconds(2);
    std::jthread reader([&] {
        peer.setReadDeadline(deadline);
        while (auto f = readFrame(peer))
            if (f->Type == FramePong && f->Payload == marker)
                return;
    });
    peer.setWriteDeadline(deadline);
    for (const auto& f : frames)
        if (!writeFrame(peer, f.Type, f.Flags, f.StreamID, f.Payload))
            break;
    (void)writeFrame(peer, FramePing, 0, 0, marker);
    reader.join();

    session->Close();
    peer.close();
    threads.joinAll();
    if (partFileLeft(w.folder))
        std::abort(); // a closed session leaves no part file behind
    return 0;
}
