// The one place zelvi-cli writes to its terminal. As text: results on stdout; diagnostics
// (listening, peers, progress, notes), problems and errors on stderr; the progress bar on stderr
// when it is a terminal. As JSON: every event, result and error one object per line on stdout,
// notes still on stderr. Quiet leaves out the diagnostics. Link threads print from their
// callbacks, so everything here is serialised by one mutex; every line is flushed at once, for
// pipes.
#pragma once

#include "event_format.h"
#include "progress_bar.h"

#include "zelvipipe/stream_types.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace zelvi::cli {

class EventPrinter {
public:
    // With `progressBar`, progress is drawn as a bar on stderr instead of printed as events.
    EventPrinter(bool json, bool quiet, bool progressBar, std::FILE* out = stdout, std::FILE* err = stderr);

    // Whether a bar may be drawn: stderr is a terminal, and the output is neither JSON nor quiet.
    static bool barWanted(bool json, bool quiet);

    bool json() const { return json_; }
    void emit(const Event& e);
    // A progress report of the Bus: one event, or the bar.
    void progress(const zelvipipe::TransferProgress& p);
    // While a batch is being sent, the bar shows the whole batch: its bytes here, and the name of
    // the file that the latest outgoing progress report named.
    void beginBatch(const std::string& firstName);
    void batchProgress(std::int64_t done, std::int64_t total);
    void endBatch();
    // "zelvi-cli: MESSAGE" on stderr; with JSON also an "error" event on stdout.
    void error(const std::string& message, bool usage = false);
    // "zelvi-cli: MESSAGE" on stderr only, unless quiet.
    void note(const std::string& message);
    // "zelvi-cli: MESSAGE" on stderr only, also when quiet: something an administrator must know.
    void warning(const std::string& message);

private:
    void writeLine(std::FILE* f, const std::string& line);

    const bool json_;
    const bool quiet_;
    std::FILE* out_;
    std::FILE* err_;
    std::mutex mu_;
    std::unique_ptr<ProgressBar> bar_;
    bool batch_ { false };
    std::string batchName_;
};

} // namespace zelvi::cli
