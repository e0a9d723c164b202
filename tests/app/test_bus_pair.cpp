/*
 * Starts a private D-Bus bus and opens two named connections to it from one process. The bus has
 * to come up first, because the constructor connects to its address, and start hands out a pair
 * only when both connections stand. The destructor closes them by the same names.
 */
#include "test_bus_pair.h"

#include <atomic>

namespace zelvi::testing {

TestBusPair::TestBusPair(std::unique_ptr<nettest::PrivateBus> bus, const QString& name)
    : bus_(std::move(bus))
    , name_(name)
    , service_(QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), name + "-service"))
    , client_(QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), name + "-client"))
{
}

TestBusPair::~TestBusPair()
{
    QDBusConnection::disconnectFromBus(name_ + "-service");
    QDBusConnection::disconnectFromBus(name_ + "-client");
}

std::unique_ptr<TestBusPair> TestBusPair::start(const std::string& dir, std::string* error)
{
    auto bus = nettest::PrivateBus::start(dir, "session", error);
    if (!bus)
        return nullptr;
    // Named apart per pair: Qt keeps a named connection until it is disconnected.
    static std::atomic<int> pairs { 0 };
    // The first pair gets test-pair-1-service and test-pair-1-client, the next one test-pair-2.
    std::unique_ptr<TestBusPair> pair(new TestBusPair(std::move(bus), QStringLiteral("test-pair-%1").arg(++pairs)));
    if (!pair->service_.isConnected() || !pair->client_.isConnected()) {
        *error = "cannot connect to the test's bus";
        // The pair goes out of scope here, so its destructor gives up both names again.
        return nullptr;
    }
    return pair;
}

} // namespace zelvi::testing
