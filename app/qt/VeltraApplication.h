// The application object: every error that an event handler leaves unhandled reaches the crash
// hook here, with its type.
#pragma once

#include <QApplication>
#include <functional>
#include <string>

#include "CrashReportHook.h"

class tVeltraApplication : public QApplication {
  public:
    tVeltraApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}
    bool notify(QObject* Receiver, QEvent* Event) override;

    tCrashReportHook CrashHook;
};

// The Qt dialogs of the crash hook: the communication message, and the standard report window
// with a button to save the report.
void InstallCrashDialogs(tCrashReportHook& Hook);

// Runs Body with Hook in charge of every error from the first line on: errors Body throws
// itself, errors thrown outside any event handler (through std::terminate) and, through the
// application object, errors that event handlers leave. Returns Body's result, or 1 when an error
// left Body and the hook let the program go on.
int RunUnderCrashHook(tCrashReportHook& Hook, const std::function<int()>& Body);

// Why the window cannot be shown: empty when a display is there to show it on (or a platform that
// needs none, such as offscreen, was chosen with QT_QPA_PLATFORM or -platform). Asked before the
// application object is made, which aborts the program when it finds no display.
std::string NoDisplayProblem(int Argc, char** Argv);
