// The global hot key's text forms: what the X11 grab is made of and what the portal is asked
// for; and that a session with neither X11 nor Wayland has none, so the settings can say so.
#include "shell/linux/desktop_hot_key.h"
#include "shell/linux/hot_key_text.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

using namespace zelvi::shell;

namespace {

TEST(HotKeyText, NamesBecomeModifierBitsAndAKeySymbol)
{
    const struct {
        const char* text;
        std::uint16_t modifiers;
        std::uint32_t keysym;
    } cases[] = {
        { "alt+space", 8, 0x20 },
        { "Alt+Space", 8, 0x20 },
        { "ctrl+shift+k", 4 | 1, 'k' },
        { "control+alt+9", 4 | 8, '9' },
        { "super+return", 64, 0xff0d },
        { "meta+F1", 64, 0xffbe },
        { "f12", 0, 0xffc9 },
        { "alt+esc", 8, 0xff1b },
    };
    for (const auto& c : cases) {
        const auto key = parseHotKey(c.text);
        ASSERT_TRUE(key) << c.text;
        EXPECT_EQ(*key, (X11HotKey { c.modifiers, c.keysym })) << c.text;
    }
}

TEST(HotKeyText, IncompleteOrUnknownCombinationsAreRefused)
{
    for (const char* text : { "", "alt", "alt+", "+space", "alt++space", "space+alt", "alt+space+k", "hyper+space",
             "alt+f0", "alt+f25", "alt+f1234", "alt+ü" })
        EXPECT_FALSE(parseHotKey(text)) << text;
}

TEST(HotKeyText, ThePortalGetsItsOwnSpelling)
{
    const struct {
        const char* text;
        const char* portal;
    } cases[] = {
        { "alt+space", "ALT+space" },
        { "control+shift+k", "CTRL+SHIFT+k" },
        { "super+return", "LOGO+return" },
        { "f5", "f5" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(portalTrigger(c.text).toStdString(), c.portal) << c.text;
}

TEST(DesktopHotKey, WithoutX11OrWaylandThereIsNone)
{
    // The tests run on the offscreen platform.
    auto key = makeDesktopHotKey(QDBusConnection("unconnected"), "alt+space", "Zelvi");
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->available());
}

} // namespace
