// Clipboard latency between two desktops in lab hosts (each with its own Xvfb, session bus and
// zelvi): from starting `xclip -i` with a text on the first display until `xclip -o` on the second
// prints it, 20 times. Baseline of the same run: the same two commands on one display. The
// programs' diagnostics (monotonic time stamps, the same clock as this process's) split each copy
// into its steps: the clipboard's change signal, reading and keying, the link, the receiver's
// write, and the reading on the second display. Both figures also hold xclip's own start-up and
// the step of the loop that runs xclip -o until it sees the copy; one xclip -o run is timed
// alone for that, and zelvi's own share (the sender's change signal to the receiver's write)
// is printed beside. A large image (20 megapixels by default) is then
// timed a few times the same way.
// With --trace every diagnostic line of both programs during each copy is printed as well.
// Needs root (network namespaces).
// With --readers R, R loops of xclip -o look for each copy, staggered over one xclip -o run, for
// a finer step than one run; the baseline is read the same way.
// Usage: clip_latency_bench [--copies N] [--image-mp M] [--images K] [--readers R] [--trace]
#include "desktop_lab.h"
#include "node_watch.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

using namespace zelvi::bench;
using namespace std::chrono_literals;
namespace nt = zelvi::nettest;

namespace {

// Every line of a program, read on a thread of its own, with the "clip: t=NANOS WHAT" ones kept.
class ClipLog {
public:
    explicit ClipLog(nt::ChildProcess& p)
        : reader_([this, &p] {
            while (auto line = p.readLine(Clock::now() + std::chrono::hours(1))) {
                const auto at = line->find("clip: t=");
                if (at == std::string::npos)
                    continue;
                char* end = nullptr;
                const long long t = std::strtoll(line->c_str() + at + 8, &end, 10);
                std::lock_guard lock(mu_);
                stamps_.push_back({ t, std::string(end && *end ? end + 1 : "") });
            }
        })
    {
    }
    ~ClipLog() { reader_.join(); } // after the program ended

    // The time of the first line at or after `from` that starts with `what`; NAN when none came.
    double firstAfter(long long from, const std::string& what) const
    {
        std::lock_guard lock(mu_);
        for (const auto& s : stamps_)
            if (s.first >= from && s.second.starts_with(what))
                return static_cast<double>(s.first);
        return NAN;
    }
    // Every line from `from` to `to`, each with its time after `from` in ms.
    std::vector<std::pair<double, std::string>> between(long long from, long long to) const
    {
        std::lock_guard lock(mu_);
        std::vector<std::pair<double, std::string>> out;
        for (const auto& s : stamps_)
            if (s.first >= from && s.first <= to)
                out.emplace_back(static_cast<double>(s.first - from) / 1e6, s.second);
        return out;
    }
    // The rest of that line.
    std::string lineAfter(long long from, const std::string& what) const
    {
        std::lock_guard lock(mu_);
        for (const auto& s : stamps_)
            if (s.first >= from && s.second.starts_with(what))
                return s.second;
        return {};
    }

private:
    mutable std::mutex mu_;
    std::vector<std::pair<long long, std::string>> stamps_;
    std::thread reader_;
};

long long nowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// xclip -o on the desktop until it prints `expected`; the time it did, or nothing at the deadline.
// With several readers, each loops on a thread of its own, started `stagger` after the one
// before, and the first to see it counts: the loop's step is then a fraction of one xclip -o run.
std::optional<Clock::time_point> seen(const nt::NetnsLab& lab, const nt::Desktop& d, const std::string& expected,
    const std::string& target, int readers, Clock::duration stagger)
{
    const auto deadline = Clock::now() + 20s;
    std::atomic<bool> done { false };
    std::mutex mu;
    std::optional<Clock::time_point> first;
    std::vector<std::thread> loops;
    for (int k = 0; k < readers; ++k)
        loops.emplace_back([&, k] {
            std::this_thread::sleep_for(stagger * k);
            while (!done && Clock::now() < deadline) {
                auto r = nt::readClipboard(lab, d, target);
                if (r.ok() && r.output == expected) {
                    const auto at = Clock::now();
                    std::lock_guard lock(mu);
                    if (!first || at < *first)
                        first = at;
                    done = true;
                }
            }
        });
    for (auto& t : loops)
        t.join();
    return first;
}

struct Series {
    std::vector<double> values;
    void add(double v)
    {
        if (!std::isnan(v))
            values.push_back(v);
    }
    void print(const char* what) const
    {
        std::printf("  %-44s median %8.2f ms, 95th percentile %8.2f ms (%zu)\n", what, median(values),
            percentile(values, 95), values.size());
    }
};

std::string bigPng(int megapixels)
{
    // 3:2 like a camera; noise in a sixteenth of it, so that it compresses like a screenshot with a
    // photo in it.
    const int w = static_cast<int>(std::sqrt(megapixels * 1e6 * 1.5)), h = static_cast<int>(w / 1.5);
    QImage img(w, h, QImage::Format_RGB32);
    auto* rng = QRandomGenerator::global();
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = x < w / 16 ? rng->generate() : qRgb(x % 256, y % 256, (x + y) % 256);
    }
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return png.toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    int copies = 20, imageMp = 20, images = 3, readers = 1;
    bool trace = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--copies") == 0 && i + 1 < argc)
            copies = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--image-mp") == 0 && i + 1 < argc)
            imageMp = std::max(0, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--images") == 0 && i + 1 < argc)
            images = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--readers") == 0 && i + 1 < argc)
            readers = std::clamp(std::atoi(argv[++i]), 1, 8);
        else if (std::strcmp(argv[i], "--trace") == 0)
            trace = true;
        else {
            std::fprintf(
                stderr, "usage: clip_latency_bench [--copies N] [--image-mp M] [--images K] [--readers R] [--trace]\n");
            return 2;
        }
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication qapp(argc, argv); // for the image encoder
    if (auto why = nt::desktopUnavailableReason(); !why.empty()) {
        std::fprintf(stderr, "clip_latency_bench: %s\n", why.c_str());
        return 1;
    }
    auto bench = openBenchLab("clip_latency_bench", 2);
    if (!bench)
        return 1;
    auto& lab = *bench->lab;
    const nt::DesktopPrograms programs { ZELVI_PATH, NOTIFY_RECORDER_PATH };
    std::unique_ptr<nt::Desktop> desks[2];
    for (int h = 1; h <= 2; ++h) {
        std::string err;
        desks[h - 1] = nt::startDesktop(
            lab, h, bench->dir + "/h" + std::to_string(h), "desk" + std::to_string(h), programs, &err);
        if (!desks[h - 1]) {
            std::fprintf(stderr, "clip_latency_bench: %s\n", err.c_str());
            return 1;
        }
    }
    nt::Desktop& one = *desks[0];
    nt::Desktop& two = *desks[1];
    // The first peer line comes before the logs take the output over.
    if (!nt::hasLine(*one.zelvi, Clock::now() + 20s, "app: peers 1 desk2")
        || !nt::hasLine(*two.zelvi, Clock::now() + 10s, "app: peers 1 desk1")) {
        std::fprintf(stderr, "clip_latency_bench: the desktops did not link\n");
        return 1;
    }
    auto logOne = std::make_unique<ClipLog>(*one.zelvi);
    auto logTwo = std::make_unique<ClipLog>(*two.zelvi);

    // One xclip -o run, for the readers' stagger.
    Clock::duration stagger {};
    if (readers > 1) {
        const auto start = Clock::now();
        for (int i = 0; i < 5; ++i)
            nt::readClipboard(lab, two, "");
        stagger = (Clock::now() - start) / 5 / readers;
    }

    const auto copyOnce = [&](nt::Desktop& from, nt::Desktop& to, const std::string& content,
                              const std::string& target) -> std::optional<std::pair<long long, double>> {
        const std::string file = from.dir + "/copy";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        const long long t0 = nowNanos();
        const auto start = Clock::now();
        nt::setClipboard(lab, from, file, target);
        auto at = seen(lab, to, content, target, readers, stagger);
        if (!at)
            return std::nullopt;
        return std::make_pair(t0, millis(*at - start));
    };

    Series baseline;
    for (int i = 0; i < copies; ++i) {
        const std::string text = "baseline " + std::to_string(i) + " " + std::to_string(nowNanos());
        if (auto r = copyOnce(one, one, text, ""))
            baseline.add(r->second);
        std::this_thread::sleep_for(300ms); // the copy also travels; let it settle
    }

    Series total, toChange, readKey, link, toWrite, toSeen, zelviShare;
    for (int i = 0; i < copies; ++i) {
        const std::string text = "copy " + std::to_string(i) + " " + std::to_string(nowNanos());
        auto r = copyOnce(one, two, text, "");
        if (!r) {
            std::printf("  copy %2d: not seen within 20 s\n", i + 1);
            continue;
        }
        std::this_thread::sleep_for(300ms); // the diagnostics arrive
        const long long t0 = r->first;
        const double changed = logOne->firstAfter(t0, "changed"), pushed = logOne->firstAfter(t0, "push text");
        const double arrived = logTwo->firstAfter(t0, "text arrived"), wrote = logTwo->firstAfter(t0, "wrote text");
        const double end = static_cast<double>(t0) + r->second * 1e6;
        total.add(r->second);
        toChange.add((changed - static_cast<double>(t0)) / 1e6);
        readKey.add((pushed - changed) / 1e6);
        link.add((arrived - pushed) / 1e6);
        toWrite.add((wrote - arrived) / 1e6);
        toSeen.add((end - wrote) / 1e6);
        zelviShare.add((wrote - changed) / 1e6);
        std::printf("  copy %2d: %6.2f ms\n", i + 1, r->second);
        if (trace)
            for (const auto* log : { logOne.get(), logTwo.get() })
                for (const auto& [at, what] : log->between(t0, static_cast<long long>(end)))
                    std::printf(
                        "    %s %7.3f ms %s\n", log == logOne.get() ? "sender  " : "receiver", at, what.c_str());
    }
    std::printf("clipboard text latency over %zu of %d copies (xclip -i on one display to xclip -o on the other, "
                "%d reading loop%s):\n",
        total.values.size(), copies, readers, readers > 1 ? "s" : "");
    total.print("total");
    toChange.print("xclip start to the sender's change signal");
    readKey.print("sender: reading and keying the clipboard");
    link.print("push to the receiver's link callback");
    toWrite.print("receiver: onto its clipboard");
    toSeen.print("written to xclip -o printing it");
    baseline.print("baseline: xclip -i to xclip -o, one display");
    // What both figures hold besides the sync: xclip's start-up, and the reading loop's step.
    Series readAlone;
    for (int i = 0; i < copies; ++i) {
        const auto start = Clock::now();
        if (nt::readClipboard(lab, two, "").ok())
            readAlone.add(millis(Clock::now() - start));
    }
    readAlone.print("one xclip -o run (the reading loop's step)");
    zelviShare.print("zelvi: sender's change signal to written");
    std::printf("ratio total / baseline (medians) = %.2f\n", median(total.values) / median(baseline.values));

    if (imageMp > 0) {
        Series imageTotal;
        for (int i = 0; i < images; ++i) {
            const std::string png = bigPng(imageMp); // another image each time: part of it is noise
            if (i == 0)
                std::printf(
                    "large image: %d megapixels, %.1f MB of PNG\n", imageMp, static_cast<double>(png.size()) / 1e6);
            auto r = copyOnce(one, two, png, "image/png");
            if (!r) {
                std::printf("  image %d: not seen within 20 s\n", i + 1);
                continue;
            }
            std::this_thread::sleep_for(500ms);
            imageTotal.add(r->second);
            std::printf("  image %d: %7.1f ms; sender: %s; %s; %s\n", i + 1, r->second,
                logOne->lineAfter(r->first, "image fetched").c_str(), logOne->lineAfter(r->first, "keyed").c_str(),
                logOne->lineAfter(r->first, "push image").c_str());
        }
        imageTotal.print("large image, xclip -i to xclip -o");
    }

    for (auto* d : { &one, &two })
        d->zelvi->terminate();
    logOne.reset();
    logTwo.reset();
    return total.values.size() == static_cast<size_t>(copies) ? 0 : 1;
}
