// DNS-SD through the Avahi client library and the system's avahi-daemon, on Avahi's threaded
// poll. Without a daemon the client waits for one and discovery is reported unavailable; when
// the daemon (re)appears, every advertisement and browse still held is set up again. Browsed
// services are resolved to their host name, port and IPv4 address; the addresses Avahi reported
// answer resolveHost for those host names, so ".local" names resolve without nss-mdns.
//
// Handles must be destroyed before this object.
#pragma once

#include "shell/dnssd.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

struct AvahiClient;
struct AvahiThreadedPoll;

namespace zelvi::shell {

class AvahiDnssd final : public Dnssd {
    Q_OBJECT
public:
    explicit AvahiDnssd(QObject* parent = nullptr);
    ~AvahiDnssd() override;

    bool available() const override { return available_; }
    zelvipipe::Result<std::unique_ptr<DnssdHandle>> advertise(const std::string& name, const std::string& type,
        const std::string& host, int port, const std::map<std::string, std::string>& text) override;
    zelvipipe::Result<std::unique_ptr<DnssdHandle>> browse(
        const std::string& type, std::function<void(const ServiceEvent&)> onEvent) override;
    zelvipipe::Result<std::vector<std::string>> resolveHost(const std::string& host) const override;

    struct Registration;
    // Avahi's callbacks hand their results on here, with the poll's lock held.
    void deliverFor(Registration* r, ServiceEvent ev);
    void noteAddressFor(Registration* r, const std::string& host, const std::string& address, ServiceEvent ev);
    void onClientStateThunk(AvahiClient* c, int state);

private:
    class Handle;
    friend class Handle;
    friend struct Registration;

    // Called with the poll's lock held (on Avahi's thread, or in the constructor).
    void onClientState(AvahiClient* c, int state);
    void setUpAll();
    std::unique_ptr<DnssdHandle> add(std::shared_ptr<Registration> r);
    void remove(const std::shared_ptr<Registration>& r);

    AvahiThreadedPoll* poll_ { nullptr };
    AvahiClient* client_ { nullptr }; // under the poll's lock
    bool running_ { false }; // under the poll's lock: registrations can be made
    bool connected_ { false }; // under the poll's lock: a daemon is there
    std::vector<std::shared_ptr<Registration>> regs_; // under the poll's lock
    bool available_ { false }; // UI thread

    mutable std::mutex hostsMu_;
    std::map<std::string, std::vector<std::string>> hostAddrs_;
};

} // namespace zelvi::shell
