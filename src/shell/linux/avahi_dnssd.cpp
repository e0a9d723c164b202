/*
 * Advertises and browses services on the local network through avahi-daemon. An advertise or
 * browse call makes a Registration, which is set up when the client is running and again after the
 * daemon comes back, until its handle is destroyed. Once the poll thread runs, Avahi's callbacks
 * come on it with the poll's lock held; add and remove take that lock before they touch regs_ or
 * Avahi objects. Events and availability changes go to the UI thread as queued calls. Resolved
 * addresses are kept per host under hostsMu_, where resolveHost looks before it asks the system
 * resolver.
 */
#include "shell/linux/avahi_dnssd.h"

#include "zelvipipe/debug_log.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <arpa/inet.h>
#include <netdb.h>
#include <set>

namespace zelvi::shell {

using zelvipipe::debugLog;

// One advert or browse, shared by regs_ and its Handle. Avahi holds its raw address as userdata,
// so tearDown must free the Avahi objects before the last reference goes.
struct AvahiDnssd::Registration {
    AvahiDnssd* owner { nullptr };
    bool isBrowse { false };
    std::string name; // adverts: the name in use (changes on a collision)
    std::string type;
    std::string host;
    int port { 0 };
    std::map<std::string, std::string> text;
    std::function<void(const ServiceEvent&)> onEvent; // UI thread
    bool live { true }; // UI thread: false once the handle is gone

    // Avahi objects, under the poll's lock; owned by the client, freed with it.
    AvahiEntryGroup* group { nullptr };
    AvahiServiceBrowser* browser { nullptr };
    std::set<AvahiServiceResolver*> resolvers;

    void setUp(AvahiClient* c);
    void addService();
    void tearDown();
};

namespace {

// The new name stays in r->name, so a later setup starts from it: Cam becomes Cam #2, and a
// further clash makes it Cam #3.
void groupCallback(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata)
{
    auto* r = static_cast<AvahiDnssd::Registration*>(userdata);
    if (state != AVAHI_ENTRY_GROUP_COLLISION || r->group != g)
        return;
    // Another device has the name: take Avahi's next alternative ("name #2") and try again.
    char* alt = avahi_alternative_service_name(r->name.c_str());
    debugLog("dnssd: name ", r->name, " is taken; now ", alt ? alt : "?");
    if (alt) {
        r->name = alt;
        avahi_free(alt);
    }
    // The group still holds the service under the old name, which has to go before the new one is
    // added.
    avahi_entry_group_reset(g);
    r->addService();
}

void resolveCallback(AvahiServiceResolver* res, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char* name,
    const char* type, const char*, const char* hostName, const AvahiAddress* address, uint16_t port,
    AvahiStringList* txt, AvahiLookupResultFlags, void* userdata);

void browseCallback(AvahiServiceBrowser* b, AvahiIfIndex iface, AvahiProtocol proto, AvahiBrowserEvent event,
    const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* userdata);

} // namespace

// Publishing takes two steps: the service is added to the group, then the commit makes it visible.
// A failed add skips the commit, and failures are only logged.
void AvahiDnssd::Registration::addService()
{
    AvahiStringList* list = nullptr;
    for (const auto& [k, v] : text)
        list = avahi_string_list_add_pair(list, k.c_str(), v.c_str());
    // With no host given, Avahi uses the local host name. It copies the text list, so the list is
    // freed right after.
    int err = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
        name.c_str(), type.c_str(), nullptr, host.empty() ? nullptr : host.c_str(), static_cast<uint16_t>(port), list);
    avahi_string_list_free(list);
    if (err == 0)
        err = avahi_entry_group_commit(group);
    if (err != 0)
        debugLog("dnssd: advertise ", name, ": ", avahi_strerror(err));
}

// Can run again on the same client: an existing browser or group is kept and only an absent one is
// made.
void AvahiDnssd::Registration::setUp(AvahiClient* c)
{
    if (isBrowse) {
        if (!browser)
            browser = avahi_service_browser_new(c, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(), nullptr,
                AvahiLookupFlags(0), browseCallback, this);
        if (!browser)
            debugLog("dnssd: browse ", type, ": ", avahi_strerror(avahi_client_errno(c)));
        return;
    }
    if (!group)
        group = avahi_entry_group_new(c, groupCallback, this);
    if (!group) {
        debugLog("dnssd: entry group: ", avahi_strerror(avahi_client_errno(c)));
        return;
    }
    // True for a new group and for one that onClientState has reset; a filled group is left alone
    // so the service is not added twice.
    if (avahi_entry_group_is_empty(group))
        addService();
}

// Nulls what it frees, so a second call does nothing. Needs the poll's lock held, or the poll
// thread stopped as in the destructor.
void AvahiDnssd::Registration::tearDown()
{
    for (auto* res : resolvers)
        avahi_service_resolver_free(res);
    resolvers.clear();
    if (browser)
        avahi_service_browser_free(browser);
    browser = nullptr;
    if (group)
        avahi_entry_group_free(group);
    group = nullptr;
}

namespace {

// Ends the lookup at its first result, found or failed: the resolver is freed, so later changes to
// the service's record are not followed.
void resolveCallback(AvahiServiceResolver* res, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char* name,
    const char* type, const char*, const char* hostName, const AvahiAddress* address, uint16_t port,
    AvahiStringList* txt, AvahiLookupResultFlags, void* userdata)
{
    auto* r = static_cast<AvahiDnssd::Registration*>(userdata);
    // Taken out of the set because it is freed below; tearDown would otherwise free it a second
    // time.
    r->resolvers.erase(res);
    if (event == AVAHI_RESOLVER_FOUND && hostName && address) {
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        ServiceEvent ev;
        ev.Name = name ? name : "";
        ev.Type = type ? type : "";
        ev.Host = hostName;
        ev.Port = port;
        for (AvahiStringList* l = txt; l; l = avahi_string_list_get_next(l)) {
            char* key = nullptr;
            char* value = nullptr;
            if (avahi_string_list_get_pair(l, &key, &value, nullptr) == 0) {
                // A text entry that is a bare key gives an empty string; of entries with the same
                // key the last one read wins.
                ev.Text[key] = value ? value : "";
                avahi_free(key);
                avahi_free(value);
            }
        }
        // The address goes into the host cache, not the event; resolveHost finds it under this
        // same host name.
        r->owner->noteAddressFor(r, hostName, text, std::move(ev));
    }
    avahi_service_resolver_free(res);
}

// A new service is resolved first and reported from resolveCallback; a lost one is reported at
// once. As browsing covers all interfaces, a service seen on two of them comes in twice.
void browseCallback(AvahiServiceBrowser* b, AvahiIfIndex iface, AvahiProtocol proto, AvahiBrowserEvent event,
    const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* userdata)
{
    auto* r = static_cast<AvahiDnssd::Registration*>(userdata);
    if (r->browser != b)
        return;
    if (event == AVAHI_BROWSER_NEW) {
        // IPv4 addresses only: the link dials IPv4.
        if (auto* res = avahi_service_resolver_new(avahi_service_browser_get_client(b), iface, proto, name, type,
                domain, AVAHI_PROTO_INET, AvahiLookupFlags(0), resolveCallback, r))
            r->resolvers.insert(res);
    } else if (event == AVAHI_BROWSER_REMOVE) {
        ServiceEvent ev;
        ev.Name = name ? name : "";
        ev.Type = type ? type : "";
        ev.Lost = true;
        r->owner->deliverFor(r, std::move(ev));
    } else if (event == AVAHI_BROWSER_FAILURE) {
        debugLog("dnssd: browser: ", avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(b))));
    }
}

} // namespace

namespace {

void clientCallback(AvahiClient* c, AvahiClientState state, void* userdata)
{
    static_cast<AvahiDnssd*>(userdata)->onClientStateThunk(c, state);
}

} // namespace

// Destroying the handle withdraws the advert or ends the browse. It keeps a plain pointer to its
// owner, so it must be destroyed before the owner.
class AvahiDnssd::Handle final : public DnssdHandle {
public:
    Handle(AvahiDnssd* owner, std::shared_ptr<Registration> r)
        : owner_(owner)
        , reg_(std::move(r))
    {
    }
    ~Handle() override { owner_->remove(reg_); }

private:
    AvahiDnssd* owner_;
    std::shared_ptr<Registration> reg_;
};

AvahiDnssd::AvahiDnssd(QObject* parent)
    : Dnssd(parent)
{
    poll_ = avahi_threaded_poll_new();
    if (!poll_)
        return;
    int err = 0;
    // Called back from inside avahi_client_new already, before the poll thread runs.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, clientCallback, this, &err);
    if (!client_) {
        debugLog("dnssd: client: ", avahi_strerror(err));
        return;
    }
    // The first callback may already have queued a change to true. Taking the state over here
    // makes that queued call find no difference and emit nothing.
    available_ = connected_;
    if (avahi_threaded_poll_start(poll_) < 0)
        debugLog("dnssd: poll thread did not start");
}

AvahiDnssd::~AvahiDnssd()
{
    if (!poll_)
        return;
    // With the poll thread stopped no callback can run, so regs_ needs no lock. Freeing the client
    // also frees the objects made on it, so tearDown comes first; the poll goes last because the
    // client uses it.
    avahi_threaded_poll_stop(poll_);
    for (auto& r : regs_)
        r->tearDown();
    regs_.clear();
    if (client_)
        avahi_client_free(client_);
    avahi_threaded_poll_free(poll_);
}

void AvahiDnssd::onClientStateThunk(AvahiClient* c, int state)
{
    onClientState(c, state);
}

void AvahiDnssd::onClientState(AvahiClient* c, int state)
{
    const bool wasConnected = connected_;
    running_ = state == AVAHI_CLIENT_S_RUNNING;
    // While the daemon registers its host name, advertisements and browses wait for it to
    // run; discovery is there all the same.
    connected_ = running_ || state == AVAHI_CLIENT_S_REGISTERING || state == AVAHI_CLIENT_S_COLLISION;
    if (state == AVAHI_CLIENT_S_RUNNING) {
        // Inside avahi_client_new the member is not assigned yet, and setUpAll needs it.
        client_ = c;
        setUpAll();
    } else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
        // The host name is being (re)registered: adverts are added again once it runs.
        for (auto& r : regs_)
            if (r->group)
                avahi_entry_group_reset(r->group);
    } else if (state == AVAHI_CLIENT_FAILURE && avahi_client_errno(c) == AVAHI_ERR_DISCONNECTED) {
        // The daemon went away: everything made on this client goes with it. A new client
        // waits for the daemon to come back.
        debugLog("dnssd: avahi-daemon disconnected; waiting for it");
        // Cleared, not freed: avahi_client_free releases these objects. A leftover pointer would
        // be freed twice and keep setUp from making a new one.
        for (auto& r : regs_) {
            r->group = nullptr;
            r->browser = nullptr;
            r->resolvers.clear();
        }
        avahi_client_free(c);
        int err = 0;
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, clientCallback, this, &err);
    }
    // The avahi_client_new above can call this method again before it returns. If that nested call
    // has already connected, both values are true here and the outer call posts nothing.
    if (wasConnected != connected_) {
        const bool now = connected_;
        QMetaObject::invokeMethod(
            this,
            [this, now] {
                if (available_ == now)
                    return;
                available_ = now;
                emit availableChanged();
            },
            Qt::QueuedConnection);
    }
}

void AvahiDnssd::setUpAll()
{
    for (auto& r : regs_)
        r->setUp(client_);
}

zelvipipe::Result<std::unique_ptr<DnssdHandle>> AvahiDnssd::advertise(const std::string& name, const std::string& type,
    const std::string& host, int port, const std::map<std::string, std::string>& text)
{
    // Counted in bytes, as a DNS label is: 63 pass, 64 are refused, and a letter outside ASCII
    // takes two or more in UTF-8.
    if (name.empty() || name.size() >= 64)
        return zelvipipe::fail("dnssd: a service name must have 1 to 63 bytes");
    if (!poll_ || !client_)
        return zelvipipe::fail("dnssd: no Avahi client");
    auto r = std::make_shared<Registration>();
    r->owner = this;
    r->name = name;
    r->type = type;
    r->host = host;
    r->port = port;
    r->text = text;
    return add(std::move(r));
}

zelvipipe::Result<std::unique_ptr<DnssdHandle>> AvahiDnssd::browse(
    const std::string& type, std::function<void(const ServiceEvent&)> onEvent)
{
    if (!poll_ || !client_)
        return zelvipipe::fail("dnssd: no Avahi client");
    auto r = std::make_shared<Registration>();
    r->owner = this;
    r->isBrowse = true;
    r->type = type;
    r->onEvent = std::move(onEvent);
    return add(std::move(r));
}

// The lock covers both the push and the check, so a state change cannot slip between them. If the
// client is not running, the registration waits for setUpAll, and the caller gets its handle all
// the same.
std::unique_ptr<DnssdHandle> AvahiDnssd::add(std::shared_ptr<Registration> r)
{
    avahi_threaded_poll_lock(poll_);
    regs_.push_back(r);
    if (running_)
        r->setUp(client_);
    avahi_threaded_poll_unlock(poll_);
    return std::make_unique<Handle>(this, std::move(r));
}

void AvahiDnssd::remove(const std::shared_ptr<Registration>& r)
{
    // Queued events check this flag on the UI thread, so none reaches the caller once the handle
    // is gone.
    r->live = false;
    avahi_threaded_poll_lock(poll_);
    r->tearDown();
    std::erase(regs_, r);
    avahi_threaded_poll_unlock(poll_);
}

// Needs the poll's lock, as it reads regs_. The raw pointer is traded for a weak reference, so a
// queued event neither prolongs the registration's life nor touches a freed one.
void AvahiDnssd::deliverFor(Registration* raw, ServiceEvent ev)
{
    auto it = std::find_if(regs_.begin(), regs_.end(), [raw](const auto& r) { return r.get() == raw; });
    if (it == regs_.end())
        return;
    std::weak_ptr<Registration> weak = *it;
    QMetaObject::invokeMethod(
        this,
        [weak, ev = std::move(ev)] {
            if (auto r = weak.lock(); r && r->live && r->onEvent)
                r->onEvent(ev);
        },
        Qt::QueuedConnection);
}

void AvahiDnssd::noteAddressFor(Registration* r, const std::string& host, const std::string& address, ServiceEvent ev)
{
    {
        std::lock_guard lock(hostsMu_);
        auto& list = hostAddrs_[host];
        // A known address keeps its place: answers A, B, A leave B, A. A ninth address pushes out
        // the last of eight.
        if (std::find(list.begin(), list.end(), address) == list.end())
            list.insert(list.begin(), address); // the newest answer first
        if (list.size() > 8)
            list.resize(8);
    }
    deliverFor(r, std::move(ev));
}

// The host must be spelled as in the event to hit the cache. Otherwise the call blocks in
// getaddrinfo, so it can take a while.
zelvipipe::Result<std::vector<std::string>> AvahiDnssd::resolveHost(const std::string& host) const
{
    {
        std::lock_guard lock(hostsMu_);
        if (auto it = hostAddrs_.find(host); it != hostAddrs_.end() && !it->second.empty())
            return it->second;
    }
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing an address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res); rc != 0)
        return zelvipipe::fail(std::string("dnssd: resolve ") + host + ": " + ::gai_strerror(rc));
    std::vector<std::string> out;
    for (addrinfo* a = res; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* src = a->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
        if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) && ::inet_ntop(a->ai_family, src, text, sizeof text))
            if (std::find(out.begin(), out.end(), text) == out.end())
                out.emplace_back(text);
    }
    ::freeaddrinfo(res);
    return out;
}

} // namespace zelvi::shell
