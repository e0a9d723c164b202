// Clipboard sync between two desktops in lab hosts, each with its own X display, session bus
// and zelvi program: texts and images copied with xclip on one display appear on the other
// both ways, nothing comes back as an echo, a password manager's secret stays where it was
// copied, and each receipt reaches the notification server of the receiving desktop.
#include "desktop_lab.h"

#include "temp_dir.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

using namespace zelvi::nettest;
using namespace std::chrono_literals;

namespace {

std::string pngOf(int w, int h, int seed)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y, QColor((x * 7 + seed) % 256, (y * 5) % 256, seed % 256));
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return png.toStdString();
}

TEST(ClipboardLab, CopiesCrossBothWaysWithoutEchoesAndSecretsStay)
{
    if (auto why = desktopUnavailableReason(); !why.empty())
        GTEST_SKIP() << why;
    ZP_NEED_LAB(lab, 2);
    zelvipipe::testing::TempDir dir;
    const DesktopPrograms programs { ZELVI_PATH, NOTIFY_RECORDER_PATH };
    std::unique_ptr<Desktop> desks[2];
    for (int h = 1; h <= 2; ++h) {
        std::string err;
        desks[h - 1]
            = startDesktop(*lab, h, dir / ("h" + std::to_string(h)), "desk" + std::to_string(h), programs, &err);
        ASSERT_TRUE(desks[h - 1]) << err;
    }
    Desktop& one = *desks[0];
    Desktop& two = *desks[1];
    ASSERT_TRUE(hasLine(*one.zelvi, after(20s), "app: peers 1 desk2")) << dump(*one.zelvi);
    ASSERT_TRUE(hasLine(*two.zelvi, after(10s), "app: peers 1 desk1")) << dump(*two.zelvi);

    struct Copy {
        Desktop& from;
        Desktop& to;
        std::string target; // "" for text
        std::string content;
        std::string notified; // the summary and the start of the body
    };
    const std::string image1 = pngOf(64, 48, 1), image2 = pngOf(40, 30, 2);
    const Copy copies[] = {
        { one, two, "", "see you at 8", "summary=Text from desk1 body=see you at 8" },
        { one, two, "image/png", image1,
            "summary=Image from desk1 body=Clipboard image (" + std::to_string(image1.size()) + " B)" },
        { two, one, "", "on my way", "summary=Text from desk2 body=on my way" },
        { two, one, "image/png", image2,
            "summary=Image from desk2 body=Clipboard image (" + std::to_string(image2.size()) + " B)" },
    };
    int n = 0;
    for (const Copy& c : copies) {
        SCOPED_TRACE("copy " + std::to_string(++n));
        const std::string file = dir / ("copy" + std::to_string(n));
        std::ofstream(file, std::ios::binary) << c.content;
        auto& setter = setClipboard(*lab, c.from, file, c.target);
        ASSERT_TRUE(waitForClipboard(*lab, c.to, c.content, after(10s), c.target))
            << dump(*c.from.zelvi) << dump(*c.to.zelvi);
        // No echo: the program that set the first clipboard still owns it.
        EXPECT_FALSE(setter.waitExit(after(1s))) << "the clipboard was taken back\n" << dump(*c.from.zelvi);
        // No window is open, so the program is not active and notifies.
        EXPECT_TRUE(hasLine(*c.to.notifier, after(5s), "app=Zelvi " + c.notified + " silent=yes"))
            << dump(*c.to.notifier) << dump(*c.to.zelvi);
    }
    EXPECT_TRUE(hasLine(*two.zelvi, after(1s), "app: notification clip-")) << dump(*two.zelvi);

    // A password manager's copy on the first display stays there.
    auto& secret = lab->spawn(1,
        { "env", "DISPLAY=" + one.display, "QT_QPA_PLATFORM=xcb", CLIP_OWNER_PATH, "hunter2", "--secret" },
        { one.dir + "/clip_owner.log" });
    ASSERT_TRUE(hasLine(secret, after(10s), "owned"));
    EXPECT_TRUE(hasLine(*one.zelvi, after(5s), "clip: the content is marked secret; not pushed")) << dump(*one.zelvi);
    EXPECT_FALSE(waitForClipboard(*lab, two, "hunter2", after(1s)));
    EXPECT_TRUE(waitForClipboard(*lab, two, image2, after(1s), "image/png")) << "the second display keeps its own";

    // Both end cleanly, clipboard threads and all.
    for (Desktop* d : { &one, &two }) {
        d->zelvi->sendSignal(SIGTERM);
        EXPECT_EQ(d->zelvi->waitExit(after(8s)), 0) << dump(*d->zelvi);
    }
}

} // namespace
