#include "clip_image_store.h"

#include "zelvipipe/filestore.h"

#include <cstdio>

namespace zelvi::cli {

std::string clipboardImageName(std::time_t when)
{
    std::tm local {};
    ::localtime_r(&when, &local);
    char buf[32];
    std::snprintf(buf, sizeof buf, "clipboard-%02d%02d%02d.png", local.tm_hour, local.tm_min, local.tm_sec);
    return buf;
}

zelvipipe::Result<std::string> storeClipboardImage(const std::string& folder, const zelvipipe::Bytes& png,
                                                   std::time_t when)
{
    auto planned = zelvipipe::PlanDestination(folder, clipboardImageName(when));
    if (!planned)
        return zelvipipe::fail(planned.error());
    // The part writer commits without replacing a file that took the name since it was planned.
    auto part = zelvipipe::openPartWriter(planned->Path, static_cast<std::int64_t>(png.size()));
    if (!part)
        return zelvipipe::fail(part.error());
    if (auto st = (*part)->WriteChunk(png); !st)
        return zelvipipe::fail(st.error());
    return (*part)->Commit({});
}

} // namespace zelvi::cli
