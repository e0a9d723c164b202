// One running zelvi per user session. The first start holds an advisory lock on a file in the
// runtime folder for as long as it lives and listens on a local socket beside it; a later start
// finds the lock taken, hands its request (reopen the window, or open files) to the running one
// over that socket and ends. The kernel drops the lock with its holder, however it ended, so a
// socket left behind by a killed instance is only a file: the next first start removes it.
//
// The lock and the hand-over are plain POSIX, usable before any Qt application object exists (a
// second start needs no display); the listening side is a QLocalServer.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace zelvi::shell {

// What a later start asks of the running instance.
struct InstanceRequest {
    // True for "open these files"; false for "reopen the window".
    bool openFiles { false };
    // Absolute paths.
    std::vector<std::string> files;
    // The later start came from the login item: it asks for nothing to open.
    bool atLogin { false };
};

// The request as it goes over the socket, and back; nothing for a malformed message.
std::string encodeRequest(const InstanceRequest& request);
std::optional<InstanceRequest> decodeRequest(const std::string& message);

// "$XDG_RUNTIME_DIR/zelvi", else a private folder in the temporary directory; created 0700.
std::string defaultInstanceDir();

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // Largest request a running instance reads, and how long it waits for one.
    static constexpr std::size_t kMaxRequest = 1 << 20;
    static constexpr std::chrono::seconds kRequestTimeout { 5 };

    // Takes the lock in dir. Nothing when another live instance holds it; *error then stays
    // empty. Nothing with *error set when the folder or lock file cannot be used.
    static std::unique_ptr<SingleInstance> acquire(const std::string& dir, std::string* error);

    // Hands the request to the instance that holds the lock in dir, waiting up to `patience` for
    // it to listen and answer. Returns an error text, empty on success.
    static std::string handOver(const std::string& dir, const InstanceRequest& request,
        std::chrono::milliseconds patience = std::chrono::seconds(10));

    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Removes a socket left behind and listens; requests then arrive through `requested` on the
    // thread of this object. Needs the Qt application object. Returns an error text, empty on
    // success.
    std::string listen();

    std::string socketPath() const { return dir_ + "/instance.sock"; }

signals:
    void requested(const zelvi::shell::InstanceRequest& request);

private:
    SingleInstance(std::string dir, int lockFd);
    void serve(QLocalSocket* peer);

    std::string dir_;
    int lockFd_ { -1 };
    QLocalServer* server_ { nullptr };
};

} // namespace zelvi::shell
