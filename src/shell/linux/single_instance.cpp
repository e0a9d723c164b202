/*
 * Lets a later start find a running instance through a file lock and pass its request on over a
 * local socket. A caller that gets an object from acquire goes on to listen; one that gets null
 * with an empty error calls handOver with the same folder. handOver blocks on plain sockets, while
 * serve collects the same bytes piecemeal from Qt's event loop, so both ends must agree on
 * encodeRequest, decodeRequest and kAnswer. The lock has to be held for as long as the socket
 * exists, because listen removes any socket it finds at the path.
 */
#include "shell/linux/single_instance.h"

#include "zelvipipe/debug_log.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace zelvi::shell {

namespace {

// A request is a 4-byte big-endian length and that many bytes: the magic, the verb and the
// paths, each ended by a NUL (paths cannot hold one). The answer is "ok\n".
constexpr std::string_view kMagic = "zelvi-instance/1";
constexpr std::string_view kAnswer = "ok\n";

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds and stops at 0, since poll takes a negative timeout as "wait
// forever". With 0 left, poll still reports a socket that is ready at that moment.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// A folder that already exists is accepted only if it is a real directory of this user. lstat does
// not follow a symbolic link, so a link fails the S_ISDIR test even when it points to a directory.
// The chmod tightens an existing folder, whose mode mkdir leaves alone.
bool makePrivateDir(const std::string& dir)
{
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st { };
    // Someone else's folder in a shared temporary directory is not ours to talk through.
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
        && ::chmod(dir.c_str(), 0700) == 0;
}

// A connected socket to the path, or -1 with errno set.
int connectTo(const std::string& path)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The >= keeps a byte for the terminating NUL that the memcpy below copies along.
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // close may change errno, and handOver builds its error text from the value connect left.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// The deadline covers the whole message, not each send; a partial send drops what went out and
// polls again for the rest.
bool writeAll(int fd, std::string_view data, Clock::time_point deadline)
{
    while (!data.empty()) {
        pollfd p { fd, POLLOUT, 0 };
        if (::poll(&p, 1, remainingMs(deadline)) <= 0)
            return false;
        // MSG_NOSIGNAL turns a peer that has closed into an error return; without it SIGPIPE would
        // end the process.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Returns whatever arrived before the deadline, an error or the end of the stream, so the caller
// has to compare it with kAnswer in full.
std::string readAnswer(int fd, Clock::time_point deadline)
{
    std::string got;
    while (got.size() < kAnswer.size()) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, remainingMs(deadline)) <= 0)
            break;
        char buf[16];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// The big-endian length in front of a request; the caller has checked that its 4 bytes are there.
std::uint32_t readLength(const std::string& message)
{
    std::uint32_t n = 0;
    // The cast to unsigned char matters where char is signed: a byte of 0x80 or more would
    // otherwise set all the higher bits. Bytes 00 00 01 2c give 300.
    for (int i = 0; i < 4; ++i)
        n = (n << 8) | static_cast<unsigned char>(message[static_cast<size_t>(i)]);
    return n;
}

} // namespace

// openFiles wins over atLogin, so a request with both set decodes with atLogin false. A reopen
// request has a body of 17 + 7 = 24 bytes, giving the length bytes 00 00 00 18 and a message of 28
// bytes.
std::string encodeRequest(const InstanceRequest& request)
{
    std::string body(kMagic);
    body += '\0';
    // Files given with the login flag are still sent: dropping them would lose them without a word.
    body += request.openFiles ? "open" : request.atLogin ? "login" : "reopen";
    body += '\0';
    if (request.openFiles)
        for (const auto& f : request.files) {
            body += f;
            body += '\0';
        }
    std::string out(4, '\0');
    const auto n = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i)
        out[static_cast<size_t>(i)] = static_cast<char>((n >> (24 - 8 * i)) & 0xff);
    return out + body;
}

std::optional<InstanceRequest> decodeRequest(const std::string& message)
{
    if (message.size() < 4)
        return std::nullopt;
    const std::uint32_t n = readLength(message);
    // The final NUL guarantees that each find below succeeds, so end is never npos. Four zero
    // bytes alone pass this test but yield no fields and are refused by the next one.
    if (n != message.size() - 4 || message.back() != '\0')
        return std::nullopt;
    std::vector<std::string> fields;
    for (size_t at = 4; at < message.size();) {
        const size_t end = message.find('\0', at);
        fields.emplace_back(message, at, end - at);
        at = end + 1;
    }
    if (fields.size() < 2 || fields[0] != kMagic)
        return std::nullopt;
    InstanceRequest r;
    if (fields[1] == "login") {
        r.atLogin = true;
    } else if (fields[1] == "open") {
        r.openFiles = true;
        for (size_t i = 2; i < fields.size(); ++i) {
            // Relative paths are refused, as the two processes may have different working
            // directories. One bad path rejects the whole request; an open request without paths
            // is accepted.
            if (fields[i].empty() || fields[i][0] != '/')
                return std::nullopt;
            r.files.push_back(fields[i]);
        }
    } else if (fields[1] != "reopen") {
        return std::nullopt;
    }
    if (!r.openFiles && fields.size() != 2)
        return std::nullopt;
    return r;
}

std::string defaultInstanceDir()
{
    // A variable set to an empty string counts as unset. The user id in the fallback name keeps
    // users of a shared temporary directory apart.
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
        return std::string(run) + "/zelvi";
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/zelvi-" + std::to_string(::getuid());
}

SingleInstance::SingleInstance(std::string dir, int lockFd)
    : dir_(std::move(dir))
    , lockFd_(lockFd)
{
}

SingleInstance::~SingleInstance()
{
    // The socket goes before the lock: in the other order a new holder could already be listening
    // at the path, and this close would remove its socket file.
    if (server_)
        server_->close(); // removes the socket file
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& dir, std::string* error)
{
    error->clear();
    if (dir.empty() || !makePrivateDir(dir)) {
        *error = "cannot use the folder " + dir;
        return nullptr;
    }
    // Close-on-exec: a program this one starts must not keep the lock after it ends.
    const std::string path = dir + "/instance.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, the one failure here that leaves
    // *error empty. The lock lasts while the descriptor stays open, so the new object takes it
    // over.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        ::close(fd);
        if (saved != EWOULDBLOCK)
            *error = "cannot lock " + path + ": " + std::strerror(saved);
        return nullptr;
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(dir, fd));
}

std::string SingleInstance::handOver(
    const std::string& dir, const InstanceRequest& request, std::chrono::milliseconds patience)
{
    // One deadline spans connecting, sending and waiting for the answer. Even with a patience of
    // zero, one connection attempt is made.
    const auto deadline = Clock::now() + patience;
    const std::string path = dir + "/instance.sock";
    // The running instance may still be starting and not listen yet.
    int fd = -1;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        fd = connectTo(path);
        if (fd >= 0 || Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (fd < 0)
        return "cannot reach the running zelvi at " + path + ": " + std::strerror(errno);
    // Stays empty when sending fails, so that case ends in the same error text as a missing
    // answer.
    std::string answer;
    if (writeAll(fd, encodeRequest(request), deadline))
        answer = readAnswer(fd, deadline);
    ::close(fd);
    if (answer != kAnswer)
        return "the running zelvi did not answer";
    return {};
}

std::string SingleInstance::listen()
{
    const QString path = QString::fromStdString(socketPath());
    // Holding the lock, any socket there is one a previous holder left behind.
    QLocalServer::removeServer(path);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path))
        return "cannot listen on " + socketPath() + ": " + server_->errorString().toStdString();
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection())
            serve(peer);
    });
    zelvipipe::debugLog("instance: listening on ", socketPath());
    return {};
}

// The buffer is shared with the readyRead handler because a request may arrive in several pieces;
// it lives as long as that connection does. The timeout uses the peer as its context, so it does
// not fire once the peer is deleted.
void SingleInstance::serve(QLocalSocket* peer)
{
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    // A peer that says too little, too slowly, is dropped.
    QTimer::singleShot(kRequestTimeout, peer, [peer] { peer->abort(); });
    auto buffer = std::make_shared<std::string>();
    connect(peer, &QLocalSocket::readyRead, this, [this, peer, buffer] {
        const QByteArray chunk = peer->readAll();
        buffer->append(chunk.constData(), static_cast<size_t>(chunk.size()));
        if (buffer->size() < 4)
            return;
        const std::uint32_t n = readLength(*buffer);
        // The limit is tested first, which also keeps n + 4 from wrapping around. Bytes beyond the
        // announced length drop the peer, since a connection carries a single request.
        if (n > kMaxRequest || buffer->size() > n + 4) {
            peer->abort();
            return;
        }
        if (buffer->size() < n + 4)
            return;
        auto request = decodeRequest(*buffer);
        buffer->clear();
        if (!request) {
            peer->abort();
            return;
        }
        peer->write(kAnswer.data(), static_cast<qint64>(kAnswer.size()));
        // Unlike abort, this lets the answer still waiting to be written go out before the socket
        // closes.
        peer->disconnectFromServer();
        zelvipipe::debugLog("instance: request ",
            request->atLogin         ? "login"
                : request->openFiles ? "open-files"
                                     : "reopen",
            " with ", request->files.size(), " files");
        emit requested(*request);
    });
}

} // namespace zelvi::shell
