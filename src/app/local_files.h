// Local files and folders turned into the files of one outgoing batch, and the readers behind
// each file's Open. The walk reads the disk, so callers run it off the UI thread.
#pragma once

#include "zelvipipe/bus.h"
#include "zelvipipe/cancel.h"

#include <memory>
#include <string>
#include <vector>

namespace zelvi {

struct LocalBatch {
    std::vector<zelvipipe::OutgoingFile> files;
    std::vector<std::string> paths; // paths[i] is the local file behind files[i]
};

// The given paths in order (a link given directly is followed). A regular file is sent under its
// base name, marked as clipboard content when `clipboard` is set. A folder is walked depth first,
// the names of each folder in byte order: every regular file in it whose name does not start with
// "." is sent as "<folder's base name>/<path inside the folder>"; hidden folders are entered,
// links and special files inside are skipped, and so is whatever cannot be read. A done token
// stops the walk and gives an empty batch.
LocalBatch collectLocalFiles(
    const std::vector<std::string>& paths, bool clipboard, const zelvipipe::CancelToken& token = {});

// An Open that reads the file at `path` from its start.
std::function<zelvipipe::Result<std::unique_ptr<zelvipipe::ReadCloser>>()> openLocalFile(std::string path);

// An Open that reads bytes held in memory; every reader shares the one copy.
std::function<zelvipipe::Result<std::unique_ptr<zelvipipe::ReadCloser>>()> openBytes(zelvipipe::Bytes data);

// The last "/"-separated element of a name ("photos/2024/beach.jpg" gives "beach.jpg").
std::string lastElement(const std::string& name);

} // namespace zelvi
