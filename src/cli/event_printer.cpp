/*
 * Routes events, errors and notes to the two streams and keeps the progress bar out of their way.
 * The printing calls end in writeLine(), which takes a visible bar down around each line. Between
 * beginBatch() and endBatch(), outgoing reports supply only a file name, and batchProgress() moves
 * a single bar under its own key.
 */
#include "event_printer.h"

#include "terminal_text.h"

#include <unistd.h>

namespace zelvi::cli {

namespace {
// The leading control byte keeps this key apart from those of single transfers, which begin with
// the direction.
constexpr const char* kBatchKey = "\x01send-batch";
}

EventPrinter::EventPrinter(bool json, bool quiet, bool progressBar, std::FILE* out, std::FILE* err)
    : json_(json)
    , quiet_(quiet)
    , out_(out)
    , err_(err)
{
    if (progressBar)
        bar_ = std::make_unique<ProgressBar>(::fileno(err));
}

bool EventPrinter::barWanted(bool json, bool quiet) { return !json && !quiet && ::isatty(STDERR_FILENO) == 1; }

// The caller holds mu_; locking it again here would deadlock, as std::mutex is not recursive.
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
    if (quiet_ && e.kind == EventKind::Info)
        return;
    std::lock_guard lock(mu_);
    if (json_)
        writeLine(out_, jsonLine(e));
    else
        writeLine(e.kind == EventKind::Result ? out_ : err_, e.text);
}

void EventPrinter::progress(const zelvipipe::TransferProgress& p)
{
    // Comes before the lock because emit() takes mu_ itself. bar_ is set only in the constructor.
    if (!bar_) {
        emit(progressEvent(p));
        return;
    }
    std::lock_guard lock(mu_);
    // Incoming transfers keep their own bar entries even during a batch.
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

void EventPrinter::error(const std::string& message, bool usage)
{
    std::lock_guard lock(mu_);
    if (bar_)
        bar_->finish();
    writeLine(err_, "zelvi-cli: " + printable(message));
    if (json_)
        writeLine(out_, jsonLine(errorEvent(message, usage)));
}

void EventPrinter::warning(const std::string& message)
{
    std::lock_guard lock(mu_);
    writeLine(err_, "zelvi-cli: " + printable(message));
}

void EventPrinter::note(const std::string& message)
{
    if (!quiet_)
        warning(message);
}

} // namespace zelvi::cli
