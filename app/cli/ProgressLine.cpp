// The progress line of the service tool: redrawn in place on a terminal, a line per step elsewhere.
#include "ProgressLine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace {
constexpr int BarWidth = 20;
constexpr int DefaultTerminalWidth = 80;
// Clears from the cursor to the end of the line: a shorter redraw leaves nothing of a longer one.
constexpr const char* ClearToEnd = "\033[K";

// The text without a running clock's tail ("Processor restart...00:00:07sec"): a step that counts
// its seconds is one step.
std::string WithoutElapsedTime(const std::string& Text) {
    constexpr std::string_view Seconds = "sec";
    if (Text.size() <= Seconds.size() ||
        Text.compare(Text.size() - Seconds.size(), Seconds.size(), Seconds) != 0)
        return Text;
    const std::string head = Text.substr(0, Text.size() - Seconds.size());
    const size_t clock = head.find_last_not_of("0123456789:");
    if (clock == std::string::npos || clock + 1 == head.size()) return Text;
    return head.substr(0, clock + 1);
}

// The text without its counting tail, and the tail's percentage (-1 when it has none).
std::string StepName(const std::string& Text, int& Percent) {
    Percent = -1;
    if (Text.empty() || Text.back() != '%') return Text;
    const size_t digits = Text.find_last_not_of("0123456789.%");
    if (digits == std::string::npos || digits + 1 >= Text.size() - 1) return Text;
    Percent = std::clamp(int(std::strtod(Text.c_str() + digits + 1, nullptr)), 0, 100);
    const size_t end = Text.find_last_not_of(". ", digits);
    return end == std::string::npos ? "" : Text.substr(0, end + 1);
}
}  // namespace

tProgressLine::tProgressLine(std::FILE* Output, bool IsTerminal) : Out(Output), OnTerminal(IsTerminal) {}

int tProgressLine::Width() const {
    winsize size{};
    if (::ioctl(::fileno(Out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return DefaultTerminalWidth;
}

void tProgressLine::Step(const std::string& Text) {
    int percent = -1;
    const std::string shown = StepName(Text, percent);
    const std::string name = WithoutElapsedTime(shown);
    if (name.empty()) return;
    if (name != StepText) {
        if (!OnTerminal) End();
        StepText = name;
        StepPercent = -1;
    }
    StepShown = shown;
    if (percent >= 0) StepPercent = percent;
    Redraw();
}

void tProgressLine::Percent(int Value) {
    if (Value < 0 || Value > 100 || Value == StepPercent) return;
    // A progress bar reset to 0 between steps is no step of its own.
    if (StepText.empty() && Value == 0) return;
    StepPercent = Value;
    Redraw();
}

void tProgressLine::Redraw() {
    if (!OnTerminal) return;
    std::string line = StepShown;
    std::string bar;
    if (StepPercent >= 0) {
        const int filled = StepPercent * BarWidth / 100;
        char percent[16];
        std::snprintf(percent, sizeof percent, "%3d%%", StepPercent);
        bar = " [" + std::string(size_t(filled), '#') + std::string(size_t(BarWidth - filled), ' ') + "] " +
              percent;
    }
    // A line wider than the terminal would wrap, and the carriage return would then redraw only
    // its last part: the step's text gives way to the bar.
    const size_t room = size_t(std::max(Width() - 1, 0));
    if (line.size() + bar.size() > room) line.resize(room > bar.size() ? room - bar.size() : 0);
    line += bar;
    if (line == Shown) return;
    std::fprintf(Out, "\r%s%s", line.c_str(), ClearToEnd);
    std::fflush(Out);
    Shown = line;
}

void tProgressLine::End() {
    if (OnTerminal) {
        if (!Shown.empty()) std::fputc('\n', Out);
        Shown.clear();
    } else if (!StepText.empty()) {
        if (StepPercent >= 0)
            std::fprintf(Out, "%s: %d%%\n", StepText.c_str(), StepPercent);
        else
            std::fprintf(Out, "%s\n", StepText.c_str());
    }
    StepText.clear();
    StepShown.clear();
    StepPercent = -1;
    std::fflush(Out);
}

void tProgressLine::Line(const std::string& Text) {
    End();
    std::fprintf(Out, "%s\n", Text.c_str());
    std::fflush(Out);
}
