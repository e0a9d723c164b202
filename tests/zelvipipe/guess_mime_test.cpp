// Content types from file names.
#include "zelvipipe/filestore.h"
#include "zelvipipe/mime_table.h"

#include <gtest/gtest.h>

using namespace zelvipipe;

TEST(GuessMIME, RulesWithoutASystemDatabase)
{
    // With an empty table the answers come from the rules inside guessMIMEWith alone, whatever is
    // installed on the machine.
    const MimeTable none;
    // Upper-case names check that case is ignored. In "dir.d/file" the dot belongs to the
    // directory, and "trailing." has nothing after its dot, so both count as having no extension
    // and get the general type.
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        { "IMG_0001.HEIC", "image/heic" },
        { "index.html", "text/html" },
        { "style.CSS", "text/css" },
        { "/a/b/photo.jpeg", "image/jpeg" },
        { "README.md", "text/markdown" },
        { "app.apk", "application/vnd.android.package-archive" },
        { "Makefile", "application/octet-stream" },
        { "dir.d/file", "application/octet-stream" },
        { "trailing.", "application/octet-stream" },
        { "archive.unknownext", "application/octet-stream" },
        { "", "application/octet-stream" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(guessMIMEWith(c.path, none), c.type) << c.path;
}

TEST(GuessMIME, SystemDatabaseComesAfterTheBuiltInsAndBeforeTheFallbacks)
{
    MimeTable table;
    // The fields are weight, type and pattern, with an optional flag such as cs. The two *.md
    // lines differ in weight, so 80 must beat 50. The *.html line must lose to the built-in type,
    // and the junk line must not disturb its neighbours.
    table.addGlobs2("# comment\n"
                    "80:text/x-markdown-high:*.md\n"
                    "50:text/markdown:*.md\n"
                    "50:image/heif:*.heic\n"
                    "50:text/x-c++src:*.C:cs\n"
                    "50:text/x-csrc:*.c\n"
                    "60:application/x-sharedlib:*.so.[0-9]*\n"
                    "50:application/x-compressed-tar:*.tar.gz\n"
                    "50:text/x-evil:*.html\n"
                    "junk line\n");
    // Tabs, a double space, a carriage return before the newline, a capitalised extension and a
    // type with no extension at all: the parser has to cope with each.
    table.addMimeTypes("# type ext...\n"
                       "image/heic\t\theic heics\n"
                       "application/x-foo  foo FOO2\r\n"
                       "application/x-bare\n");
    // "a.tar.gz" is looked up as ".gz", which neither list names, so the *.tar.gz line does not
    // help. In the same way "lib.so.1" is looked up as ".1".
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        { "notes.md", "text/x-markdown-high" }, // highest weight
        { "IMG.HEIC", "image/heif" },           // globs2 before mime.types, and before the fallback
        { "seq.heics", "image/heic" },          // mime.types fills what globs2 lacks
        { "main.C", "text/x-csrc" },            // case-sensitive capitals are not a lower-case entry
        { "x.foo", "application/x-foo" },
        { "x.foo2", "application/x-foo" },
        { "page.html", "text/html" },           // built-ins win
        { "lib.so.1", "application/octet-stream" },
        { "a.tar.gz", "application/octet-stream" }, // only the last "." counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(guessMIMEWith(c.path, table), c.type) << c.path;
}

TEST(GuessMIME, OnThisSystem)
{
    EXPECT_EQ(GuessMIME("index.html"), "text/html");
    EXPECT_EQ(GuessMIME("photo.PNG"), "image/png");
    EXPECT_EQ(GuessMIME("no-dot"), "application/octet-stream");
    EXPECT_EQ(GuessMIME("v1.2/no-dot"), "application/octet-stream");
    // Whatever the installed database says, case does not matter and a type is found.
    EXPECT_EQ(GuessMIME("IMG.HEIC"), GuessMIME("img.heic"));
    // Installed databases may give image/heic or image/heif for this extension, so just the common
    // prefix is checked.
    EXPECT_TRUE(GuessMIME("IMG.HEIC").starts_with("image/hei")) << GuessMIME("IMG.HEIC");
    // The expected value is read from the same system table, with the fallback type for a machine
    // whose database lacks ".md".
    EXPECT_EQ(GuessMIME("notes.md"), MimeTable::system().lookup(".md").value_or("text/markdown"));
}
