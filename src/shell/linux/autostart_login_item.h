// Launch at login through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/zelvi.desktop
// (else ~/.config/autostart), which starts the program with the at-login flag.
#pragma once

#include "shell/login_item.h"

#include <QObject>

namespace zelvi::shell {

class AutostartLoginItem final : public QObject, public LoginItem {
    Q_OBJECT
public:
    // program: the executable the entry starts.
    AutostartLoginItem(std::string autostartDir, std::string program, QObject* parent = nullptr);

    void isEnabled(std::function<void(bool)> done) override;
    void setEnabled(bool on, std::function<void(std::string)> done) override;

    static std::string defaultAutostartDir();
    std::string entryPath() const { return dir_ + "/zelvi.desktop"; }

private:
    std::string dir_;
    std::string program_;
};

} // namespace zelvi::shell
