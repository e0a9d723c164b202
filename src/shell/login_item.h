// Starting the application at login (desktop).
#pragma once

#include <functional>
#include <string>

namespace zelvi::shell {

class LoginItem {
public:
    virtual ~LoginItem() = default;
    // Answers once, later, on the UI thread.
    virtual void isEnabled(std::function<void(bool)> done) = 0;
    // done gets an error text, empty on success.
    virtual void setEnabled(bool on, std::function<void(std::string error)> done) = 0;
};

} // namespace zelvi::shell
