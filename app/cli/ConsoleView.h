// The workflow's screen on a terminal: texts and progress on standard error (a bar on a terminal,
// plain lines otherwise), confirmations answered as the command line decided, the folder chooser
// answered with the folder the command line named.
#pragma once

#include <string>
#include <vector>

#include "VeltraView.h"

class tConsoleView : public tVeltraView {
  public:
    explicit tConsoleView(bool Quiet);

    // The folder "Download Files" saves into.
    std::string Folder;
    // Error messages the workflow showed, for the command's own report.
    std::vector<std::string> Errors;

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
    // Ends a progress bar's line before other output.
    void EndProgressLine();

  private:
    void Line(const std::string& Text);
    bool Quiet;
    bool Terminal;
    bool BarShown = false;
    int LastPercent = -1;
    std::string LastText;
    std::string LastStage;
};
