// Progress of a long operation on standard error. On a terminal it is one line, redrawn in place:
// the step, a bar and the step's percentage. Anywhere else (a pipe, a file, a program reading it)
// it is one line per step, written when the step is over, with the percentage the step reached,
// so that a log shows where an operation stopped without a line for every block it moved.
#pragma once

#include <cstdio>
#include <string>

class tProgressLine {
  public:
    tProgressLine(std::FILE* Out, bool Terminal);

    // A step's text as the status line shows it; a counting tail ("Downloading FRAM... 42.1%") is
    // the step's percentage, not part of its name.
    void Step(const std::string& Text);
    void Percent(int Value);
    // A line of its own (a stage's heading, a message): the progress line is ended first.
    void Line(const std::string& Text);
    // The operation is over, or other output follows: the step in progress is written out.
    void End();

    bool Terminal() const { return OnTerminal; }

  private:
    void Redraw();
    int Width() const;

    std::FILE* Out;
    bool OnTerminal;
    std::string StepText;   // the step's name: what tells one step from the next
    std::string StepShown;  // the step's text as the terminal line shows it (a running clock included)
    int StepPercent = -1;   // -1: the step has reported none
    std::string Shown;      // what the terminal line shows now; empty when no line is open
};
