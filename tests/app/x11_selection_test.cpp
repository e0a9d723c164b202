// The X11 clipboard reader and owner on a display of the test's own (Xvfb), with xclip as the
// other program: the reader gets targets and text of each copy, large texts in chunks, images
// without text, and nothing within the limit from an owner that never replies; the owner's text
// is pasted in each of its forms, gives way to another program's copy and comes back with the
// next offer. The tray watch finds an XEmbed tray that starts after it.
#include "shell/linux/tray_host_watch.h"
#include "shell/linux/x11_selection_owner.h"
#include "shell/linux/x11_selection_reader.h"

#include "app_test_support.h"
#include "netns.h"
#include "temp_dir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <fstream>

using namespace zelvi::shell;
using namespace std::chrono_literals;
namespace nt = zelvi::nettest;

namespace {

bool onPath(const char* tool)
{
    return nt::runCommand({ "sh", "-c", std::string("command -v ") + tool + " >/dev/null" }).ok();
}

bool offers(const X11SelectionReader::Contents& c, const std::string& target)
{
    return std::find(c.Targets.begin(), c.Targets.end(), target) != c.Targets.end();
}

// Another client of the display that takes a selection and never answers for it.
struct SilentOwner {
    SilentOwner(const std::string& display, const std::string& selectionName)
        : c(xcb_connect(display.c_str(), nullptr))
    {
        if (xcb_connection_has_error(c))
            return;
        window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, 0, 0,
            1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        auto* atom = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(selectionName.size()), selectionName.c_str()), nullptr);
        if (!atom)
            return;
        xcb_set_selection_owner(c, window, atom->atom, XCB_CURRENT_TIME);
        auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        owns = owner && owner->owner == window;
        std::free(owner);
        std::free(atom);
    }
    ~SilentOwner() { xcb_disconnect(c); }
    SilentOwner(const SilentOwner&) = delete;
    SilentOwner& operator=(const SilentOwner&) = delete;

    xcb_connection_t* c;
    xcb_window_t window { XCB_NONE };
    bool owns { false }; // the server made it the owner
};

class X11SelectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : { "Xvfb", "xclip" })
            if (!onPath(tool))
                GTEST_SKIP() << tool << " is not installed";
        xvfb_ = nt::spawnProcess(
            { "Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "64x64x24" }, { dir_ / "xvfb.log" });
        auto number = xvfb_->readLine(nt::after(15s));
        ASSERT_TRUE(number) << "Xvfb did not start";
        display_ = ":" + *number;
        reader_ = X11SelectionReader::open(display_);
        ASSERT_TRUE(reader_);
    }

    // What xclip pastes as the target; nothing when it gets nothing within the seconds (an
    // owner that never answers would hold it up for good).
    std::optional<std::string> paste(const std::string& target, const char* seconds = "10")
    {
        auto r = nt::runCommand(
            { "timeout", seconds, "xclip", "-display", display_, "-selection", "clipboard", "-o", "-t", target });
        return r.ok() ? std::optional(r.output) : std::nullopt;
    }

    // Copies the bytes with xclip and waits until its copy is the one on the clipboard.
    void copy(const std::string& content, const std::string& target = {})
    {
        const std::string file = dir_ / ("copy" + std::to_string(copies_.size()));
        std::ofstream(file, std::ios::binary) << content;
        std::vector<std::string> argv { "xclip", "-display", display_, "-quiet", "-selection", "clipboard", "-i",
            file };
        if (!target.empty())
            argv.insert(argv.end(), { "-t", target });
        copies_.push_back(nt::spawnProcess(argv, { dir_ / "xclip.log" }));
        const std::string want = target.empty() ? "UTF8_STRING" : target;
        const auto deadline = nt::after(10s);
        while (std::chrono::steady_clock::now() < deadline) {
            if (paste(want, "1") == content)
                return;
        }
        FAIL() << "xclip's copy did not reach the clipboard";
    }

    zelvipipe::testing::TempDir dir_;
    std::unique_ptr<nt::ChildProcess> xvfb_;
    std::string display_;
    std::unique_ptr<X11SelectionReader> reader_;
    std::vector<std::unique_ptr<nt::ChildProcess>> copies_;
};

TEST_F(X11SelectionTest, ReadsTheTargetsAndTheTextOfEachCopy)
{
    EXPECT_FALSE(reader_->read(1s)) << "nobody owns the clipboard yet";

    // Above xclip's chunk size (a quarter of the server's largest request) the text comes in
    // the incremental form.
    std::string large(6 * 1024 * 1024, 'x');
    for (size_t i = 0; i < large.size(); i += 997)
        large[i] = static_cast<char>('a' + i % 26);
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        { "short", "see you at 8" },
        { "lines and UTF-8", "Grüße\r\nline two\n\n  中文 " },
        { "incremental", large },
        { "short after a large one", "on my way" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        copy(c.text);
        auto got = reader_->read(5s);
        ASSERT_TRUE(got);
        EXPECT_TRUE(offers(*got, "TARGETS"));
        EXPECT_TRUE(offers(*got, "UTF8_STRING"));
        ASSERT_TRUE(got->Text);
        EXPECT_EQ(got->Text->size(), c.text.size());
        EXPECT_TRUE(*got->Text == c.text);
    }
}

TEST_F(X11SelectionTest, AnImageHasItsTargetsButNoTextAndStaysReadable)
{
    // xclip answers any target with its one content: asked for text, a large image would come
    // in chunks, and the owner would wait for the reader to take them.
    for (const size_t size : { size_t(64), size_t(3) * 1024 * 1024 }) {
        SCOPED_TRACE(size);
        std::string png = "\x89PNG\r\n\x1a\n";
        png.resize(size, 'p');
        copy(png, "image/png");
        auto got = reader_->read(5s);
        ASSERT_TRUE(got);
        EXPECT_TRUE(offers(*got, "image/png"));
        EXPECT_FALSE(offers(*got, "UTF8_STRING"));
        EXPECT_FALSE(got->Text);
        EXPECT_TRUE(paste("image/png") == png) << "the owner no longer answers";
    }
}

TEST_F(X11SelectionTest, AnOwnerThatNeverAnswersCostsTheLimitAndNothingAfter)
{
    // An owner that takes the clipboard and never reads its requests.
    auto silent = std::make_unique<SilentOwner>(display_, "CLIPBOARD");
    ASSERT_TRUE(silent->owns);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(reader_->read(300ms));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);

    // The next owner's answers are its own, whatever the silent one did.
    copy("after the silent one");
    silent.reset();
    auto got = reader_->read(5s);
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->Text);
    EXPECT_EQ(*got->Text, "after the silent one");
}

TEST_F(X11SelectionTest, TheOwnersTextIsPastedInEachFormUntilAnotherProgramCopies)
{
    auto owner = X11SelectionOwner::open(display_);
    ASSERT_TRUE(owner);
    const struct {
        std::string text;
        bool ascii;
    } offers[] = { { "see you at 8", true }, { "Grüße, 中文\n", false } };
    for (const auto& o : offers) {
        SCOPED_TRACE(o.text);
        ASSERT_EQ(owner->offer(o.text), X11SelectionOwner::Offer::Taken);
        for (const char* target : { "UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "TEXT" })
            EXPECT_EQ(paste(target), o.text) << target;
        EXPECT_EQ(paste("STRING"), o.ascii ? std::optional(o.text) : std::nullopt) << "Latin-1 only when ASCII";
        auto targets = paste("TARGETS");
        ASSERT_TRUE(targets);
        EXPECT_NE(targets->find("UTF8_STRING"), std::string::npos) << *targets;
        // This process reads its own offer through the reader without waiting on itself.
        auto read = reader_->read(5s);
        ASSERT_TRUE(read && read->Text);
        EXPECT_EQ(*read->Text, o.text);
    }

    // Another program's copy: the server tells the owner, which stops serving; the next offer
    // takes the clipboard back, each time.
    for (const char* other : { "the other program's", "and once more" }) {
        SCOPED_TRACE(other);
        EXPECT_TRUE(owner->serving());
        copy(other);
        EXPECT_EQ(paste("UTF8_STRING"), other);
        EXPECT_TRUE(zelvi::testing::waitUntil([&] { return !owner->serving(); }, 5s)) << "the owner was not told";
        ASSERT_EQ(owner->offer("back again"), X11SelectionOwner::Offer::Taken);
        EXPECT_TRUE(owner->serving());
        EXPECT_EQ(paste("UTF8_STRING"), "back again");
    }
    // An offer made at once after another client took the clipboard is not undone by the
    // server's word of that taking, however late the owner's thread reads it.
    for (int round = 0; round < 20; ++round) {
        SilentOwner other(display_, "CLIPBOARD");
        ASSERT_TRUE(other.owns);
        ASSERT_EQ(owner->offer("at once"), X11SelectionOwner::Offer::Taken);
        // Given the time to read that word, the owner still serves.
        ASSERT_FALSE(zelvi::testing::waitUntil([&] { return !owner->serving(); }, 20ms)) << "round " << round;
    }
    EXPECT_EQ(paste("UTF8_STRING"), "at once");
    // Beyond one request of the server (16 MiB with big requests) a text is not taken.
    EXPECT_EQ(owner->offer(std::string(17 * 1024 * 1024, 'x')), X11SelectionOwner::Offer::CannotServe);
    EXPECT_EQ(paste("UTF8_STRING"), "at once");
    EXPECT_TRUE(owner->serving());
}

// The selection is named once, before any tray has named it: a tray that starts later takes the
// same one, and the watch tells of it; when the tray goes the selection has no owner again.
TEST_F(X11SelectionTest, TheTrayWatchFindsAnXEmbedTrayThatStartsLater)
{
    xcb_connection_t* ours = xcb_connect(display_.c_str(), nullptr);
    const struct Disconnect {
        xcb_connection_t* c;
        ~Disconnect() { xcb_disconnect(c); }
    } disconnect { ours };
    ASSERT_FALSE(xcb_connection_has_error(ours));
    const QDBusConnection noBus(QStringLiteral("zelvi-test-no-bus"));
    ASSERT_FALSE(noBus.isConnected());
    {
        TrayHostWatch watch(noBus, ours);
        EXPECT_FALSE(watch.found());
        QSignalSpy appeared(&watch, &TrayHostWatch::appeared);
        auto tray = std::make_unique<SilentOwner>(display_, "_NET_SYSTEM_TRAY_S0");
        ASSERT_TRUE(tray->owns);
        EXPECT_TRUE(zelvi::testing::waitUntil([&] { return appeared.count() > 0; }, 5s));
        EXPECT_TRUE(watch.found());
        EXPECT_TRUE(watch.present());
        tray.reset();
        EXPECT_TRUE(zelvi::testing::waitUntil([&] { return !watch.present(); }, 5s));
        EXPECT_EQ(appeared.count(), 1) << "told once";
    }
    // Already there at construction: found without a signal.
    SilentOwner tray(display_, "_NET_SYSTEM_TRAY_S0");
    ASSERT_TRUE(tray.owns);
    TrayHostWatch watch(noBus, ours);
    EXPECT_TRUE(watch.found());
}

} // namespace
