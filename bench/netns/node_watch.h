// Shared by the benchmarks that run zelvi-cli nodes in network-namespace labs: a thread per node
// that time-stamps every line the node prints, with waits for events, and small statistics.
#pragma once

#include "netns.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zelvi::bench {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The events of one zelvi-cli --json process, each with the time this process read it.
class NodeWatch {
public:
    struct Stamped {
        Clock::time_point at;
        json event;
    };

    explicit NodeWatch(nettest::ChildProcess& p) : p_(p)
    {
        reader_ = std::thread([this] {
            while (auto line = p_.readLine(Clock::now() + std::chrono::hours(1))) {
                auto e = json::parse(*line, nullptr, false);
                if (e.is_discarded() || !e.is_object())
                    continue;
                std::lock_guard lock(mu_);
                events_.push_back({ Clock::now(), std::move(e) });
                cv_.notify_all();
            }
            std::lock_guard lock(mu_);
            ended_ = true;
            cv_.notify_all();
        });
    }
    NodeWatch(const NodeWatch&) = delete;
    NodeWatch& operator=(const NodeWatch&) = delete;
    // The process must have ended (its output closed) before, or this waits for it.
    ~NodeWatch() { reader_.join(); }

    // The first event from index `from` on that satisfies pred, waiting up to the deadline.
    std::optional<Stamped> waitFor(Clock::time_point deadline, const std::function<bool(const json&)>& pred,
                                   size_t from = 0)
    {
        std::unique_lock lock(mu_);
        size_t i = from;
        for (;;) {
            for (; i < events_.size(); ++i)
                if (pred(events_[i].event))
                    return events_[i];
            if (ended_)
                return std::nullopt;
            if (!cv_.wait_until(lock, deadline, [&] { return ended_ || events_.size() > i; }))
                return std::nullopt;
        }
    }
    size_t count() const
    {
        std::lock_guard lock(mu_);
        return events_.size();
    }
    nettest::ChildProcess& process() { return p_; }

private:
    nettest::ChildProcess& p_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Stamped> events_;
    bool ended_ { false };
    std::thread reader_;
};

inline double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The p-th percentile (0 to 100) by the nearest-rank rule.
inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t rank = static_cast<size_t>(std::max(1.0, std::ceil(p / 100.0 * static_cast<double>(v.size()))));
    return v[std::min(rank, v.size()) - 1];
}

inline double median(const std::vector<double>& v) { return percentile(v, 50); }

// Says why a lab cannot be made here and gives the exit status for it, or nothing.
inline std::optional<int> needLab(const char* name)
{
    if (::geteuid() != 0) {
        std::fprintf(stderr, "%s: needs root, to make network namespaces; nothing measured\n", name);
        return 1;
    }

    auto why = nettest::NetnsLab::unavailableReason();
    if (why.empty())
        return std::nullopt;
    std::fprintf(stderr, "%s: cannot make network namespaces here: %s\n", name, why.c_str());
    return 1;
}

// What every lab benchmark starts from: a lab of `hosts` hosts and a scratch folder that goes
// away with it, on every way out. Nothing (the reason printed) when either cannot be had.
struct BenchLab {
    std::unique_ptr<nettest::NetnsLab> lab;
    std::string dir;
    BenchLab() = default;
    BenchLab(const BenchLab&) = delete;
    BenchLab& operator=(const BenchLab&) = delete;
    ~BenchLab()
    {
        lab.reset(); // its nodes end before their folders go
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
};

inline std::unique_ptr<BenchLab> openBenchLab(const char* name, int hosts)
{
    if (needLab(name))
        return nullptr;
    auto b = std::make_unique<BenchLab>();
    std::string err;
    b->lab = nettest::NetnsLab::create(hosts, &err);
    if (!b->lab) {
        std::fprintf(stderr, "%s: cannot build the lab: %s\n", name, err.c_str());
        return nullptr;
    }
    std::string tmpl = std::string("/tmp/zelvi-") + name + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        std::fprintf(stderr, "%s: cannot make a scratch folder\n", name);
        return nullptr;
    }
    b->dir = tmpl;
    return b;
}

inline bool isPeerUp(const json& e, const std::string& alias)
{
    return e.value("event", "") == "peer-up" && e.value("alias", "") == alias;
}

} // namespace zelvi::bench
