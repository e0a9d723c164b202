// End-to-end transfers through zelvi-cli between two lab hosts (network namespaces, root only):
//   big    one large file, sender and receiver both storing in /dev/shm
//   small  a folder of many 1 KiB files, the receiver storing on disk
// Host 2 runs `zelvi-cli daemon`, host 1 times `zelvi-cli send --connect` from start to exit.
// With --receivers N hosts 2 to N+1 each run a daemon and one send goes to all of them (no scp
// baseline then).
// Baselines of the same run, interleaved round by round: scp (aes256-gcm) and scp -r against an
// sshd of this benchmark's own on a private port of host 2 (when sshd is installed), and, with
// --baseline-cli, another zelvi-cli build (for example that of the main branch). Medians are
// printed with the ratios, and the receiving daemon's peak resident memory and thread count.
// Usage: cli_transfer_bench [--rounds R] [--files N] [--big-mib M] [--case big|small|all]
//                           [--baseline-cli PATH] [--receivers N]
#include "node_watch.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sys/stat.h>

using namespace zelvi::bench;
using namespace std::chrono_literals;
namespace nt = zelvi::nettest;
namespace fs = std::filesystem;

namespace {

constexpr int kReceiverHost = 2;
constexpr int kSenderHost = 1;
constexpr int kSshPort = 2222;
const char* const kSshd = "/usr/sbin/sshd";

void writeRandom(const std::string& path, std::int64_t size, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    // No larger than the file: the small case writes thousands of 1 KiB files.
    std::vector<std::uint64_t> block(static_cast<size_t>(std::clamp<std::int64_t>((size + 7) / 8, 1, 1 << 17)));
    std::ofstream out(path, std::ios::binary);
    for (std::int64_t left = size; left > 0;) {
        for (auto& w : block)
            w = rng();
        const auto n = std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size() * 8));
        out.write(reinterpret_cast<const char*>(block.data()), n);
        left -= n;
    }
}

// Regular files below `dir` and their bytes.
std::pair<size_t, std::int64_t> tally(const std::string& dir)
{
    size_t files = 0;
    std::int64_t bytes = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec)) {
            ++files;
            bytes += static_cast<std::int64_t>(it->file_size(ec));
        }
    return { files, bytes };
}

// Empties a receive folder for the next round. On disk what the last round received is moved
// aside instead, to be deleted after the case: many files deleted just before a round make the
// file system search longer for free inodes while the round runs.
void emptyFolder(const std::string& dir, const std::string& aside)
{
    static int moved = 0;
    std::error_code ec;
    if (aside.empty()) {
        fs::remove_all(dir, ec);
    } else {
        fs::create_directories(aside, ec);
        if (fs::exists(dir, ec))
            fs::rename(dir, aside + "/" + std::to_string(++moved), ec);
    }
    fs::create_directories(dir, ec);
}

// Peak resident memory (VmHWM) and the most threads seen of one process, sampled every 5 ms.
class ProcWatch {
public:
    explicit ProcWatch(pid_t pid)
        : pid_(pid)
    {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                sample();
                std::this_thread::sleep_for(5ms);
            }
        });
    }
    ~ProcWatch()
    {
        stop_.store(true);
        thread_.join();
    }
    long peakKiB() const { return peakKiB_.load(); }
    int maxThreads() const { return maxThreads_.load(); }

private:
    void sample()
    {
        std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
        std::string key;
        while (f >> key) {
            long value = 0;
            if (key == "VmHWM:" && f >> value)
                peakKiB_.store(std::max(peakKiB_.load(), value));
            else if (key == "Threads:" && f >> value)
                maxThreads_.store(std::max(maxThreads_.load(), static_cast<int>(value)));
            f.ignore(1 << 12, '\n');
        }
    }
    pid_t pid_;
    std::atomic<bool> stop_ { false };
    std::atomic<long> peakKiB_ { 0 };
    std::atomic<int> maxThreads_ { 0 };
    std::thread thread_;
};

// One way of moving the payload: a zelvi-cli build (daemon on host 2, send on host 1) or scp.
struct Contender {
    std::string name;
    std::string cli; // empty for scp
    int port { 0 };
    std::vector<double> seconds;
    long peakKiB { 0 };
    int maxThreads { 0 };
    int failures { 0 };
};

struct Lab {
    std::unique_ptr<BenchLab> bench;
    std::string sshDir; // empty without sshd
    int receivers { 1 }; // on hosts kReceiverHost, kReceiverHost + 1, ...
    nt::NetnsLab& lab() { return *bench->lab; }
    const std::string& dir() const { return bench->dir; }
};

bool startSshd(Lab& l)
{
    if (::access(kSshd, X_OK) != 0) {
        std::printf("sshd not installed (%s): no scp baseline\n", kSshd);
        return false;
    }
    const std::string d = l.dir() + "/ssh";
    fs::create_directories(d);
    for (const char* key : { "host_key", "client_key" })
        if (!nt::runCommand({ "ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", d + "/" + key }).ok())
            return false;
    fs::copy_file(d + "/client_key.pub", d + "/authorized_keys");
    std::ofstream(d + "/sshd_config") << "Port " << kSshPort << "\nListenAddress " << l.lab().ip(kReceiverHost)
                                      << "\nHostKey " << d << "/host_key\nAuthorizedKeysFile " << d
                                      << "/authorized_keys\nPidFile none\nStrictModes no\nUsePAM no\n"
                                         "PermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                                         "KbdInteractiveAuthentication no\nSubsystem sftp internal-sftp\n";
    // sshd insists on its privilege-separation folder.
    std::error_code ec;
    fs::create_directories("/run/sshd", ec);
    auto& sshd
        = l.lab().spawn(kReceiverHost, { kSshd, "-D", "-e", "-f", d + "/sshd_config" }, { l.dir() + "/sshd.err" });
    (void)sshd;
    // Ready once a session goes through.
    for (int i = 0; i < 50; ++i) {
        auto r = l.lab().run(kSenderHost,
            { "ssh", "-q", "-i", d + "/client_key", "-p", std::to_string(kSshPort), "-o", "BatchMode=yes", "-o",
                "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "root@" + l.lab().ip(kReceiverHost),
                "true" });
        if (r.ok()) {
            l.sshDir = d;
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    std::printf("sshd did not answer: no scp baseline\n");
    return false;
}

double timed(const std::function<bool()>& run, bool* ok)
{
    const auto t0 = Clock::now();
    *ok = run();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Runs one case for every contender, `rounds` times, interleaved.
void runCase(Lab& l, const std::string& label, const std::string& source, const std::string& rxRoot, bool onDisk,
    bool recursive, size_t wantFiles, std::int64_t wantBytes, int rounds, std::vector<Contender> contenders)
{
    std::printf("\n%s: %zu file(s), %.1f MiB; receiver stores in %s\n", label.c_str(), wantFiles,
        static_cast<double>(wantBytes) / (1 << 20), rxRoot.c_str());
    struct Running {
        nt::ChildProcess* p { nullptr };
        std::unique_ptr<NodeWatch> watch;
        std::unique_ptr<ProcWatch> proc;
    };
    // The receive folder of contender c on receiver r.
    auto rxOf
        = [&](size_t c, int r) { return rxRoot + "/" + std::to_string(c) + (r == 0 ? "" : "-" + std::to_string(r)); };
    // Per contender, one daemon per receiver; the first one's memory and threads are watched.
    std::vector<std::vector<Running>> daemons(contenders.size());
    for (size_t c = 0; c < contenders.size(); ++c) {
        auto& k = contenders[c];
        if (k.cli.empty())
            continue;
        const std::string keys = l.dir() + "/keys-" + std::to_string(c);
        daemons[c].resize(static_cast<size_t>(l.receivers));
        for (int r = 0; r < l.receivers && k.failures < rounds; ++r) {
            const std::string tag = std::to_string(c) + "-" + std::to_string(r);
            auto& p = l.lab().spawn(kReceiverHost + r,
                { k.cli, "daemon", "--json", "--no-discovery", "--listen", "0.0.0.0:" + std::to_string(k.port),
                    "--alias", "receiver" + std::to_string(r), "--identity-dir", keys + "/rx" + std::to_string(r),
                    "--receive-dir", rxOf(c, r) },
                { l.dir() + "/daemon" + tag + ".err" });
            Running& d = daemons[c][static_cast<size_t>(r)];
            d.p = &p;
            d.watch = std::make_unique<NodeWatch>(p);
            if (!d.watch->waitFor(
                    Clock::now() + 10s, [](const json& e) { return e.value("event", "") == "listening"; })) {
                std::printf("  %s: the daemon on host %d did not start\n", k.name.c_str(), kReceiverHost + r);
                k.failures = rounds;
                continue;
            }
            if (r == 0)
                d.proc = std::make_unique<ProcWatch>(p.pid());
        }
    }
    for (int r = 0; r < rounds; ++r) {
        for (size_t c = 0; c < contenders.size(); ++c) {
            auto& k = contenders[c];
            if (k.failures >= rounds)
                continue;
            const std::string rx = rxOf(c, 0);
            for (int i = 0; i < l.receivers; ++i)
                emptyFolder(rxOf(c, i), onDisk ? rxRoot + "/aside" : std::string());
            ::sync(); // what the last round left to write back does not land in this one
            bool ok = false;
            double s = 0;
            if (k.cli.empty()) {
                std::vector<std::string> argv { "scp", "-q", "-i", l.sshDir + "/client_key", "-P",
                    std::to_string(kSshPort), "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                    "UserKnownHostsFile=/dev/null", "-c", "aes256-gcm@openssh.com" };
                if (recursive)
                    argv.push_back("-r");
                argv.push_back(source);
                argv.push_back("root@" + l.lab().ip(kReceiverHost) + ":" + rx + "/");
                s = timed([&] { return l.lab().run(kSenderHost, argv).ok(); }, &ok);
            } else {
                const std::string keys = l.dir() + "/keys-" + std::to_string(c);
                std::vector<std::string> argv { k.cli, "send", "--json", "--quiet", "--no-discovery", "--alias",
                    "sender", "--identity-dir", keys + "/tx" };
                for (int i = 0; i < l.receivers; ++i)
                    argv.insert(
                        argv.end(), { "--connect", l.lab().ip(kReceiverHost + i) + ":" + std::to_string(k.port) });
                argv.push_back(source);
                s = timed([&] { return l.lab().run(kSenderHost, argv).ok(); }, &ok);
            }
            auto [files, bytes] = tally(rx);
            for (int i = 1; i < l.receivers && !k.cli.empty(); ++i)
                if (tally(rxOf(c, i)) != std::pair { wantFiles, wantBytes })
                    files = 0; // a receiver that did not get everything fails the round
            if (!ok || files != wantFiles || bytes != wantBytes) {
                ++k.failures;
                std::printf("  round %d %s: FAILED (%zu of %zu files, %lld bytes)\n", r + 1, k.name.c_str(), files,
                    wantFiles, static_cast<long long>(bytes));
                continue;
            }
            k.seconds.push_back(s);
            std::printf("  round %d %-10s %8.3f s  %8.1f MB/s\n", r + 1, k.name.c_str(), s,
                static_cast<double>(wantBytes) / s / 1e6);
        }
    }
    for (size_t c = 0; c < contenders.size(); ++c)
        for (auto& d : daemons[c]) {
            if (d.proc) {
                contenders[c].peakKiB = d.proc->peakKiB();
                contenders[c].maxThreads = d.proc->maxThreads();
                d.proc.reset();
            }
            if (!d.p)
                continue;
            d.p->sendSignal(SIGTERM);
            d.p->waitExit(Clock::now() + 5s);
            d.p->terminate();
            d.watch.reset();
        }
    {
        std::error_code ec;
        fs::remove_all(rxRoot, ec);
    }
    const double mine = contenders.front().seconds.empty() ? 0 : median(contenders.front().seconds);
    std::printf("%s, medians of %d rounds:\n", label.c_str(), rounds);
    for (auto& k : contenders) {
        if (k.seconds.empty()) {
            std::printf("  %-10s no successful round\n", k.name.c_str());
            continue;
        }
        const double m = median(k.seconds);
        std::printf("  %-10s %8.3f s  %8.1f MB/s", k.name.c_str(), m, static_cast<double>(wantBytes) / m / 1e6);
        if (&k != &contenders.front() && mine > 0)
            std::printf("  (zelvi is %.2f x as fast)", m / mine);
        if (!k.cli.empty())
            std::printf("  receiver peak RSS %.1f MiB, at most %d threads", static_cast<double>(k.peakKiB) / 1024,
                k.maxThreads);
        if (k.failures)
            std::printf("  %d failed round(s)", k.failures);
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5, smallFiles = 5000, bigMiB = 1024, receivers = 1;
    std::string which = "all", baselineCli;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::clamp(std::atoi(argv[++i]), 1, 100);
        else if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc)
            smallFiles = std::clamp(std::atoi(argv[++i]), 1, 1000000);
        else if (std::strcmp(argv[i], "--big-mib") == 0 && i + 1 < argc)
            bigMiB = std::clamp(std::atoi(argv[++i]), 1, 16384);
        else if (std::strcmp(argv[i], "--case") == 0 && i + 1 < argc)
            which = argv[++i];
        else if (std::strcmp(argv[i], "--baseline-cli") == 0 && i + 1 < argc)
            baselineCli = argv[++i];
        else if (std::strcmp(argv[i], "--receivers") == 0 && i + 1 < argc)
            receivers = std::clamp(std::atoi(argv[++i]), 1, 8);
        else {
            std::fprintf(stderr,
                "usage: cli_transfer_bench [--rounds R] [--files N] [--big-mib M] "
                "[--case big|small|all] [--baseline-cli PATH] [--receivers N]\n");
            return 2;
        }
    }
    Lab l;
    l.bench = openBenchLab("cli_transfer_bench", 1 + receivers);
    l.receivers = receivers;
    if (!l.bench)
        return 1;
    std::string shm = "/dev/shm/zelvi-cli-bench-XXXXXX";
    if (!::mkdtemp(shm.data())) {
        std::fprintf(stderr, "cli_transfer_bench: cannot make a folder in /dev/shm\n");
        return 1;
    }
    struct RemoveShm {
        std::string d;
        ~RemoveShm()
        {
            std::error_code ec;
            fs::remove_all(d, ec);
        }
    } removeShm { shm };

    const bool scp = receivers == 1 && startSshd(l);
    std::vector<Contender> contenders { Contender { "zelvi", ZELVI_CLI_PATH, 53319 } };
    if (!baselineCli.empty())
        contenders.push_back(Contender { "baseline", baselineCli, 53320 });
    if (scp)
        contenders.push_back(Contender { "scp", "", 0 });

    if (which == "big" || which == "all") {
        const std::int64_t size = std::int64_t { bigMiB } << 20;
        const std::string src = shm + "/big.bin";
        writeRandom(src, size, 1);
        runCase(l, "one large file", src, shm + "/rx", false, false, 1, size, rounds, contenders);
        fs::remove(src);
    }
    if (which == "small" || which == "all") {
        const std::string src = l.dir() + "/small";
        fs::create_directories(src);
        for (int i = 0; i < smallFiles; ++i)
            writeRandom(src + "/f" + std::to_string(i) + ".bin", 1024, static_cast<std::uint64_t>(i) + 7);
        runCase(l, "many small files", src, l.dir() + "/rx", true, true, static_cast<size_t>(smallFiles),
            std::int64_t { smallFiles } * 1024, rounds, contenders);
    }
    return 0;
}
