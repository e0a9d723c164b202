// What the kernel counts of a process's CPU time, for the benchmarks that watch programs.
#pragma once

#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/types.h>

namespace zelvi::bench {

// utime + stime in clock ticks from a /proc/.../stat line (fields 14 and 15, after the name);
// threads that ended are counted too.
inline long long cpuTicks(const std::string& statPath)
{
    std::ifstream f(statPath);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto close = s.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream in(s.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; in >> field; ++i) {
        if (i == 14)
            utime = std::atoll(field.c_str());
        if (i == 15) {
            stime = std::atoll(field.c_str());
            break;
        }
    }
    return utime + stime;
}

inline long long cpuTicks(pid_t pid)
{
    return cpuTicks("/proc/" + std::to_string(pid) + "/stat");
}

// CPU nanoseconds per live thread, from /proc/PID/task/TID/schedstat: finer than clock ticks, but
// blind to threads that ended.
inline std::map<int, long long> threadNanos(pid_t pid)
{
    std::map<int, long long> out;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(base.c_str());
    if (!d)
        return out;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream f(base + "/" + e->d_name + "/schedstat");
        long long ns = 0;
        if (f >> ns)
            out[std::atoi(e->d_name)] = ns;
    }
    ::closedir(d);
    return out;
}

} // namespace zelvi::bench
