// A session bus of the test's own with two connections on it: `service` for the stand-ins that a
// test offers and `client` for the code under test, each with a unique name of its own.
#pragma once

#include "private_bus.h"
#include "temp_dir.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zelvi::testing {

class TestBusPair {
public:
    // Starts the bus in dir and connects; nothing, with *error set, when either did not come up.
    static std::unique_ptr<TestBusPair> start(const std::string& dir, std::string* error);
    ~TestBusPair();
    TestBusPair(const TestBusPair&) = delete;
    TestBusPair& operator=(const TestBusPair&) = delete;

    QDBusConnection& service() { return service_; }
    QDBusConnection& client() { return client_; }

private:
    TestBusPair(std::unique_ptr<nettest::PrivateBus> bus, const QString& name);

    std::unique_ptr<nettest::PrivateBus> bus_;
    QString name_;
    QDBusConnection service_;
    QDBusConnection client_;
};

// A fixture on a TestBusPair in a folder of its own; skips where no bus can be started. A derived
// SetUp calls this one first and returns when it skipped or failed.
class OnTestBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (auto why = nettest::PrivateBus::unavailableReason(); !why.empty())
            GTEST_SKIP() << why;
        std::string err;
        buses = TestBusPair::start(dir.path(), &err);
        ASSERT_TRUE(buses) << err;
        service = &buses->service();
        client = &buses->client();
    }

    zelvipipe::testing::TempDir dir;
    std::unique_ptr<TestBusPair> buses;
    QDBusConnection* service { nullptr };
    QDBusConnection* client { nullptr };
};

} // namespace zelvi::testing
