// The one place zelvi-cli writes to its terminal: events and results on stdout (text or JSON
// lines), errors and notes on stderr, and the progress bar on stderr when stderr is a terminal
// and JSON is off. Link threads print from their callbacks, so everything here is serialised by
// one mutex; every line is flushed at once, for pipes.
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
    EventPrinter(bool json, bool progressBar, std::FILE* out = stdout, std::FILE* err = stderr);

    // Whether a bar may be drawn: stderr is a terminal and the output is not JSON.
    static bool barWanted(bool json);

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
    void error(const std::string& message);
    // "zelvi-cli: MESSAGE" on stderr only.
    void note(const std::string& message);

private:
    void writeLine(std::FILE* f, const std::string& line);

    const bool json_;
    std::FILE* out_;
    std::FILE* err_;
    std::mutex mu_;
    std::unique_ptr<ProgressBar> bar_;
    bool batch_ { false };
    std::string batchName_;
};

} // namespace zelvi::cli
