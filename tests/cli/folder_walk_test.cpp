// Folders become batches the way the desktop app sends a dropped folder.
#include "folder_walk.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zelvi::cli;
using zelvipipe::testing::TempDir;

namespace {

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> names(const OutgoingBatch& b)
{
    std::vector<std::string> out;
    for (const auto& f : b.files)
        out.push_back(f.Name);
    return out;
}

std::string readAll(zelvipipe::ReadCloser& r)
{
    std::string out;
    std::uint8_t buf[7];
    while (auto n = r.read(buf))
        out.append(reinterpret_cast<const char*>(buf), *n);
    return out;
}

// photos/ with: a hidden file at the top, a file in a sub-folder, a file inside a hidden
// sub-folder, an empty folder, a symbolic link and a pipe, and names whose order differs between
// a per-folder sort and a sort of whole paths ("a/" walks before "a.txt").
class FolderWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = tmp / "photos";
        for (const char* d : { "", "/a", "/a/deep", "/.cache", "/empty", "/B" })
            ASSERT_EQ(::mkdir((root + d).c_str(), 0755), 0);
        writeFile(root + "/.DS_Store", "hidden");
        writeFile(root + "/a.txt", "top");
        writeFile(root + "/a/deep/z.bin", std::string(70000, 'z'));
        writeFile(root + "/a/.secret", "skip me");
        writeFile(root + "/a/b.jpg", "jpeg");
        writeFile(root + "/.cache/kept.txt", "inside a hidden folder");
        writeFile(root + "/B/upper.txt", "capital folder sorts first");
        ASSERT_EQ(::symlink((root + "/a.txt").c_str(), (root + "/link.txt").c_str()), 0);
        ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0644), 0);
    }

    TempDir tmp;
    std::string root;
};

} // namespace

TEST_F(FolderWalk, NamesInLexicalOrderUnderTheFolderName)
{
    ASSERT_EQ(::chmod((root + "/a/deep/z.bin").c_str(), 04750), 0);
    OutgoingBatch b = collectOutgoing({ root });
    const std::vector<std::string> want {
        "photos/.cache/kept.txt", "photos/B/upper.txt", "photos/a/b.jpg", "photos/a/deep/z.bin", "photos/a.txt",
    };
    EXPECT_EQ(names(b), want);
    ASSERT_EQ(b.localPaths.size(), want.size());
    EXPECT_EQ(b.localPaths[3], root + "/a/deep/z.bin");
    EXPECT_TRUE(b.skipped.empty());
    EXPECT_EQ(b.totalBytes, 22 + 26 + 4 + 70000 + 3);

    const auto& z = b.files[3];
    EXPECT_EQ(z.Size, 70000);
    EXPECT_EQ(b.files[2].MIME, "image/jpeg");
    EXPECT_GT(z.ModUnix, 0);
    EXPECT_EQ(z.Mode, 0750u) << "the permission bits, without the special ones";
    // A file given by itself has its mode too.
    ASSERT_EQ(::chmod((root + "/a.txt").c_str(), 0711), 0);
    const OutgoingBatch single = collectOutgoing({ root + "/a.txt" });
    ASSERT_EQ(single.files.size(), 1u);
    EXPECT_EQ(single.files[0].Mode, 0711u);
    // Open gives a fresh reader each time: one per target peer.
    for (int round = 0; round < 2; ++round) {
        auto src = z.Open();
        ASSERT_TRUE(src) << src.error().message();
        EXPECT_EQ(readAll(**src), std::string(70000, 'z'));
        (*src)->close();
    }
}

TEST_F(FolderWalk, FolderNamedByItsOwnNameHoweverItIsWritten)
{
    ASSERT_EQ(::chdir(root.c_str()), 0);
    for (const std::string& given : { std::string("."), root + "/", root + "/a/.." }) {
        auto n = names(collectOutgoing({ given }));
        ASSERT_FALSE(n.empty()) << given;
        EXPECT_EQ(n.front(), "photos/.cache/kept.txt") << given;
    }
    ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(FolderWalk, PathsGivenDirectly)
{
    // A file given directly keeps its own name, even a hidden one; a link given directly is
    // followed (to a folder, too); what cannot be read or is no file is reported as skipped.
    ASSERT_EQ(::symlink(root.c_str(), (tmp / "album").c_str()), 0);
    OutgoingBatch b = collectOutgoing({ root + "/.DS_Store", root + "/link.txt", tmp / "missing", root + "/pipe",
                                        tmp / "album" });
    auto n = names(b);
    ASSERT_GE(n.size(), 3u);
    EXPECT_EQ(n[0], ".DS_Store");
    EXPECT_EQ(n[1], "link.txt");
    EXPECT_EQ(b.files[1].Size, 3);
    EXPECT_EQ(n[2], "album/.cache/kept.txt");
    EXPECT_EQ(n.size(), 2u + 5u);
    ASSERT_EQ(b.skipped.size(), 2u);
    EXPECT_EQ(b.skipped[0].first, tmp / "missing");
    EXPECT_EQ(b.skipped[0].second, "No such file or directory");
    EXPECT_EQ(b.skipped[1].first, root + "/pipe");
    EXPECT_EQ(b.skipped[1].second, "not a regular file or folder");
}

TEST_F(FolderWalk, EmptyFoldersYieldNothing)
{
    OutgoingBatch b = collectOutgoing({ root + "/empty" });
    EXPECT_TRUE(b.files.empty());
    EXPECT_TRUE(b.skipped.empty());
}

TEST_F(FolderWalk, UnreadableEntriesAreSkippedByNameAndTheWalkGoesOn)
{
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((root + "/a").c_str(), 0), 0);
    ASSERT_EQ(::chmod((root + "/B/upper.txt").c_str(), 0), 0);
    // The names sent, then "skipped PATH: REASON" for each skip.
    auto walked = [&] {
        OutgoingBatch b = collectOutgoing({ root });
        std::vector<std::string> out = names(b);
        for (const auto& [path, reason] : b.skipped)
            out.push_back("skipped " + path + ": " + reason);
        return out;
    };
    std::vector<std::string> n;
    if (::geteuid() != 0) {
        n = walked();
    } else {
        // Root reads every folder: the walk runs in a child that is an ordinary user.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            std::string out;
            for (const auto& name : walked())
                out += name + "\n";
            ssize_t w = ::write(fds[1], out.data(), out.size());
            ::_exit(w == static_cast<ssize_t>(out.size()) ? 0 : 4);
        }
        ::close(fds[1]);
        std::string out;
        char buf[4096];
        for (ssize_t r; (r = ::read(fds[0], buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<size_t>(r));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        for (size_t pos = 0, nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1)
            n.push_back(out.substr(pos, nl - pos));
    }
    ::chmod((root + "/a").c_str(), 0755);
    EXPECT_EQ(n, (std::vector<std::string> { "photos/.cache/kept.txt", "photos/a.txt",
                                             "skipped " + root + "/B/upper.txt: Permission denied",
                                             "skipped " + root + "/a: Permission denied" }));
}
