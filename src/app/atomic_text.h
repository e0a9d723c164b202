// A string that link threads read while the UI thread writes it.
#pragma once

#include <mutex>
#include <string>

namespace zelvi {

class AtomicText {
public:
    std::string load() const
    {
        std::lock_guard lock(mu_);
        return value_;
    }
    void store(std::string v)
    {
        std::lock_guard lock(mu_);
        value_.swap(v);
    }

private:
    mutable std::mutex mu_;
    std::string value_;
};

} // namespace zelvi
