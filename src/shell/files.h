// Files the user picks, shares, saves or opens through the platform: the photo and file pickers,
// content URIs that are not file URLs, the share sheet, the photo library and the file manager.
// Completions run on the UI thread.
#pragma once

#include "zelvipipe/byte_source.h"
#include "zelvipipe/bytes.h"
#include "zelvipipe/errors.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelvi::shell {

struct PickedPhoto {
    zelvipipe::Bytes Data;
    std::string Name;
    std::string MIME;
    std::int64_t ModUnix { 0 };
};

// A file the platform hands over without a local path (a picked file, a content URI).
struct PlatformFile {
    std::string Name;
    std::int64_t Size { 0 };
    std::string MIME;
    std::int64_t ModUnix { 0 };
    // Opens a fresh reader of the content; called on link threads.
    std::function<zelvipipe::Result<std::unique_ptr<zelvipipe::ReadCloser>>()> Open;
};

struct ShareFile {
    std::string Path;
    std::string Name;
    std::string MIME;
};

class Files {
public:
    virtual ~Files() = default;

    // Several images, at most maxCount; title names the dialog where the platform shows one.
    virtual void pickPhotos(const std::string& title, int maxCount, std::function<void(std::vector<PickedPhoto>)> done)
        = 0;
    // Several files of any type, at most maxCount; an error text, empty on success (also when
    // the user picked nothing).
    virtual void pickFiles(
        const std::string& title, int maxCount, std::function<void(std::vector<PlatformFile>, std::string error)> done)
        = 0;
    // A URI that is not a file URL, as a platform file.
    virtual zelvipipe::Result<PlatformFile> openURI(const std::string& uri) = 0;

    virtual void shareText(const std::string& text) = 0;
    virtual void shareFiles(const std::vector<ShareFile>& files) = 0;
    // done(saved, error text).
    virtual void saveToPhotos(const ShareFile& file, std::function<void(bool, std::string)> done) = 0;

    // Shows the path in the file manager (desktop).
    virtual void reveal(const std::string& path) = 0;
    // Opens the path with the platform's default handler.
    virtual void open(const std::string& path) = 0;
};

} // namespace zelvi::shell
