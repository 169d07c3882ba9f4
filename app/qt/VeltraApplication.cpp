/*
 * Qt side of the crash hook. The application object hands exceptions from event handlers to the
 * hook, InstallCrashDialogs fills the hook's callbacks with Qt dialogs, and RunUnderCrashHook
 * covers the rest of the run, including std::terminate. NoDisplayProblem reads only the
 * environment and arguments, so it can run before any Qt object exists.
 */
#include "VeltraApplication.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>
#include <exception>

#include "BrammUtils.h"

bool tVeltraApplication::notify(QObject* Receiver, QEvent* Event) {
    try {
        return QApplication::notify(Receiver, Event);
    } catch (...) {
        CrashHook.HandleCurrentException();
        // The event counts as handled, so Qt goes on with the next event when the hook let the
        // program continue.
        return true;
    }
}

void InstallCrashDialogs(tCrashReportHook& Hook) {
    Hook.ShowCommsFailure = [](const std::string& Message) {
        QMessageBox::critical(nullptr, "Error", QString::fromStdString(Message));
    };
    // Hook is captured by reference, so it must outlive the callback; the save button takes its
    // file name suggestion from it.
    Hook.ShowStandardReport = [&Hook](const tCrashReport& Report) {
        QDialog dialog;
        dialog.setWindowTitle("Veltra Update Utility 3 - error report");
        auto* layout = new QVBoxLayout(&dialog);
        auto* text = new QPlainTextEdit(QString::fromStdString(Report.Text()), &dialog);
        text->setReadOnly(true);
        text->setMinimumSize(560, 320);
        layout->addWidget(text);
        auto* buttons = new QDialogButtonBox(&dialog);
        auto* save = buttons->addButton("Save report...", QDialogButtonBox::ActionRole);
        auto* goOn = buttons->addButton("Continue", QDialogButtonBox::AcceptRole);
        auto* end = buttons->addButton("Close program", QDialogButtonBox::RejectRole);
        layout->addWidget(buttons);
        QObject::connect(save, &QPushButton::clicked, &dialog, [&] {
            const QString file = QFileDialog::getSaveFileName(
                &dialog, "Save report", QString::fromStdString(Hook.BugReportFileName()));
            // An empty name means the save dialog was cancelled, and nothing is written.
            if (!file.isEmpty()) AppendLineToFile(file.toStdString(), Report.Text(), false);
        });
        QObject::connect(goOn, &QPushButton::clicked, &dialog, &QDialog::accept);
        QObject::connect(end, &QPushButton::clicked, &dialog, &QDialog::reject);
        // Anything but Continue, including closing the dialog's window, counts as a choice to end
        // the program.
        return dialog.exec() != QDialog::Accepted;
    };
    Hook.EndProgram = [](int Code) { std::exit(Code); };
}

namespace {
// A plain function pointer is all std::set_terminate accepts, so the hook is reached through this
// pointer rather than a capture.
tCrashReportHook* TerminateHook = nullptr;
}  // namespace

int RunUnderCrashHook(tCrashReportHook& Hook, const std::function<int()>& Body) {
    TerminateHook = &Hook;
    // An error that escapes everything else, outside any event handler, still reaches the hook.
    std::set_terminate([] {
        // With no active exception, as when std::terminate is called directly, there is nothing to
        // report. Rethrowing inside a try lets the handler use a catch block as the hook requires.
        if (TerminateHook && std::current_exception()) {
            try {
                std::rethrow_exception(std::current_exception());
            } catch (...) {
                TerminateHook->HandleCurrentException();
            }
        }
        // A terminate handler must not return, so the program aborts even if the hook chose to go
        // on.
        std::abort();
    });
    try {
        return Body();
    } catch (...) {
        Hook.HandleCurrentException();
        return 1;
    }
}

namespace {
bool Set(const char* Name) {
    const char* value = std::getenv(Name);
    return value && *value;
}
}  // namespace

std::string NoDisplayProblem(int Argc, char** Argv) {
    std::string platform = Set("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
    // A -platform argument overrides the environment; stopping one short of Argc guarantees Argv[i
    // + 1] exists. For example, "-platform offscreen" gives "offscreen", which needs no display
    // and returns empty.
    for (int i = 1; i + 1 < Argc; ++i)
        if (std::string(Argv[i]) == "-platform") platform = Argv[i + 1];
    const bool x11 = Set("DISPLAY"), wayland = Set("WAYLAND_DISPLAY");
    // Prefix matches, so "wayland-egl" is checked like "wayland".
    if (platform.rfind("xcb", 0) == 0 && !x11)
        return "no X display to show the window on (DISPLAY is not set); start it in a desktop session";
    if (platform.rfind("wayland", 0) == 0 && !wayland)
        return "no Wayland display to show the window on (WAYLAND_DISPLAY is not set); start it in a desktop session";
    if (!platform.empty() || x11 || wayland) return "";
    return "no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); start it in a desktop session, or use veltra-service for the instrument's service operations from a command line";
}
