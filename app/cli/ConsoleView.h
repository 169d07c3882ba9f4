// The workflow's screen on a terminal: the stage headings and the progress of each step on
// standard error (tProgressLine), confirmations answered as the command line decided, the folder
// chooser answered with the folder the command line named. What the window says to the person at
// its buttons ("press the Start button", "Press OK", "Please disconnect") is not shown: nothing on
// a command line waits for it. Error messages are kept for the command's own report, so that a
// failure is told once, with what to do.
#pragma once

#include <string>
#include <vector>

#include "ProgressLine.h"
#include "VeltraView.h"

class tConsoleView : public tVeltraView {
  public:
    // Terminal: standard error is a terminal (the progress line is redrawn in place).
    tConsoleView(bool Quiet, bool Terminal);
    explicit tConsoleView(bool Quiet);

    // The folder "Download Files" saves into.
    std::string Folder;
    // Error messages the workflow showed, in order, for the command's own report.
    std::vector<std::string> Errors;
    // Questions the workflow asked (answered Ok), for a command that must say which option answers them.
    std::vector<std::string> Questions;

    void SetLabel1(const std::string& Text) override;
    void SetLabel2Visible(bool) override {}
    void SetLabel3(const std::string& Text) override;
    void SetProgress(int Percent) override;
    void SetButtonsEnabled(bool) override {}
    void SetBusyCursor(bool) override {}
    void ProcessMessages() override {}
    tMessageAnswer MessageBox(tMessageKind Kind, const std::string& Text, tMessageButtons Buttons) override;
    void DismissMessageBoxes(const std::string&) override {}
    std::string ChooseFolder(const std::string&, const std::string&) override { return Folder; }
    void StartPollTimer(int) override {}
    void StopPollTimer() override {}
    void PostDeviceAdded() override {}
    void PostDeviceRemoved() override {}
    void CloseWindow() override {}
    // Nothing is shown while quiet: the workflow's start-up texts are not the command's.
    void SetQuiet(bool Value) { Quiet = Value; }
    // Ends the progress line before other output.
    void EndProgressLine();
    // A line of the command's own on standard error, after the progress line.
    void Say(const std::string& Text);

  private:
    bool Quiet;
    tProgressLine Progress;
    std::string LastHeading;
};

// The text without the sentences that speak to the window's operator; empty when nothing else is left.
std::string WithoutWindowInstructions(const std::string& Text);
