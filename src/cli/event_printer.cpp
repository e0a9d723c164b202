#include "event_printer.h"

#include "terminal_text.h"

#include <unistd.h>

namespace zelvi::cli {

namespace {
constexpr const char* kBatchKey = "\x01send-batch";
}

EventPrinter::EventPrinter(bool json, bool progressBar, std::FILE* out, std::FILE* err)
    : json_(json)
    , out_(out)
    , err_(err)
{
    if (progressBar)
        bar_ = std::make_unique<ProgressBar>(::fileno(err));
}

bool EventPrinter::barWanted(bool json) { return !json && ::isatty(STDERR_FILENO) == 1; }

void EventPrinter::writeLine(std::FILE* f, const std::string& line)
{
    const bool barShown = bar_ && bar_->visible();
    if (barShown)
        bar_->hide();
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
    std::fflush(f);
    if (barShown)
        bar_->show();
}

void EventPrinter::emit(const Event& e)
{
    std::lock_guard lock(mu_);
    writeLine(out_, json_ ? jsonLine(e) : e.text);
}

void EventPrinter::progress(const zelvipipe::TransferProgress& p)
{
    std::lock_guard lock(mu_);
    if (!bar_) {
        writeLine(out_, json_ ? jsonLine(progressEvent(p)) : progressEvent(p).text);
        return;
    }
    if (batch_ && p.Direction == "out") {
        batchName_ = p.FileName;
        return;
    }
    const std::string key = p.Direction + "\x01" + p.PeerAlias + "\x01" + p.FileName;
    if (p.Done) {
        bar_->finish(key);
        return;
    }
    bar_->update(key, p.FileName, p.Bytes, p.Total, ProgressClock::now());
}

void EventPrinter::beginBatch(const std::string& firstName)
{
    std::lock_guard lock(mu_);
    batch_ = true;
    batchName_ = firstName;
}

void EventPrinter::batchProgress(std::int64_t done, std::int64_t total)
{
    std::lock_guard lock(mu_);
    if (bar_ && batch_)
        bar_->update(kBatchKey, batchName_, done, total, ProgressClock::now());
}

void EventPrinter::endBatch()
{
    std::lock_guard lock(mu_);
    batch_ = false;
    if (bar_)
        bar_->finish(kBatchKey);
}

void EventPrinter::error(const std::string& message)
{
    std::lock_guard lock(mu_);
    if (bar_)
        bar_->finish();
    writeLine(err_, "zelvi-cli: " + printable(message));
    if (json_)
        writeLine(out_, jsonLine(errorEvent(message)));
}

void EventPrinter::note(const std::string& message)
{
    std::lock_guard lock(mu_);
    writeLine(err_, "zelvi-cli: " + printable(message));
}

} // namespace zelvi::cli
