// What reaches the terminal: text from peers is escaped, event lines and JSON objects carry the
// fields scripts read, and bytes that are not UTF-8 never break the JSON output.
#include "doctor_format.h"
#include "event_format.h"
#include "event_printer.h"
#include "terminal_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace zelvi::cli;

namespace {

// A peer with fixed details, so the expected lines can be written out in full. The alias is the
// part a remote user picks, so the tests pass their awkward text through it.
zelvipipe::PeerInfo peer(std::string alias)
{
    zelvipipe::PeerInfo p;
    p.ID = *zelvipipe::NodeID::fromHex("00112233445566778899aabbccddeeff");
    p.Alias = std::move(alias);
    p.IP = "10.77.0.2";
    p.ListenPort = 53319;
    p.Platform = "Linux";
    return p;
}

} // namespace

TEST(Printable, EscapesWhatCouldControlTheTerminal)
{
    struct Case {
        std::string in, out;
    };
    // A backslash is doubled, so a name that really contains "\n" as two characters can't be
    // confused with an escaped line break. Valid UTF-8 passes unchanged; a stray or cut-off byte
    // is shown as \x and its value. Some literals are split because a hex escape would take in a
    // following "e" or "3".
    const Case cases[] = {
        { "plain name.txt", "plain name.txt" },
        { "Gr\xc3\xbc\xc3\x9f" "e \xe7\x85\xa7\xe7\x89\x87", "Gr\xc3\xbc\xc3\x9f" "e \xe7\x85\xa7\xe7\x89\x87" },
        { "two\nlines\r\tend", "two\\nlines\\r\\tend" },
        { "\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07" },
        { "\x1b[2J", "\\x1b[2J" },
        { "del\x7f", "del\\x7f" },
        { "c1 \xc2\x9b" "31m", "c1 \\u009b31m" }, // the one-byte CSI of C1
        { "bad \xff\xfe utf8 \xc3", "bad \\xff\\xfe utf8 \\xc3" },
        { "back\\slash", "back\\\\slash" },
    };
    // PrintToString escapes the input, so a failure message doesn't send these sequences to the
    // terminal itself.
    for (const auto& c : cases)
        EXPECT_EQ(printable(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST(EventText, OneLinePerEventWithPeerTextEscaped)
{
    // Values without blanks or quotes stand bare. The next case has both, so its value is quoted
    // and the inner quotes get a backslash.
    EXPECT_EQ(peerUpEvent(peer("Laptop")).text,
              "peer-up alias=Laptop id=00112233445566778899aabbccddeeff ip=10.77.0.2 port=53319 platform=Linux");
    EXPECT_TRUE(peerDownEvent(peer("My \"Pi\"")).text.starts_with("peer-down alias=\"My \\\"Pi\\\"\" id="))
        << peerDownEvent(peer("My \"Pi\"")).text;
    // The text is escaped first and then has no blank, so it needs no quotes. The backslashes that
    // the escaping put in are not doubled again.
    auto t = textEvent(peer("pc"), "hello\n\x1b[31mworld");
    EXPECT_EQ(t.text, "text from=pc text=hello\\n\\x1b[31mworld");
    EXPECT_EQ(t.text.find('\n'), std::string::npos);

    zelvipipe::ReceivedFile f { "a b/c.txt", "/rx/a b/c.txt", "a b/c.txt", 12, "text/plain", false };
    EXPECT_EQ(fileEvent(peer("pc"), f).text,
              "file from=pc name=\"a b/c.txt\" path=\"/rx/a b/c.txt\" size=12 mime=text/plain");
    EXPECT_EQ(progressEvent({ "pc", "big.iso", "in", 65536, 1048576, false }).text,
              "progress in peer=pc name=big.iso 65536/1048576");
    EXPECT_EQ(progressEvent({ "pc", "big.iso", "out", 1048576, 1048576, true }).text,
              "progress out peer=pc name=big.iso 1048576/1048576 done");
    // When every file went, one count is enough. Otherwise the line says "1 of 3" and names each
    // skipped path with its reason.
    EXPECT_EQ(sentEvent({ 3, 3, 1536, "all peers", "all", {} }).text, "sent 3 files (1.5 KiB) to all peers");
    EXPECT_EQ(sentEvent({ 1, 3, 10, "pi", "aa", { { "/d/secret", "Permission denied" }, { "/gone", "No such file" } } })
                  .text,
              "sent 1 of 3 files (10 B) to pi; skipped: /d/secret: Permission denied; /gone: No such file");
    EXPECT_EQ(textSentEvent(12, "pi", "aa").text, "text handed to the link for pi (12 bytes; texts are not acknowledged)");
    EXPECT_EQ(peersEvent({}).text, "no peers");

    using enum zelvipipe::InboundFailure::Outcome;
    EXPECT_EQ(inboundFailureEvent(peer("pc"), { Refused, "file", "a b.txt", "auto-receive paused", 0 }).text,
              "refused from=pc item=file name=\"a b.txt\" reason=\"auto-receive paused\"");
    // An aborted item shows how many bytes had arrived. A refused one doesn't, even if its count
    // isn't 0: printOneOfEach gives one with 2 bytes and the expected line has no bytes field.
    EXPECT_EQ(inboundFailureEvent(peer("pc"), { Aborted, "image", "clipboard.png", "gone", 4 }).text,
              "aborted from=pc item=image name=clipboard.png reason=gone bytes=4");
}

TEST(EventJson, EventNameFirstAndTheDocumentedFields)
{
    // Goes through jsonLine, so the tests see what a script would read. The ordered type keeps the
    // keys as written; the plain json type sorts them, and "alias" would then come before "event".
    auto parse = [](const Event& e) { return nlohmann::ordered_json::parse(jsonLine(e)); };
    auto up = parse(peerUpEvent(peer("Laptop")));
    EXPECT_EQ(up.begin().key(), "event");
    EXPECT_EQ(up["event"], "peer-up");
    EXPECT_EQ(up["id"], "00112233445566778899aabbccddeeff");
    EXPECT_EQ(up["alias"], "Laptop");
    EXPECT_EQ(up["ip"], "10.77.0.2");
    EXPECT_EQ(up["port"], 53319);

    auto listening = parse(listeningEvent(40001, peer("x").ID, "me", { "10.77.0.1" }));
    EXPECT_EQ(listening["port"], 40001);
    EXPECT_EQ(listening["addresses"], nlohmann::ordered_json::array({ "10.77.0.1" }));

    auto prog = parse(progressEvent({ "pc", "big.iso", "in", 10, 20, false }));
    EXPECT_EQ(prog["direction"], "in");
    EXPECT_EQ(prog["name"], "big.iso");
    EXPECT_EQ(prog["bytes"], 10);
    EXPECT_EQ(prog["total"], 20);

    zelvipipe::ReceivedFile f { "n", "/rx/n", "n", 5, "application/octet-stream", false };
    auto file = parse(fileEvent(peer("pc"), f));
    // Checks that the names exist, as scripts look the fields up by them.
    for (const char* key : { "from", "fromId", "name", "path", "size", "mime" })
        EXPECT_TRUE(file.contains(key)) << key;
    // "from" is the alias, as in the text form.
    EXPECT_EQ(file["from"], "pc");
    EXPECT_EQ(file["fromId"], "00112233445566778899aabbccddeeff");
    auto image = parse(imageEvent(peer("pc"), 99, "/rx/clipboard-101010.png"));
    EXPECT_EQ(image["bytes"], 99);
    EXPECT_EQ(image["path"], "/rx/clipboard-101010.png");

    // The event is named after the outcome, so a script can tell failed, refused and aborted items
    // apart without reading the reason.
    auto failed = parse(inboundFailureEvent(peer("pc"), { zelvipipe::InboundFailure::Outcome::Failed, "file", "x.bin",
                                                          "zelvipipe: SHA-256 checksum mismatch", 7 }));
    EXPECT_EQ(failed["event"], "failed");
    EXPECT_EQ(failed["from"], "pc");
    EXPECT_EQ(failed["reason"], "zelvipipe: SHA-256 checksum mismatch");
    EXPECT_EQ(failed["bytes"], 7);
    auto sent = parse(sentEvent({ 1, 2, 5, "pi", "aa", { { "/x", "Permission denied" } } }));
    // "files" counts what was sent and "of" what was asked for; the difference is listed under
    // "skipped".
    EXPECT_EQ(sent["files"], 1);
    EXPECT_EQ(sent["of"], 2);
    EXPECT_EQ(sent["skipped"][0]["path"], "/x");
    // A JSON boolean, not the string "false".
    EXPECT_EQ(parse(textSentEvent(3, "pi", "aa"))["acknowledged"], false);
    EXPECT_EQ(parse(errorEvent("bad option", true))["usage"], true);

    auto peers = parse(peersEvent({ peer("a"), peer("b") }));
    ASSERT_EQ(peers["peers"].size(), 2u);
    EXPECT_EQ(peers["peers"][1]["alias"], "b");
}

TEST(EventJson, TextThatIsNotUtf8IsReplacedNotThrown)
{
    std::string line;
    // nlohmann's dump() throws on invalid UTF-8 by default, so jsonLine has to ask for
    // replacement. 0xff becomes U+FFFD. 0xc3 announces a second byte, but 0x28 can't be one, so
    // just the 0xc3 is replaced and the "(" survives.
    ASSERT_NO_THROW(line = jsonLine(textEvent(peer("bad\xff"), "x\xc3\x28y\n")));
    // The line break in the text is written as an escape, which keeps one object on one line;
    // parsing brings it back.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    auto j = nlohmann::json::parse(line);
    EXPECT_EQ(j["from"], "bad\xef\xbf\xbd");
    EXPECT_EQ(j["text"], "x\xef\xbf\xbd(y\n");
}

TEST(DoctorOutput, FindingsInBothFormsWithPeerTextEscaped)
{
    zelvipipe::Finding f { "peer-linked", zelvipipe::Severity::Ok, "evil\x1b[2J (10.77.0.2:53319) was linked", {},
        "" };
    // fact() can be chained, and the facts are printed in the order they were added.
    f.fact("peer", "10.77.0.2:53319").fact("alias", "evil\x1b[2J\nname").fact("setup-ms", "3.0");
    const Event e = findingEvent(f);
    // The severity is padded to 9 columns and the second line is indented by the same 9, so the
    // columns line up. The remedy is empty, so there is no "fix:" line.
    EXPECT_EQ(e.text,
        "ok       peer-linked: evil\\x1b[2J (10.77.0.2:53319) was linked\n"
        "         peer=10.77.0.2:53319 alias=evil\\x1b[2J\\nname setup-ms=3.0");
    auto j = nlohmann::ordered_json::parse(jsonLine(e));
    EXPECT_EQ(j["event"], "finding");
    EXPECT_EQ(j["severity"], "ok");
    EXPECT_EQ(j["code"], "peer-linked");
    // The JSON form carries the alias as the peer sent it. JSON has its own escaping, and the
    // terminal form would hand scripts a changed value.
    EXPECT_EQ(j["facts"]["alias"], "evil\x1b[2J\nname");
    EXPECT_EQ(j["remedy"], "");

    // The reverse of the finding above: no facts, so no line for them, but a remedy, which is
    // printed after "fix:".
    zelvipipe::Finding p { "tcp-port-taken", zelvipipe::Severity::Problem, "taken", {}, "stop it" };
    EXPECT_EQ(findingEvent(p).text, "problem  tcp-port-taken: taken\n         fix: stop it");

    zelvipipe::Diagnosis d;
    d.Findings = { p, f };
    d.PeersFound = 1;
    d.PeersLinked = 1;
    const Event done = doctorEvent(d);
    // The problems and warnings are counted from the severities of the findings: one Problem and
    // one Ok. A count of 1 takes the singular, 0 the plural.
    EXPECT_EQ(done.text, "doctor: 1 peer found, 1 linked; 1 problem, 0 warnings");
    auto dj = nlohmann::ordered_json::parse(jsonLine(done));
    EXPECT_EQ(dj["peersLinked"], 1);
    EXPECT_EQ(dj["problems"], 1);
}

namespace {

// What a printer wrote to its two streams.
struct Captured {
    std::string out, err;
};

// Runs body with a printer that writes to two memory streams and returns what arrived on each. The
// printer's block ends first, so that whatever it writes on destruction is included.
template <typename Body> Captured capture(bool json, bool quiet, Body body)
{
    char* outBuf = nullptr;
    char* errBuf = nullptr;
    size_t outLen = 0, errLen = 0;
    std::FILE* out = ::open_memstream(&outBuf, &outLen);
    std::FILE* err = ::open_memstream(&errBuf, &errLen);
    {
        EventPrinter p(json, quiet, false, out, err);
        body(p);
    }
    // open_memstream sets the pointer and length when the stream is flushed or closed, so they are
    // read after fclose. The buffers then belong to the caller, who has to free them.
    std::fclose(out);
    std::fclose(err);
    Captured c { std::string(outBuf, outLen), std::string(errBuf, errLen) };
    std::free(outBuf);
    std::free(errBuf);
    return c;
}

// Sends one of each kind through the printer: two status events, a result, a refusal, a note and
// an error. The four captures below differ in just the json and quiet flags, so they show where
// each kind goes.
void printOneOfEach(EventPrinter& p)
{
    p.emit(listeningEvent(53319, peer("me").ID, "me", {}));
    p.progress({ "pc", "big.iso", "in", 10, 20, false });
    zelvipipe::ReceivedFile f { "n", "/rx/n", "n", 5, "text/plain", false };
    p.emit(fileEvent(peer("pc"), f));
    p.emit(inboundFailureEvent(peer("pc"), { zelvipipe::InboundFailure::Outcome::Refused, "text", "", "no", 2 }));
    p.note("a note");
    p.error("it broke");
}

// The "event" of each JSON line.
std::vector<std::string> eventNames(const std::string& out)
{
    std::vector<std::string> names;
    // Takes the text up to each line break, so an object without one at its end is not counted.
    // Invalid JSON makes parse() throw and fails the test.
    for (size_t pos = 0, nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1)
        names.push_back(nlohmann::json::parse(out.substr(pos, nl - pos))["event"]);
    return names;
}

size_t lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

} // namespace

TEST(EventPrinter, ResultsOnStdoutDiagnosticsOnStderrEverythingJsonOnStdout)
{
    auto text = capture(false, false, printOneOfEach);
    EXPECT_EQ(text.out, "file from=pc name=n path=/rx/n size=5 mime=text/plain\n");
    // Without json, a script that reads stdout gets the received file and nothing else.
    EXPECT_EQ(lines(text.err), 5u) << text.err; // listening, progress, refused, note, error
    EXPECT_NE(text.err.find("listening port=53319"), std::string::npos);
    EXPECT_NE(text.err.find("refused from=pc item=text"), std::string::npos);

    // Quiet drops the listening, progress and note lines. The refusal and the error stay, since
    // something did not work, and stdout is the same as before.
    auto quiet = capture(false, true, printOneOfEach);
    EXPECT_EQ(quiet.out, text.out);
    EXPECT_EQ(quiet.err, "refused from=pc item=text name=\"\" reason=no\nzelvi-cli: it broke\n");

    // The error goes out twice, as an object on stdout and as plain text on stderr. The note has
    // no JSON form and stays on stderr.
    auto json = capture(true, false, printOneOfEach);
    EXPECT_EQ(eventNames(json.out), (std::vector<std::string> { "listening", "progress", "file", "refused", "error" }));
    EXPECT_EQ(json.err, "zelvi-cli: a note\nzelvi-cli: it broke\n");

    // Quiet removes the same kinds here as in the text form. The refusal moves from stderr to
    // stdout because it is an event, and in JSON mode events go there.
    auto quietJson = capture(true, true, printOneOfEach);
    EXPECT_EQ(lines(quietJson.out), 3u) << quietJson.out; // file, refused, error
    EXPECT_EQ(quietJson.err, "zelvi-cli: it broke\n");
}

TEST(DoctorOutput, FindingsAndTheOutcomeAreResultsOnStdout)
{
    zelvipipe::Finding ok { "interface-used", zelvipipe::Severity::Ok, "eth0 is used", {}, "" };
    zelvipipe::Finding warn { "udp-blocked-between-peers", zelvipipe::Severity::Warning, "no beacon", {}, "allow UDP" };
    zelvipipe::Diagnosis d;
    d.Findings = { warn, ok };
    // The findings go out in the order they are stored and the outcome comes last.
    auto printAll = [&](EventPrinter& p) {
        for (const auto& f : d.Findings)
            p.emit(findingEvent(f));
        p.emit(doctorEvent(d));
    };
    auto text = capture(false, false, printAll);
    // The warning takes two lines because it has a remedy. In JSON a finding is one object with
    // the remedy as a field, which makes three lines. A warning is what the user asked for here,
    // so it goes to stdout.
    EXPECT_EQ(lines(text.out), 4u) << text.out; // the warning and its fix, the ok finding, the outcome
    EXPECT_EQ(text.err, "");
    auto json = capture(true, false, printAll);
    EXPECT_EQ(eventNames(json.out), (std::vector<std::string> { "finding", "finding", "doctor" }));
    EXPECT_EQ(json.err, "");
}
