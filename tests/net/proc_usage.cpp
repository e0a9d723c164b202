/*
 * Takes one-off readings of a process from /proc and keeps running maxima of them on a background
 * thread. The sampler thread and callers of peak() share the maxima under a mutex, while an atomic
 * flag ends the loop.
 */
#include "proc_usage.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace zelvi::nettest {

Usage usageOf(pid_t pid)
{
    Usage u;
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream status(base + "/status");
    for (std::string line; std::getline(status, line);) {
        // The offsets skip the labels, 8 and 6 characters long; the number parser skips the
        // padding and stops at the unit, so "VmRSS: 2048 kB" gives 2097152 bytes.
        if (line.starts_with("Threads:"))
            u.threads = std::stol(line.substr(8));
        else if (line.starts_with("VmRSS:"))
            u.rssBytes = std::stoll(line.substr(6)) * 1024; // reported in kB
    }
    std::error_code ec;
    // The error_code overloads end the count quietly when the process vanishes, where the others
    // would throw.
    for (auto it = std::filesystem::directory_iterator(base + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++u.fds;
    return u;
}

PeakUsage::PeakUsage(pid_t pid, std::chrono::milliseconds every)
{
    sampler_ = std::thread([this, pid, every] {
        while (!stop_.load()) {
            const Usage u = usageOf(pid);
            {
                std::lock_guard lock(mu_);
                peak_.threads = std::max(peak_.threads, u.threads);
                peak_.fds = std::max(peak_.fds, u.fds);
                peak_.rssBytes = std::max(peak_.rssBytes, u.rssBytes);
            }
            std::this_thread::sleep_for(every);
        }
    });
}

Usage PeakUsage::peak() const
{
    std::lock_guard lock(mu_);
    return peak_;
}

void PeakUsage::stop()
{
    stop_.store(true);
    // A stop may wait out one sampling pause. The check lets the destructor call this again after
    // an explicit stop.
    if (sampler_.joinable())
        sampler_.join();
}

} // namespace zelvi::nettest
