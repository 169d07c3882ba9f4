// The workflow's screen on standard error, without the window's instructions to its operator.
#include "ConsoleView.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>

namespace {
// Sentences of the window's texts that tell its operator to press a button or to unplug: the
// command line has given its answer already, and the instrument may still be in use by the
// command that printed them.
constexpr const char* WindowInstructions[] = {
    "Please connect your Veltra to the PC.",
    "Please press the Start button below.",
    "Please disconnect your Veltra.",
    "Press OK to continue.",
};

bool SameLetters(const std::string& Text, size_t At, const std::string& Sentence) {
    if (At + Sentence.size() > Text.size()) return false;
    for (size_t i = 0; i < Sentence.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(Text[At + i])) !=
            std::tolower(static_cast<unsigned char>(Sentence[i])))
            return false;
    return true;
}

std::string Trimmed(const std::string& Text) {
    const size_t first = Text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return Text.substr(first, Text.find_last_not_of(' ') - first + 1);
}
}  // namespace

std::string WithoutWindowInstructions(const std::string& Text) {
    std::string out = Text;
    for (const std::string sentence : WindowInstructions) {
        for (size_t at = 0; at < out.size();) {
            if (SameLetters(out, at, sentence))
                out.erase(at, sentence.size());
            else
                ++at;
        }
    }
    out = Trimmed(out);
    // "Veltra Connected." alone is only the arrival the window announces.
    if (out == "Veltra Connected." || out == "Veltra Disconnected." || out == "Veltra disconnected.")
        return "";
    return out;
}

tConsoleView::tConsoleView(bool QuietOutput, bool Terminal)
    : Quiet(QuietOutput), Progress(stderr, Terminal) {}

tConsoleView::tConsoleView(bool QuietOutput) : tConsoleView(QuietOutput, ::isatty(STDERR_FILENO) == 1) {}

void tConsoleView::EndProgressLine() {
    Progress.End();
}

void tConsoleView::Say(const std::string& Text) {
    Progress.Line(Text);
}

void tConsoleView::SetLabel1(const std::string& Text) {
    if (Quiet) return;
    const std::string heading = WithoutWindowInstructions(Text);
    if (heading.empty() || heading == LastHeading) return;
    LastHeading = heading;
    Progress.Line(heading);
}

void tConsoleView::SetLabel3(const std::string& Text) {
    if (Quiet) return;
    Progress.Step(Text);
}

void tConsoleView::SetProgress(int Percent) {
    if (Quiet) return;
    Progress.Percent(Percent);
}

tMessageAnswer tConsoleView::MessageBox(tMessageKind Kind, const std::string& Text, tMessageButtons Buttons) {
    // The command line is the operator's answer: a command that reaches a question was asked for.
    if (Buttons == tMessageButtons::OkCancel) {
        Questions.push_back(Text);
        return tMessageAnswer::Ok;
    }
    if (Kind == tMessageKind::Error) {
        Errors.push_back(Text);
    } else if (!Quiet) {
        const std::string text = WithoutWindowInstructions(Text);
        if (!text.empty()) Progress.Line(text);
    }
    return tMessageAnswer::Ok;
}
