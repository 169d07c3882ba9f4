#include "ConsoleView.h"

#include <unistd.h>

#include <cstdio>

namespace {
constexpr int BarWidth = 30;
constexpr int PlainProgressStep = 10;  // percent between two progress lines when not on a terminal
}  // namespace

tConsoleView::tConsoleView(bool QuietOutput) : Quiet(QuietOutput), Terminal(::isatty(STDERR_FILENO) == 1) {}

void tConsoleView::EndProgressLine() {
    if (!BarShown) return;
    std::fputc('\n', stderr);
    BarShown = false;
}

void tConsoleView::Line(const std::string& Text) {
    if (Quiet || Text.empty() || Text == LastText) return;
    LastText = Text;
    EndProgressLine();
    std::fprintf(stderr, "%s\n", Text.c_str());
}

void tConsoleView::SetLabel1(const std::string& Text) { Line(Text); }

void tConsoleView::SetLabel3(const std::string& Text) {
    // The status line counts up as it goes; without a bar to redraw, each stage is one line.
    const bool counting = !Text.empty() && Text.back() == '%';
    const std::string stage = counting ? Text.substr(0, Text.find_last_not_of("0123456789.% ") + 1) : Text;
    if (!Terminal && stage == LastStage) return;
    LastStage = stage;
    Line(Terminal ? Text : stage);
}

void tConsoleView::SetProgress(int Percent) {
    if (Quiet || Percent == LastPercent || Percent < 0 || Percent > 100) return;
    if (Terminal) {
        const int filled = Percent * BarWidth / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(size_t(filled), '#').c_str(),
                     std::string(size_t(BarWidth - filled), ' ').c_str(), Percent);
        std::fflush(stderr);
        BarShown = true;
    } else if (Percent / PlainProgressStep != LastPercent / PlainProgressStep || LastPercent < 0) {
        std::fprintf(stderr, "%d%%\n", Percent);
    }
    LastPercent = Percent;
}

tMessageAnswer tConsoleView::MessageBox(tMessageKind Kind, const std::string& Text, tMessageButtons) {
    if (Kind == tMessageKind::Error) Errors.push_back(Text);
    Line(std::string(MessageTitle(Kind)) + ": " + Text);
    // The command line is the operator's answer: a command that reaches a question was asked for.
    return tMessageAnswer::Ok;
}
