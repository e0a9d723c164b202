// End-to-end transfer benchmark. A receiver process and this sender move one file over loopback
// three ways, each timed from the first byte sent until the receiver has everything:
//   tls       a raw TLS 1.3 pipe, 64 KiB writes, nothing else (the ceiling)
//   tls+sha   the same pipe with SHA-256 computed on both ends (what any verified transfer pays)
//   zelvi     two Buses, SendFiles of a real file, stored and committed by the receiver
// Each is run several times; the median is printed in MB/s with the ratios against the
// baselines, and the receiver's peak resident memory in the Zelvi runs.
#include "zelvipipe/bus.h"
#include "zelvipipe/identity.h"
#include "zelvipipe/sha256.h"
#include "zelvipipe/tcp.h"
#include "zelvipipe/tls_conn.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zelvipipe;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// The size of a sender's write and of the receiver's read buffer in runTls.
constexpr size_t kChunk = 65536;

// Folders this run made, removed on every way out (the receiver child leaves them alone).
std::vector<std::string> madeFolders;
// Set by main before it makes a folder or forks, and compared with getpid() to tell the sender
// process from a forked receiver.
pid_t mainPid = 0;

void removeMadeFolders()
{
    // fork gives the child a copy of madeFolders. Without this test a die() in the receiver would
    // delete folders the parent is still using.
    if (::getpid() != mainPid)
        return;
    std::error_code ec;
    for (const auto& d : madeFolders)
        fs::remove_all(d, ec);
}

// In a receiver child this also closes its end of the pipe, so a parent waiting in Child::line()
// gets end-of-file and stops as well.
[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "transfer_bench: %s\n", what.c_str());
    removeMadeFolders();
    std::exit(1);
}

IdentityPtr identityIn(const std::string& dir)
{
    auto id = LoadIdentity(dir);
    if (!id)
        die(id.error().message());
    return *id;
}

// Linux reports ru_maxrss in KiB, as a high-water mark of the calling process. The receiver
// therefore has to call it itself, after its transfer.
long peakRssKiB()
{
    rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// A child process that reports one line on a pipe and is waited for.
struct Child {
    pid_t pid { -1 };
    FILE* out { nullptr };
    // Blocks until the child has written a line. The newline stays in the result; atoi and atol
    // stop at it.
    std::string line()
    {
        char buf[256] = {};
        if (!std::fgets(buf, sizeof buf, out))
            die("receiver ended early");
        return buf;
    }
    // Call it once, after the last line(): it closes the pipe before it waits for the child to
    // exit.
    int wait()
    {
        int status = 0;
        if (out)
            std::fclose(out);
        ::waitpid(pid, &status, 0);
        return status;
    }
};

// Runs `body` in a forked child that holds the write end of a pipe, and returns the read end to
// the parent. The child never returns from here, so the code after a forkChild call belongs to the
// sender alone.
template <typename F>
Child forkChild(F body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        die("pipe");
    // Text still buffered in stdout would be copied into the child and printed twice if the child
    // left through std::exit.
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        ::close(fds[0]);
        FILE* out = ::fdopen(fds[1], "w");
        // A pipe is fully buffered by default. Line buffering sends the port number off while
        // `body` is still running; otherwise the parent would wait for it and the child for a
        // connection.
        std::setvbuf(out, nullptr, _IOLBF, 0);
        body(out);
        // _exit flushes no stdio buffers, and it also skips the exit handlers and static
        // destructors copied from the parent.
        std::fflush(out);
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent's copy of the write end is closed by now, so the death of the child shows as
    // end-of-file and not as an endless wait.
    return Child { pid, ::fdopen(fds[0], "r") };
}

// --- raw TLS baselines ------------------------------------------------------------------------

double runTls(const std::string& tmp, std::int64_t size, bool hash)
{
    // Listening starts before the fork, so the parent can dial at once: the kernel queues the
    // connection until the child accepts it.
    auto listener = TcpListener::listen("127.0.0.1", 0);
    if (!listener)
        die(listener.error().message());
    const auto port = listener->port();
    Child child = forkChild([&](FILE* out) {
        auto id = identityIn(tmp + "/id-recv");
        auto fd = listener->accept();
        if (!fd)
            die("receiver accept: " + fd.error().message());
        auto conn = TlsConn::create(std::move(*fd), id->ServerTLSConfig());
        if (!conn)
            die("receiver: " + conn.error().message());
        if (auto st = (*conn)->handshake(steady_clock::now() + seconds(10)); !st)
            die("receiver handshake: " + st.error().message());
        Bytes buf(kChunk);
        Sha256 h;
        std::int64_t got = 0;
        // TLS reads may return less than the buffer holds, so the end is found by counting bytes,
        // and just the `n` bytes received are hashed.
        while (got < size) {
            auto n = (*conn)->read(buf);
            if (!n)
                die("receiver read: " + n.error().message());
            if (hash)
                h.update(ByteView(buf.data(), *n));
            got += static_cast<std::int64_t>(*n);
        }
        // The digest is finished before the completion byte goes out, which puts the receiver's
        // hashing inside the sender's measured time. The value of that byte does not matter; its
        // arrival does.
        const Digest d = h.digest();
        (void)(*conn)->write(ByteView(d.data(), 1)); // done
        std::fprintf(out, "%ld\n", peakRssKiB());
    });
    // Only the child accepts. (close() would signal the wake-up descriptor the child shares.)
    listener = fail("handed to the receiver");

    auto id = identityIn(tmp + "/id-send");
    auto fd = dialTCP("127.0.0.1", port, {}, {});
    if (!fd)
        die(fd.error().message());
    // Has to come before the descriptor is moved into the TlsConn on the next line.
    setNoDelay(fd->get());
    auto conn = TlsConn::create(std::move(*fd), id->ClientTLSConfig());
    if (!conn)
        die("sender: " + conn.error().message());
    if (auto st = (*conn)->handshake(steady_clock::now() + seconds(10)); !st)
        die("sender handshake: " + st.error().message());
    Bytes chunk(kChunk, 0x5A);
    Sha256 h;
    // Starts after the handshake, so connection setup is left out.
    const auto start = steady_clock::now();
    for (std::int64_t sent = 0; sent < size;) {
        // The last write is cut to what remains: 100000 bytes go out as 65536 and 34464. The
        // receiver counts to exactly `size`, so the two sides must agree.
        const size_t n = static_cast<size_t>(std::min<std::int64_t>(kChunk, size - sent));
        if (hash)
            h.update(ByteView(chunk.data(), n));
        if (auto st = (*conn)->write(ByteView(chunk.data(), n)); !st)
            die("sender write: " + st.error().message());
        sent += static_cast<std::int64_t>(n);
    }
    if (hash)
        (void)h.digest();
    // Writes return once the data is handed on, not when it has arrived. Waiting for the
    // receiver's byte makes the time cover the whole path.
    std::uint8_t done = 0;
    if (!(*conn)->read(std::span(&done, 1)))
        die("no completion from the receiver");
    const double secs = duration<double>(steady_clock::now() - start).count();
    (void)child.line();
    child.wait();
    // Megabytes are decimal here: 1 GiB in 0.5 s gives about 2147 MB/s.
    return static_cast<double>(size) / secs / 1e6;
}

// --- Zelvi -------------------------------------------------------------------------------------

struct ZelviRun {
    double mbps;
    long receiverPeakKiB;
};

// The child reports two lines in a fixed order: its port once the Bus is up, and its peak memory
// after the Bus has stopped. The reads below must keep that order.
ZelviRun runZelvi(const std::string& tmp, const std::string& file, std::int64_t size, const std::string& recvDir)
{
    // Forked before this process starts its own Bus, because fork carries over just the calling
    // thread.
    Child child = forkChild([&](FILE* out) {
        std::atomic<bool> got { false };
        BusConfig cfg;
        cfg.Identity = identityIn(tmp + "/id-recv");
        cfg.Alias = [] { return std::string("receiver"); };
        cfg.Addr = "127.0.0.1:0";
        cfg.DisableRadar = true;
        cfg.ReceiveDir = [recvDir] { return recvDir; };
        cfg.AutoAccept = [] { return true; };
        // The stored file is deleted before the flag is set, so the main loop of the child cannot
        // finish first, and repeated runs do not fill the receive folder, which may be in memory.
        cfg.OnFileReceived = [&](const PeerInfo&, const ReceivedFile& f) {
            fs::remove(f.Path);
            got = true;
        };
        auto bus = StartBus(cfg);
        if (!bus)
            die(bus.error().message());
        std::fprintf(out, "%d\n", (*bus)->Port());
        while (!got)
            std::this_thread::sleep_for(milliseconds(2));
        // Stay until the sender has its acknowledgement and hangs up.
        for (int i = 0; i < 2000 && (*bus)->PeerCount() > 0; ++i)
            std::this_thread::sleep_for(milliseconds(5));
        (*bus)->Stop();
        std::fprintf(out, "%ld\n", peakRssKiB());
    });
    // Blocks until the receiver's Bus has started, so the dial below finds it listening.
    const int port = std::atoi(child.line().c_str());

    BusConfig cfg;
    cfg.Identity = identityIn(tmp + "/id-send");
    cfg.Alias = [] { return std::string("sender"); };
    cfg.Addr = "127.0.0.1:0";
    cfg.DisableRadar = true;
    auto bus = StartBus(cfg);
    if (!bus)
        die(bus.error().message());
    (*bus)->ConnectEndpoint("127.0.0.1", port);
    // Polls for up to 1000 times 5 ms, about 5 s, for the link, which keeps connecting out of the
    // timed part.
    for (int i = 0; i < 1000 && (*bus)->PeerCount() == 0; ++i)
        std::this_thread::sleep_for(milliseconds(5));
    if ((*bus)->PeerCount() == 0)
        die("no link to the receiver");

    OutgoingFile f;
    f.Name = "bench.bin";
    f.Size = size;
    // Captures the path by value and opens a new source per call, so nothing is opened until the
    // Bus asks for it; a failed open is passed on as the error.
    f.Open = [file]() -> Result<std::unique_ptr<ReadCloser>> {
        auto src = FileSource::open(file);
        if (!src)
            return fail(src.error());
        return std::unique_ptr<ReadCloser>(std::move(*src));
    };
    const auto start = steady_clock::now();
    auto st = (*bus)->SendFiles({}, { f }, nullptr, {});
    const double secs = duration<double>(steady_clock::now() - start).count();
    if (!st)
        die("SendFiles: " + st.error().message());
    (*bus)->Stop();
    // Read after Stop(): the receiver lingers while it still counts a peer, up to 10 s, and
    // reports its peak when this side has hung up.
    const long peak = std::atol(child.line().c_str());
    child.wait();
    return { static_cast<double>(size) / secs / 1e6, peak };
}

// Needs at least one value, which --runs of at least 1 ensures. Sorting works on a copy; 4, 1, 3,
// 2 gives 2.5.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void usage()
{
    std::puts("usage: transfer_bench [--size BYTES] [--runs N] [--dir RECEIVE_DIR]\n"
              "  --size   bytes per transfer (default 1073741824 = 1 GiB; suffixes K, M, G)\n"
              "  --runs   runs of each kind; the median is reported (default 5)\n"
              "  --dir    where the receiver stores the file (default: a folder in /dev/shm when\n"
              "           present, so the figure is the link's and not the disk's)\n"
              "  --only-zelvi  skip the baselines (for profiling)");
}

// Takes fractions and binary suffixes: 64K is 65536 and 1.5G is 1610612736. Whatever follows the
// number must be exactly one known letter, so 10MB ends the program, as does text without a
// number.
std::int64_t parseSize(const char* s)
{
    char* end = nullptr;
    double v = std::strtod(s, &end);
    std::string unit = end ? end : "";
    if (unit == "K" || unit == "k")
        v *= 1024;
    else if (unit == "M" || unit == "m")
        v *= 1024 * 1024;
    else if (unit == "G" || unit == "g")
        v *= 1024.0 * 1024 * 1024;
    else if (!unit.empty())
        die(std::string("bad size ") + s);
    return static_cast<std::int64_t>(v);
}

} // namespace

int main(int argc, char** argv)
{
    // A write to a socket or pipe whose other end is gone then fails with an error that can be
    // reported, where the signal would kill the process. Forked receivers inherit the setting.
    std::signal(SIGPIPE, SIG_IGN);
    std::int64_t size = std::int64_t { 1 } << 30;
    int runs = 5;
    std::string recvBase;
    bool onlyZelvi = false; // for profiling the product alone
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--size" && i + 1 < argc)
            size = parseSize(argv[++i]);
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--dir" && i + 1 < argc)
            recvBase = argv[++i];
        else if (a == "--only-zelvi")
            onlyZelvi = true;
        else {
            usage();
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }
    // Also catches an empty --size value, which parses as 0.
    if (size <= 0)
        die("size must be positive");

    mainPid = ::getpid();
    char tmpl[] = "/tmp/zelvi-bench-XXXXXX";
    if (!::mkdtemp(tmpl))
        die("mkdtemp");
    const std::string tmp = tmpl;
    // Registered as soon as it exists, so any later die() in this process removes it.
    madeFolders.push_back(tmp);
    if (recvBase.empty())
        recvBase = fs::is_directory("/dev/shm") ? "/dev/shm" : tmp;
    char rtmpl[4096];
    std::snprintf(rtmpl, sizeof rtmpl, "%s/zelvi-bench-recv-XXXXXX", recvBase.c_str());
    if (!::mkdtemp(rtmpl))
        die("mkdtemp " + recvBase);
    const std::string recvDir = rtmpl;
    madeFolders.push_back(recvDir);

    // The file to send, written once and then read from the page cache.
    const std::string file = tmp + "/source.bin";
    {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        Bytes block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
        for (std::int64_t left = size; left > 0;) {
            const auto n = static_cast<size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size())));
            // A short write, such as on a full disk, counts as a failure just like -1.
            if (::write(fd, block.data(), n) != static_cast<ssize_t>(n))
                die("writing the source file");
            left -= static_cast<std::int64_t>(n);
        }
        ::close(fd);
    }

    std::printf("transfer of %.1f MiB over loopback, %d runs each, receiver stores in %s\n",
                static_cast<double>(size) / (1 << 20), runs, recvBase.c_str());
    std::vector<double> tls, tlsSha, zelvi;
    long peak = 0;
    for (int r = 0; r < runs; ++r) {
        // Interleaved, so that a slow phase of the machine touches all three alike.
        tls.push_back(onlyZelvi ? 1 : runTls(tmp, size, false));
        // With --only-zelvi the baselines are entered as 1, which keeps the medians defined and
        // the divisions valid; the ratios printed are then simply the zelvi MB/s.
        tlsSha.push_back(onlyZelvi ? 1 : runTls(tmp, size, true));
        auto z = runZelvi(tmp, file, size, recvDir);
        zelvi.push_back(z.mbps);
        // Memory is judged by the worst run, not by the median.
        peak = std::max(peak, z.receiverPeakKiB);
        std::printf("  run %d: tls %.0f MB/s, tls+sha %.0f MB/s, zelvi %.0f MB/s\n", r + 1, tls.back(), tlsSha.back(),
                    zelvi.back());
        std::fflush(stdout);
    }
    const double mt = median(tls), ms = median(tlsSha), mz = median(zelvi);
    std::printf("median MB/s: tls %.0f, tls+sha %.0f, zelvi %.0f\n", mt, ms, mz);
    // 900 MB/s against 1000 for tls+sha prints 0.900, which meets the target.
    std::printf("ratio zelvi / tls+sha = %.3f (target >= 0.85), zelvi / tls = %.3f\n", mz / ms, mz / mt);
    std::printf("receiver peak resident memory: %.1f MiB (target < 64 MiB)\n", static_cast<double>(peak) / 1024);

    removeMadeFolders();
    return 0;
}
