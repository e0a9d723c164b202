// The X11 clipboard reader and owner on a display of the test's own (Xvfb), with xclip as the
// other program: the reader gets targets and text of each copy, large texts in chunks, images
// without text, and nothing within the limit from an owner that never replies; the owner's text
// is pasted in each of its forms, gives way to another program's copy and comes back with the
// next offer.
#include "shell/linux/x11_selection_owner.h"
#include "shell/linux/x11_selection_reader.h"

#include "netns.h"
#include "temp_dir.h"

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
    int screenNo = 0;
    xcb_connection_t* silent = xcb_connect(display_.c_str(), &screenNo);
    ASSERT_FALSE(xcb_connection_has_error(silent));
    const xcb_window_t w = xcb_generate_id(silent);
    xcb_create_window(silent, XCB_COPY_FROM_PARENT, w, xcb_setup_roots_iterator(xcb_get_setup(silent)).data->root, 0, 0,
        1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    auto* atom = xcb_intern_atom_reply(silent, xcb_intern_atom(silent, 0, 9, "CLIPBOARD"), nullptr);
    ASSERT_TRUE(atom);
    const xcb_atom_t clipboard = atom->atom;
    std::free(atom);
    xcb_set_selection_owner(silent, w, clipboard, XCB_CURRENT_TIME);
    auto* owner = xcb_get_selection_owner_reply(silent, xcb_get_selection_owner(silent, clipboard), nullptr);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->owner, w);
    std::free(owner);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(reader_->read(300ms));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);

    // The next owner's answers are its own, whatever the silent one did.
    copy("after the silent one");
    xcb_disconnect(silent);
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
        ASSERT_TRUE(owner->offer(o.text));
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

    copy("the other program's");
    EXPECT_EQ(paste("UTF8_STRING"), "the other program's");
    ASSERT_TRUE(owner->offer("back again"));
    EXPECT_EQ(paste("UTF8_STRING"), "back again");

    // Beyond one request of the server (16 MiB with big requests) a text is not taken.
    EXPECT_FALSE(owner->offer(std::string(17 * 1024 * 1024, 'x')));
    EXPECT_EQ(paste("UTF8_STRING"), "back again");
}

} // namespace
