// DNS-SD: advertising this node's service and browsing for others on the local network, and the
// host-name resolution that turns a browsed host into addresses.
#pragma once

#include <QObject>

#include "zelvipipe/errors.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zelvi::shell {

struct ServiceEvent {
    std::string Name;
    std::string Type;
    std::string Host; // may end in "."
    int Port { 0 };
    std::map<std::string, std::string> Text;
    bool Lost { false };
    std::string Error; // empty without an error
};

// Keeps an advertisement or a browse running; destroying it ends it.
class DnssdHandle {
public:
    virtual ~DnssdHandle() = default;
};

class Dnssd : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether local service discovery works now (a daemon runs, the permission is there).
    virtual bool available() const = 0;

    // Names of 64 bytes or more are refused. An empty host means this machine.
    virtual zelvipipe::Result<std::unique_ptr<DnssdHandle>> advertise(const std::string& name, const std::string& type,
        const std::string& host, int port, const std::map<std::string, std::string>& text)
        = 0;
    // Every event goes to onEvent on the UI thread until the handle is destroyed.
    virtual zelvipipe::Result<std::unique_ptr<DnssdHandle>> browse(
        const std::string& type, std::function<void(const ServiceEvent&)> onEvent)
        = 0;

    // The addresses of a host name, in the resolver's order, as text. Blocks; called on worker
    // threads, never the UI thread. Nothing when the name cannot be resolved.
    virtual zelvipipe::Result<std::vector<std::string>> resolveHost(const std::string& host) const = 0;

signals:
    void availableChanged();
};

} // namespace zelvi::shell
