// A folder of many small files sent by the application to a peer over loopback, against the link
// alone in the same run:
//   link   the folder walk plus Bus::SendFiles of the files it yields, on this thread
//   app    ZelviApp::sendLocalPaths of the folder on the fake shell, until the batch is in the
//          feed: the walk and every Open off the UI thread, progress records, feed and toast
// The receiver is a Bus in this process storing into a folder on disk (or --dir). Each is run
// several times, interleaved; the medians and the ratio app / link are printed.
#include "app/local_files.h"
#include "app/zelvi_app.h"
#include "shell/fake/fake_shell.h"

#include "zelvipipe/bus.h"
#include "zelvipipe/identity.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// Stays empty until main has made the folder, and die() tests for that, so a failure before then
// removes nothing.
std::string tmpRoot;

// std::exit does not unwind main's locals, so nothing else would clean up on this path: the folder
// has to be removed here.
[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "folder_send_bench: %s\n", what.c_str());
    // The error_code overload keeps remove_all from throwing for file system errors, so the exit
    // with status 1 is still reached.
    std::error_code ec;
    if (!tmpRoot.empty())
        fs::remove_all(tmpRoot, ec);
    std::exit(1);
}

// Sorts its own copy, so the caller's run order survives. An even count averages the middle two:
// 4, 1, 3, 2 gives 2.5. The list must not be empty, which --runs of at least 1 ensures.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// mkdtemp overwrites the six X in place, so the string returned is the name of the folder it
// created. `base` must already exist.
std::string makeTemp(const std::string& base, const char* name)
{
    std::string pattern = base + "/" + name + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        die("mkdtemp in " + base);
    return pattern;
}

// Folders of 100 files each, as photo and document folders tend to be.
void writeFolder(const std::string& root, int files, int size)
{
    // One block serves all files; a size of 0 makes it empty and the files too.
    const std::string block(static_cast<size_t>(size), 'z');
    for (int i = 0; i < files; ++i) {
        // Integer division groups the files: 0 to 99 go to part0, 100 to part1. With 250 files,
        // part2 holds the last 50.
        const std::string dir = root + "/part" + std::to_string(i / 100);
        if (i % 100 == 0)
            fs::create_directories(dir);
        // The temporary stream closes at the end of the statement, so a large N does not pile up
        // open descriptors.
        std::ofstream(dir + "/file" + std::to_string(i) + ".txt", std::ios::binary) << block;
    }
}

void usage()
{
    std::puts("usage: folder_send_bench [--files N] [--size BYTES] [--runs N] [--dir RECEIVE_DIR]\n"
              "  --files  files in the folder (default 10000)\n"
              "  --size   bytes per file (default 1024)\n"
              "  --runs   runs of each kind; the median is reported (default 3)\n"
              "  --dir    where the receiver stores (default: a folder in /tmp, on disk)");
}

} // namespace

int main(int argc, char** argv)
{
    // Has to exist before the event processing and timers further down.
    QCoreApplication qapp(argc, argv);
    int files = 10000;
    int size = 1024;
    int runs = 3;
    std::string recvBase = "/tmp";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last, without its value, fails the `i + 1 < argc` test and ends in the
        // usage text with status 2.
        if (a == "--files" && i + 1 < argc)
            files = std::max(1, std::atoi(argv[++i]));
        else if (a == "--size" && i + 1 < argc)
            size = std::max(0, std::atoi(argv[++i]));
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--dir" && i + 1 < argc)
            recvBase = argv[++i];
        else {
            usage();
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }

    tmpRoot = makeTemp("/tmp", "zelvi-folder-bench");
    const std::string folder = tmpRoot + "/folder";
    writeFolder(folder, files, size);
    // By default the receive folder lies inside tmpRoot and disappears with it. Another --dir gets
    // a temporary folder of its own, which the end of main removes separately.
    const std::string recvDir = recvBase == "/tmp" ? tmpRoot + "/received" : makeTemp(recvBase, "zelvi-folder-recv");
    fs::create_directories(recvDir);

    // The receiving peer.
    std::atomic<int> received { 0 };
    zelvipipe::BusConfig rcfg;
    auto rid = zelvipipe::LoadIdentity(tmpRoot + "/id-recv");
    if (!rid)
        die(rid.error().message());
    rcfg.Identity = *rid;
    rcfg.Alias = [] { return std::string("receiver"); };
    // Port 0 lets the system pick a free port; the dialling loop below asks for it with Port().
    rcfg.Addr = "127.0.0.1:0";
    rcfg.DisableRadar = true;
    rcfg.ReceiveDir = [recvDir] { return recvDir; };
    rcfg.AutoAccept = [] { return true; };
    rcfg.OnFileReceived = [&](const zelvipipe::PeerInfo&, const zelvipipe::ReceivedFile&) { ++received; };
    auto receiver = zelvipipe::StartBus(rcfg);
    if (!receiver)
        die(receiver.error().message());

    // The sending application, on the fake shell.
    zelvi::shell::FakeShell fake;
    fake.env.setDataDir(tmpRoot + "/app");
    zelvi::AppOptions options;
    options.tuneBus = [](zelvipipe::BusConfig& cfg) {
        cfg.Addr = "127.0.0.1:0";
        cfg.DisableRadar = true;
    };
    auto app = std::make_unique<zelvi::ZelviApp>(fake.shell(), options);
    // The radar is off on loopback: the bench names the receiver once the link runs.
    const auto deadline = steady_clock::now() + seconds(15);
    // Keeps the loop from dialling again on each pass while the link is still being set up.
    bool dialled = false;
    while (app->peers().empty() && steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The Bus may not be there on the first passes, so it is looked up again after each round
        // of events.
        if (auto bus = app->currentBus(); bus && !dialled) {
            bus->ConnectEndpoint("127.0.0.1", (*receiver)->Port());
            dialled = true;
        }
    }
    if (app->peers().empty())
        die("the application did not link to the receiver");

    // Run before each transfer, so that `received` can be compared with `files` exactly and the
    // folder is stored afresh.
    const auto clearReceived = [&] {
        std::error_code ec;
        fs::remove_all(recvDir + "/folder", ec);
        received = 0;
    };

    std::printf("%d files of %d bytes in %d folders over loopback, %d runs each, receiver stores in %s\n", files, size,
        (files + 99) / 100, runs, recvDir.c_str());
    std::vector<double> link, walk, viaApp;
    for (int r = 0; r < runs; ++r) {
        clearReceived();
        auto start = steady_clock::now();
        // The clock started before the walk keeps running through SendFiles: `link` includes the
        // walk, as the application's time does, and `walk` is the share of it.
        const zelvi::LocalBatch batch = zelvi::collectLocalFiles({ folder }, false);
        walk.push_back(duration<double>(steady_clock::now() - start).count());
        auto st = app->currentBus()->SendFiles({}, batch.files, nullptr, {});
        link.push_back(duration<double>(steady_clock::now() - start).count());
        if (!st)
            die("SendFiles: " + st.error().message());
        if (received != files)
            die("the receiver stored " + std::to_string(received) + " files");

        clearReceived();
        // Remembered so that a toast raised by this batch can be told from those of earlier runs.
        const size_t toasts = app->toaster()->toasts().size();
        QEventLoop wait;
        auto c1 = QObject::connect(app.get(), &zelvi::ZelviApp::feedChanged, &wait, &QEventLoop::quit);
        auto c2 = QObject::connect(app->toaster(), &QAbstractItemModel::rowsInserted, &wait, [&] { wait.quit(); });
        // Gives up after 10 minutes. With `wait` as its context, the timer has no effect on later
        // runs once this loop object is gone.
        QTimer::singleShot(600000, &wait, &QEventLoop::quit);
        start = steady_clock::now();
        app->sendLocalPaths({ folder }, false, false);
        wait.exec();
        viaApp.push_back(duration<double>(steady_clock::now() - start).count());
        QObject::disconnect(c1);
        QObject::disconnect(c2);
        // The loop also ends on the timeout, so leaving it proves nothing: all files must have
        // arrived and a new toast must be there.
        if (received != files || app->toaster()->toasts().size() == toasts)
            die("the application's batch did not finish: " + std::to_string(received) + " files stored");
        if (app->toaster()->toasts().back().Type != zelvi::ToastType::Success)
            die("the application's batch failed: " + app->toaster()->toasts().back().Title);

        std::printf("  run %d: walk %.3f s, link %.2f s, app %.2f s\n", r + 1, walk.back(), link.back(), viaApp.back());
        std::fflush(stdout);
    }
    const double ml = median(link), ma = median(viaApp);
    std::printf("median: walk %.3f s, link %.2f s (%.0f files/s), app %.2f s (%.0f files/s)\n", median(walk), ml,
        files / ml, ma, files / ma);
    // Scales linearly to 10000 files: a median of 1.5 s for 2000 files is shown as 7.5 s. A ratio
    // above 1 means the application is slower than the link alone.
    std::printf("ratio app / link = %.3f; app time against the 10 s goal for 10000 files: %.2f s\n", ma / ml,
        ma * 10000.0 / files);

    // The application goes first, while the receiver and the fake shell it was built on still
    // exist; the folders are deleted after both ends are down.
    app.reset();
    (*receiver)->Stop();
    std::error_code ec;
    fs::remove_all(tmpRoot, ec);
    if (recvBase != "/tmp")
        fs::remove_all(recvDir, ec);
    return 0;
}
