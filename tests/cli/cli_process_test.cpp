// zelvi-cli as a program, over loopback: exit statuses, the JSON events of a receiving daemon, a
// peer-link node pushing a clipboard image to it, refusals and Ctrl-C. The multi-host behaviour
// (discovery, partitions, killed peers) is in tests/net.
#include "netns.h"
#include "png_writer.h"
#include "temp_dir.h"

#include "zelvipipe/bus.h"
#include "zelvipipe/sha256.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <fcntl.h>

using namespace zelvi::nettest;
using namespace std::chrono_literals;
using nlohmann::json;
using zelvipipe::testing::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, the same as
// an empty file, so a caller that expects content fails on its comparison.
std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Gives the line as JSON if it is an object with an "event" key, and nothing for other output.
// Parsing is told not to throw: a broken line comes back as a discarded value, so plain text among
// the events does not end a test.
std::optional<json> eventOf(const std::string& line)
{
    auto j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("event"))
        return std::nullopt;
    return j;
}

// Reads the child's lines until an event of that name (and passing `also`) shows.
std::optional<json> waitEvent(ChildProcess& c, const std::string& name, Clock::duration limit,
                              const std::function<bool(const json&)>& also = {})
{
    std::optional<json> found;
    // The predicate keeps the matching event in found, because waitForLine only takes a yes or no
    // for a line. Past the limit found stays empty and the caller's assertion fails. The refusal
    // test waits twice for the same name and needs the second call to give the later event.
    c.waitForLine(Clock::now() + limit, [&](const std::string& l) {
        auto e = eventOf(l);
        if (e && (*e)["event"] == name && (!also || also(*e)))
            found = e;
        return found.has_value();
    });
    return found;
}

struct Run {
    std::optional<int> code;
    std::vector<std::string> out; // stdout lines
    std::string err;
};

// Runs a command to its end with stdout and stderr apart.
Run runApart(const std::vector<std::string>& argv, const std::string& errPath, Clock::duration limit = 20s)
{
    auto p = spawnProcess(argv, { errPath });
    const auto deadline = Clock::now() + limit;
    while (p->readLine(deadline)) {
    }
    // Braces evaluate their members from left to right, so the error file is read only after the
    // wait for the exit; read earlier, it could lack the last messages.
    Run r { p->waitExit(deadline), p->lines(), slurp(errPath) };
    return r;
}

// Every line a --json run printed on stdout is one JSON object with "event" first.
void expectJsonLines(const std::vector<std::string>& lines, const std::string& what)
{
    for (const auto& l : lines) {
        // ordered_json keeps the keys in the order of the text. Plain json sorts them, so the
        // listening event would show "addresses" first and the check for "event" would fail.
        auto j = nlohmann::ordered_json::parse(l, nullptr, false);
        EXPECT_TRUE(!j.is_discarded() && j.is_object() && !j.empty() && j.begin().key() == "event")
            << what << ": " << l;
    }
}

std::time_t mtimeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : 0;
}

// The permission and special bits; 0 when it cannot be read.
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    // The mask keeps the set-user-ID bit too, so a script that arrived as 04755 would not pass for
    // 0755.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class CliProcess : public ::testing::Test {
protected:
    // zelvi-cli COMMAND on loopback only, with its own key directory.
    std::vector<std::string> cli(const std::string& command, const std::string& keys,
                                 std::vector<std::string> more = {}) const
    {
        // Port 0 lets the system choose a free port, so tests do not collide on a fixed one. The
        // command's own options and paths come after these through more.
        std::vector<std::string> argv { ZELVI_CLI_PATH, command, "--no-discovery", "--listen", "127.0.0.1:0",
                                        "--identity-dir", tmp / keys, "--json" };
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    }

    // Starts a receiving daemon and returns its port.
    int startDaemon(std::vector<std::string> more = {})
    {
        more.insert(more.begin(), { "--receive-dir", rx.path(), "--alias", "receiver" });
        daemon = spawnProcess(cli("daemon", "daemon-keys", more), { tmp / "daemon.err" });
        auto l = waitEvent(*daemon, "listening", 10s);
        // ASSERT macros return without a value and cannot be used in a function that returns int.
        // A failure is therefore recorded here and 0 returned, which the callers stop on with
        // ASSERT_GT(port, 0).
        if (!l) {
            ADD_FAILURE() << "no listening event: " << ::testing::PrintToString(daemon->lines()) << slurp(tmp / "daemon.err");
            return 0;
        }
        // Bound to loopback, the node names only that address.
        EXPECT_EQ((*l)["addresses"], json::array({ "127.0.0.1" }));
        return (*l)["port"].get<int>();
    }

    TempDir tmp;
    TempDir rx;
    // Declared last and so destroyed first, before the directories that its process works in.
    std::unique_ptr<ChildProcess> daemon;
};

} // namespace

TEST_F(CliProcess, ExitStatuses)
{
    std::ofstream(tmp / "note.txt") << "x";
    // Too long for one argument of exec: it comes on standard input.
    std::ofstream(tmp / "long.txt") << std::string(262145, 'x');
    // A shell command line of the same arguments, each in single quotes, with the file as standard
    // input. The file is one byte over the limit: 262145 against 262144.
    std::string tooLong;
    for (const auto& a : cli("text", "k", { "-" }))
        tooLong += "'" + a + "' ";
    tooLong += "< '" + tmp / "long.txt" + "'";
    struct Case {
        std::vector<std::string> argv;
        int code;
        std::string says;
    };
    // The statuses fall into four groups: 0 for help, 2 for a command line that is wrong in
    // itself, 1 for a run that fails on its input or files, and 3 when no wanted peer shows up in
    // time. note.txt/inbox lies below a regular file, so it cannot be created even by root. The
    // waits are short since no peer can appear: discovery is off and no address is given.
    const Case cases[] = {
        { { ZELVI_CLI_PATH, "--help" }, 0, "zelvi-cli send [options] PATH..." },
        { { ZELVI_CLI_PATH, "send", "--help" }, 0, "lexical order" },
        { { ZELVI_CLI_PATH }, 2, "Try 'zelvi-cli --help'" },
        { { ZELVI_CLI_PATH, "send", "--wait", "x", "a" }, 2, "--wait wants a number" },
        { { ZELVI_CLI_PATH, "doctor", "--help" }, 0, "Findings:" },
        // Refused before the doctor sends anything.
        { { ZELVI_CLI_PATH, "doctor", "-q", "--json" }, 2,
            "{\"event\":\"error\",\"message\":\"--quiet does not apply to doctor\",\"usage\":true}" },
        { cli("text", "k", { "  \n " }), 2, "blank" },
        { cli("send", "k", { tmp / "nothing-here" }), 1, "nothing to send" },
        { cli("send", "k", { "--frobnicate", "x" }), 2, "{\"event\":\"error\",\"message\":\"unknown option '--frobnicate'\",\"usage\":true}" },
        { cli("daemon", "k", { "--receive-dir", tmp / "note.txt/inbox" }), 1, "cannot use the receive folder" },
        { cli("daemon", "k", { "--allow-file", tmp / "no-such-file" }), 1, "cannot read the allow file" },
        { { "sh", "-c", tooLong }, 1, "at most 262144" },
        { cli("send", "k", { "--wait", "0.3", tmp / "note.txt" }), 3, "no peer found within 0.3 s" },
        { cli("text", "k", { "--wait", "0.2", "--to", "pi", "hi" }), 3, "no peer named 'pi'" },
        { cli("peers", "k", { "--wait", "0.2" }), 3, "\"peers\":[]" },
    };
    for (const auto& c : cases) {
        auto r = runCommand(c.argv);
        EXPECT_EQ(r.exitCode, c.code) << ::testing::PrintToString(c.argv) << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << ::testing::PrintToString(c.argv) << "\n" << r.output;
    }
}

TEST_F(CliProcess, DaemonReportsFilesTextsAndImages)
{
    // The daemon inherits it; the modes checked below are those of the usual umask.
    const mode_t savedUmask = ::umask(022);
    const int port = startDaemon();
    ASSERT_GT(port, 0);
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    std::filesystem::create_directories(tmp / "album/sub");
    std::ofstream(tmp / "album/sub/a.txt") << "alpha";
    std::ofstream(tmp / "album/.hidden") << "never sent";
    // The access time is set to now and the modification time to 1600000000. A moment in the past
    // cannot be confused with the time of arrival.
    const timespec times[2] = { { 0, UTIME_NOW }, { 1600000000, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / "album/sub/a.txt").c_str(), times, 0), 0);

    auto send = runCommand(cli("send", "sender-keys", { "--connect", endpoint, tmp / "album" }));
    ASSERT_EQ(send.exitCode, 0) << send.output;
    EXPECT_NE(send.output.find("\"event\":\"sent\",\"files\":1,\"of\":1,\"bytes\":5,\"to\":\"receiver\""),
              std::string::npos)
        << send.output;

    auto file = waitEvent(*daemon, "file", 10s);
    ASSERT_TRUE(file) << ::testing::PrintToString(daemon->lines());
    EXPECT_EQ((*file)["name"], "album/sub/a.txt");
    EXPECT_EQ((*file)["path"], rx / "album/sub/a.txt");
    EXPECT_EQ((*file)["size"], 5);
    EXPECT_EQ((*file)["mime"], "text/plain");
    EXPECT_EQ(slurp(rx / "album/sub/a.txt"), "alpha");
    EXPECT_EQ(mtimeOf(rx / "album/sub/a.txt"), 1600000000) << "the sender's modification time is kept";
    EXPECT_FALSE(std::filesystem::exists(rx / "album/.hidden"));
    EXPECT_EQ(modeOf(rx / "album/sub/a.txt"), 0644u);

    // Scripts arrive executable, given by themselves or inside a folder; nothing else does.
    std::filesystem::create_directories(tmp / "tools");
    std::ofstream(tmp / "deploy.sh") << "#!/bin/sh\necho deploy\n";
    std::ofstream(tmp / "tools/build.sh") << "#!/bin/sh\necho build\n";
    std::ofstream(tmp / "tools/README") << "read me";
    // The modes sent differ from those expected on arrival: 0700 becomes 0755, 04755 loses its
    // special bit and 0664 becomes 0644. What carries over is whether the file is executable; the
    // rest follows the daemon's umask of 022.
    ASSERT_EQ(::chmod((tmp / "deploy.sh").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((tmp / "tools/build.sh").c_str(), 04755), 0);
    ASSERT_EQ(::chmod((tmp / "tools/README").c_str(), 0664), 0);
    auto scripts = runCommand(cli("send", "sender-keys", { "--connect", endpoint, tmp / "deploy.sh", tmp / "tools" }));
    ASSERT_EQ(scripts.exitCode, 0) << scripts.output;
    // The names stand in sending order, the given paths in turn and a folder's files by byte value
    // ("R" before "b"), so each wait only has to look forward in the daemon's output.
    for (const char* name : { "deploy.sh", "tools/README", "tools/build.sh" })
        ASSERT_TRUE(waitEvent(*daemon, "file", 10s, [&](const json& e) { return e["name"] == name; }))
            << name << ": " << ::testing::PrintToString(daemon->lines());
    EXPECT_EQ(modeOf(rx / "deploy.sh"), 0755u);
    EXPECT_EQ(modeOf(rx / "tools/build.sh"), 0755u);
    EXPECT_EQ(modeOf(rx / "tools/README"), 0644u);
    auto ran = runCommand({ rx / "tools/build.sh" });
    EXPECT_EQ(ran.exitCode, 0) << ran.output;
    EXPECT_EQ(ran.output, "build\n");

    auto text = runCommand(cli("text", "sender-keys", { "--connect", endpoint, "--to", "receiver", "  two\nlines " }));
    ASSERT_EQ(text.exitCode, 0) << text.output;
    auto got = waitEvent(*daemon, "text", 10s);
    ASSERT_TRUE(got) << ::testing::PrintToString(daemon->lines());
    EXPECT_EQ((*got)["text"], "two\nlines");
    EXPECT_EQ((*got)["from"].get<std::string>().empty(), false);

    // A clipboard image from a node of the peer link itself is stored as a PNG file.
    zelvitest::PngImage img;
    img.width = 2;
    img.height = 1;
    img.samples = { 255, 0, 0, 255, 0, 0, 255, 128 };
    const auto png = zelvitest::encodePng(img);
    auto identity = zelvipipe::LoadIdentity(tmp / "bus-keys");
    ASSERT_TRUE(identity);
    zelvipipe::BusConfig cfg;
    cfg.Identity = *identity;
    cfg.Alias = [] { return std::string("painter"); };
    cfg.Addr = "127.0.0.1:0";
    cfg.DisableRadar = true;
    auto bus = zelvipipe::StartBus(std::move(cfg));
    ASSERT_TRUE(bus);
    (*bus)->ConnectEndpoint("127.0.0.1", port);
    // The link may not be up yet when ConnectEndpoint returns, so the peer count is polled for up
    // to 10 s. An image pushed before that could find no receiver.
    for (auto end = Clock::now() + 10s; (*bus)->PeerCount() == 0 && Clock::now() < end;)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ((*bus)->PeerCount(), 1);
    auto pushed = (*bus)->PushClipImage(zelvipipe::CancelToken().withTimeout(10s), png, false, {});
    ASSERT_TRUE(pushed) << pushed.error().message();
    auto image = waitEvent(*daemon, "image", 10s);
    ASSERT_TRUE(image) << ::testing::PrintToString(daemon->lines());
    EXPECT_EQ((*image)["from"], "painter");
    EXPECT_EQ((*image)["bytes"], png.size());
    const std::string path = (*image)["path"];
    EXPECT_TRUE(path.starts_with(rx.path() + "/clipboard-") && path.ends_with(".png")) << path;
    EXPECT_EQ(slurp(path), std::string(png.begin(), png.end()));
    (*bus)->Stop();

    // Ctrl-C ends an idle daemon at once, with success.
    const auto t0 = Clock::now();
    daemon->sendSignal(SIGINT);
    // The wait allows 3 s although the limit is 1 s, so a slow stop is told apart from a daemon
    // that does not stop.
    auto code = daemon->waitExit(Clock::now() + 3s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    EXPECT_LT(Clock::now() - t0, 1s);
    ::umask(savedUmask);
}

TEST_F(CliProcess, RefusalsAreFailuresOnBothSides)
{
    const int port = startDaemon({ "--no-accept" });
    ASSERT_GT(port, 0);
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    std::ofstream(tmp / "f.bin") << "data";
    auto send = runCommand(cli("send", "sender-keys", { "--connect", endpoint, tmp / "f.bin" }));
    EXPECT_EQ(send.exitCode, 1) << send.output;
    EXPECT_NE(send.output.find("auto-receive paused"), std::string::npos) << send.output;
    EXPECT_NE(send.output.find("\"event\":\"error\""), std::string::npos) << send.output;
    EXPECT_NE(send.output.find("\"event\":\"sent\",\"files\":0,\"of\":1"), std::string::npos) << send.output;
    EXPECT_FALSE(std::filesystem::exists(rx / "f.bin"));
    auto refused = waitEvent(*daemon, "refused", 10s);
    ASSERT_TRUE(refused) << ::testing::PrintToString(daemon->lines());
    EXPECT_EQ((*refused)["item"], "file");
    EXPECT_EQ((*refused)["name"], "f.bin");
    EXPECT_EQ((*refused)["reason"], "auto-receive paused");

    // A text has no acknowledgement: the sender can only say it handed it over; the receiver
    // says it dropped it.
    auto text = runCommand(cli("text", "sender-keys", { "--connect", endpoint, "hello?" }));
    EXPECT_EQ(text.exitCode, 0) << text.output;
    EXPECT_NE(text.output.find("\"acknowledged\":false"), std::string::npos) << text.output;
    // The same event name as for the file above; the item and the six bytes of "hello?" show that
    // this is the text's refusal.
    auto dropped = waitEvent(*daemon, "refused", 10s);
    ASSERT_TRUE(dropped) << ::testing::PrintToString(daemon->lines());
    EXPECT_EQ((*dropped)["item"], "text");
    EXPECT_EQ((*dropped)["bytes"], 6);

    // Another daemon on the same key directory would share its NodeID: refused.
    auto second = runCommand(cli("daemon", "daemon-keys", { "--receive-dir", rx.path() }));
    // The first daemon must still be running here, holding daemon-keys, so this check stays before
    // the SIGTERM below.
    EXPECT_EQ(second.exitCode, 1) << second.output;
    EXPECT_NE(second.output.find("another zelvi-cli"), std::string::npos) << second.output;

    // SIGTERM stops the daemon like Ctrl-C.
    daemon->sendSignal(SIGTERM);
    auto code = daemon->waitExit(Clock::now() + 3s);
    ASSERT_TRUE(code);
    // A requested stop is success for a daemon: 0, and not the 143 (128 + 15) that the help lists
    // among the exit statuses.
    EXPECT_EQ(*code, 0);
}

TEST_F(CliProcess, SkippedPathsAndUnlistedSendersFailLoudly)
{
    // Only one NodeID may send; it is not the sender's.
    const int port = startDaemon({ "--allow", "00112233445566778899aabbccddeeff" });
    ASSERT_GT(port, 0);
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    std::ofstream(tmp / "ok.txt") << "fine";
    auto refused = runApart(cli("send", "sender-keys", { "--connect", endpoint, tmp / "ok.txt" }), tmp / "s1.err");
    EXPECT_EQ(refused.code, 1) << refused.err;
    EXPECT_NE(refused.err.find("sender not on the receiver's allow list"), std::string::npos) << refused.err;
    auto event = waitEvent(*daemon, "refused", 10s);
    ASSERT_TRUE(event) << ::testing::PrintToString(daemon->lines());
    EXPECT_EQ((*event)["reason"], "sender not on the receiver's allow list");
    // Must come before the next startDaemon, which uses the same key directory and would be
    // refused while this process lives. Assigning the new daemon does not help, as the old object
    // goes only after the new process has been spawned.
    daemon->terminate();

    // A missing path among good ones: what could go, goes; the run fails and says what was skipped.
    const int again = startDaemon();
    ASSERT_GT(again, 0);
    auto partial = runApart(cli("send", "sender-keys", { "--connect", "127.0.0.1:" + std::to_string(again),
                                                          tmp / "ok.txt", tmp / "missing.txt" }),
                            tmp / "s2.err");
    EXPECT_EQ(partial.code, 1) << partial.err;
    ASSERT_FALSE(partial.out.empty());
    auto sent = json::parse(partial.out.back());
    EXPECT_EQ(sent["event"], "sent");
    EXPECT_EQ(sent["files"], 1);
    EXPECT_EQ(sent["of"], 2);
    EXPECT_EQ(sent["skipped"][0]["path"], tmp / "missing.txt");
    EXPECT_NE(partial.err.find("skipping " + tmp / "missing.txt"), std::string::npos) << partial.err;
    // Waiting for the event first makes sure that the file has arrived before it is read. The
    // first daemon refused ok.txt, so the content can only come from this one.
    EXPECT_TRUE(waitEvent(*daemon, "file", 10s));
    EXPECT_EQ(slurp(rx / "ok.txt"), "fine");
}

TEST_F(CliProcess, JsonRunsPrintOnlyJsonOnStdout)
{
    const int port = startDaemon();
    ASSERT_GT(port, 0);
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    std::ofstream(tmp / "a.txt") << "a";
    // Successes, failures and usage errors, down to a --json without a command, since each way out
    // must still print JSON. The runs can share the key directory k because they go one after the
    // other.
    const std::vector<std::vector<std::string>> runs {
        cli("send", "k", { "--connect", endpoint, tmp / "a.txt", tmp / "missing" }),
        cli("text", "k", { "--connect", endpoint, "hi" }),
        cli("peers", "k", { "--connect", endpoint, "--min-peers", "1" }),
        cli("peers", "k", { "--wait", "0" }),
        cli("send", "k", { "--frobnicate" }),
        cli("text", "k", { " " }),
        cli("send", "k", { "--wait", "0", tmp / "missing" }),
        { ZELVI_CLI_PATH, "--json" },
    };
    for (const auto& argv : runs) {
        auto r = runApart(argv, tmp / "run.err");
        EXPECT_TRUE(r.code.has_value()) << ::testing::PrintToString(argv);
        EXPECT_FALSE(r.out.empty()) << ::testing::PrintToString(argv) << r.err;
        expectJsonLines(r.out, ::testing::PrintToString(argv));
    }
    daemon->sendSignal(SIGTERM);
    ASSERT_EQ(daemon->waitExit(Clock::now() + 5s), 0);
    // The exit comes first and then the rest of the output is drained, so lines printed while
    // stopping are checked as well.
    while (daemon->readLine(Clock::now() + 1s)) {
    }
    expectJsonLines(daemon->lines(), "daemon");
    EXPECT_GE(daemon->lines().size(), 4u); // listening, peer events, file, text
}
