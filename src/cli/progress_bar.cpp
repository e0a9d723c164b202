/*
 * Draws one progress line in place on a terminal and measures the transfer rate behind it. Each
 * update feeds the meter, and when a redraw is due the line is formatted for the current terminal
 * width, kept in line_ and written. hide and show wrap other output: show writes the kept line
 * again without formatting it anew. finish forgets the transfer, after which show draws nothing
 * until the next update.
 */
#include "progress_bar.h"

#include "event_format.h"
#include "terminal_text.h"

#include <algorithm>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace zelvi::cli {

void RateMeter::add(std::int64_t bytes, ProgressClock::time_point t)
{
    // With samples at 0, 1, 2, 3 and 4 s, adding the last drops the one at 0 s, as the one at 1 s
    // already lies 3 s back. Two samples are kept even after a long pause, so a rate can still be
    // formed.
    samples_.emplace_back(t, bytes);
    // Keep one sample older than the window, so the rate always spans it.
    while (samples_.size() > 2 && t - samples_[1].first >= kWindow)
        samples_.pop_front();
}

std::optional<double> RateMeter::bytesPerSecond() const
{
    if (samples_.size() < 2)
        return std::nullopt;
    const auto span = samples_.back().first - samples_.front().first;
    // Keeps the division below away from a zero or tiny span, which would give an infinite or
    // wildly jumping rate.
    if (span < kMinSpan)
        return std::nullopt;
    const double secs = std::chrono::duration<double>(span).count();
    return static_cast<double>(samples_.back().second - samples_.front().second) / secs;
}

std::string formatDuration(std::chrono::seconds s)
{
    const long long t = std::max<long long>(0, s.count());
    char buf[32];
    if (t >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", t / 3600, t / 60 % 60, t % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", t / 60, t % 60);
    return buf;
}

std::string formatProgressLine(std::string_view name, std::int64_t bytes, std::int64_t total,
                               std::optional<double> rate, size_t columns)
{
    std::string right;
    // The rate is negative when the byte count went back between samples; it is then shown as
    // zero.
    std::string rateText = rate ? humanBytes(std::max(0.0, *rate)) + "/s" : "--/s";
    if (total > 0) {
        const std::int64_t shown = std::clamp<std::int64_t>(bytes, 0, total);
        char pct[8];
        std::snprintf(pct, sizeof pct, "%3d%%", static_cast<int>(shown * 100 / total));
        // Adding 0.999 before the cut to whole seconds rounds up: 700 bytes left at 200 a second
        // are 3.5 s, 4.499 before the cut, so 0:04. The dashes stay while there is no rate or it
        // is not positive.
        std::string left = "--:-- left";
        if (shown >= total)
            left = "0:00 left";
        else if (rate && *rate > 0)
            left = formatDuration(std::chrono::seconds(static_cast<long long>((total - shown) / *rate + 0.999)))
                + " left";
        right = std::string(pct) + "  " + rateText + "  " + left;
    } else {
        right = humanBytes(static_cast<double>(std::max<std::int64_t>(0, bytes))) + "  " + rateText;
    }

    // One column is kept free so that the terminal never wraps the line.
    const size_t usable = columns > 1 ? columns - 1 : 0;
    const size_t nameRoom = std::max<size_t>(12, usable / 3);
    std::string label = fitWidth(name, nameRoom);
    const size_t labelCols = displayWidth(label);
    const size_t fixed = labelCols + 2 + right.size();
    std::string out = label + " ";
    // The 3 stands for the two brackets and the space after them, the 5 for the shortest bar worth
    // drawing. On 80 columns with a 10-column label and 27 columns on the right, fixed is 39 and
    // the bar gets 79 - 39 - 3 = 37 cells; at 45% 16 of them are filled.
    if (total > 0 && usable >= fixed + 3 + 5) {
        const size_t cells = std::min<size_t>(usable - fixed - 3, 40);
        const std::int64_t shown = std::clamp<std::int64_t>(bytes, 0, total);
        const size_t full = static_cast<size_t>(static_cast<double>(cells) * static_cast<double>(shown)
                                                / static_cast<double>(total));
        std::string bar(cells, ' ');
        std::fill_n(bar.begin(), full, '=');
        // A full bar has no cell left for the arrow head, and writing it would run past the
        // string.
        if (full < cells)
            bar[full] = '>';
        out += "[" + bar + "] ";
    }
    out += " " + right;
    if (displayWidth(out) > usable)
        out = fitWidth(out, usable);
    return out;
}

void ProgressBar::update(const std::string& key, const std::string& name, std::int64_t bytes, std::int64_t total,
                         ProgressClock::time_point now)
{
    if (key != key_) {
        key_ = key;
        meter_.reset();
        // The zero time means not drawn yet, so the first update of a new transfer skips the
        // redraw limit.
        lastDraw_ = {};
    }
    // Sampled before the redraw check, so updates that are not drawn still count towards the rate.
    meter_.add(bytes, now);
    const bool complete = total > 0 && bytes >= total;
    if (!complete && lastDraw_ != ProgressClock::time_point {} && now - lastDraw_ < kRedrawEvery)
        return;
    lastDraw_ = now;
    winsize ws {};
    size_t columns = 80;
    if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        columns = ws.ws_col;
    line_ = formatProgressLine(printable(name), bytes, total, meter_.bytesPerSecond(), columns);
    draw();
}

void ProgressBar::finish(const std::string& key)
{
    if (!key.empty() && key != key_)
        return;
    hide();
    key_.clear();
    line_.clear();
    meter_.reset();
}

void ProgressBar::hide()
{
    if (!visible_)
        return;
    write("\r\x1b[K");
    visible_ = false;
}

void ProgressBar::show()
{
    if (!line_.empty() && !visible_)
        draw();
}

void ProgressBar::draw()
{
    // Overwrites from the first column and then clears the rest, so a shorter line leaves no tail
    // of the longer one before it.
    write("\r" + line_ + "\x1b[K");
    visible_ = true;
}

void ProgressBar::write(std::string_view s)
{
    while (!s.empty()) {
        ssize_t n = ::write(fd_, s.data(), s.size());
        if (n <= 0)
            return; // a terminal that went away: the bar is only decoration
        s.remove_prefix(static_cast<size_t>(n));
    }
}

} // namespace zelvi::cli
