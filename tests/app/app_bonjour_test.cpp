// DNS-SD in the application: what it advertises once the link runs, and which browse events it
// turns into name resolutions.
#include "app_test_support.h"

#include "app/debug_text.h"

#include <gtest/gtest.h>

using namespace zelvi;
using namespace zelvi::testing;
using shell::FakeShell;
using shell::ServiceEvent;

namespace {

TEST(AppBonjour, AdvertisesTheAliasOnTheLinkPortAndResolvesBrowsedHosts)
{
    FakeShell fake;
    fake.env.setDeviceName("Desk");
    ZelviApp app(fake.shell(), loopbackLink());
    // The adverts are read as soon as browsing has begun, so this also relies on the advert being
    // registered no later than the browse.
    ASSERT_TRUE(waitUntil([&] { return fake.dnssd.browses() == 1; }));
    auto ads = fake.dnssd.adverts();
    ASSERT_EQ(ads.size(), 1u);
    EXPECT_EQ(ads[0].Name, "Desk");
    EXPECT_EQ(ads[0].Type, "_zelvipipe._tcp");
    EXPECT_EQ(ads[0].Host, "");
    // loopbackLink() binds port 0, so the advert has to carry the port the system assigned, not a
    // configured one.
    EXPECT_EQ(ads[0].Port, app.currentBus()->Port());

    fake.dnssd.setResolution("beta.local", { "127.0.0.1", "::1" }); // loopback only: nothing is dialled
    const std::string type = "_zelvipipe._tcp";
    // Each of the first three events has something that must stop it: a set flag, an error text or
    // an empty host. Port 0 in the last one must not.
    fake.dnssd.deliver(ServiceEvent { "gone", type, "gone.local.", 53319, {}, true, "" });
    fake.dnssd.deliver(ServiceEvent { "broken", type, "broken.local.", 53319, {}, false, "resolver failed" });
    fake.dnssd.deliver(ServiceEvent { "nameless", type, "", 53319, {}, false, "" });
    fake.dnssd.deliver(ServiceEvent { "beta", type, "beta.local.", 0, {}, false, "" });
    ASSERT_TRUE(waitUntil([&] { return !fake.dnssd.resolved().empty(); }));
    // "beta" is delivered last, so a lookup for an earlier event would show up here too. The
    // trailing dot of "beta.local." is gone.
    EXPECT_EQ(fake.dnssd.resolved(), std::vector<std::string> { "beta.local" });
}

TEST(AppBonjour, NothingWhenDiscoveryIsUnavailableOrTheNameTooLong)
{
    for (const bool available : { false, true }) {
        FakeShell fake;
        fake.dnssd.setAvailable(available);
        fake.env.setDeviceName(std::string(64, 'x')); // the shell refuses names of 64 bytes
        ZelviApp app(fake.shell(), loopbackLink());
        ASSERT_TRUE(waitUntil([&] { return app.currentBus() != nullptr; }));
        // An absence cannot be waited for, so the queued events run before the checks.
        settle();
        EXPECT_TRUE(fake.dnssd.adverts().empty());
        EXPECT_EQ(fake.dnssd.browses(), available ? 1 : 0); // browsing goes on without the advert
    }
}

TEST(AppHaptics, OnlyMobileDevicesPlayThem)
{
    for (const char* platform : { "linux", "macos", "windows", "android", "ios" }) {
        FakeShell fake(platform);
        fake.env.setVariable("ZELVI_OFFLINE", "1");
        ZelviApp app(fake.shell());
        app.haptic(7);
        app.haptic(0); // not a kind
        app.haptic(10);
        const bool mobile = std::string(platform) == "android" || std::string(platform) == "ios";
        // Of the three calls only 7 is recorded; 0 and 10 are dropped even on mobile.
        EXPECT_EQ(fake.device.haptics, mobile ? std::vector<int> { 7 } : std::vector<int> {}) << platform;
    }
}

TEST(DebugText, PeersCannotDriveTheTerminal)
{
    // ESC, newline and DEL become \x and two hex digits; spaces and the UTF-8 letter pass
    // unchanged.
    EXPECT_EQ(debugText("pi\x1b[2J\n\x7f ok ü"), "pi\\x1b[2J\\x0a\\x7f ok ü");
}

} // namespace
