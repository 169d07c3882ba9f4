/*
 * Builds a report of the exception being handled and acts on it. A communication timeout,
 * recognised by its demangled type name, is saved to the bug-report file, announced, and ends the
 * program. Any other exception goes to the standard report, and the program ends unless that
 * callback says to go on; when that callback is empty, the program ends too.
 */
#include "CrashReportHook.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <ctime>
#include <typeinfo>

#include "BrammUtils.h"
#include "LogTime.h"

const char* const CommsIssueMessage =
    "IMPORTANT - Communication issue detected. The software will now close on press of OK. Please disconnect and reconnect the device followed by restarting the software in order to reload settings.";

namespace {
constexpr const char* CommsTimeoutTypeName = "EUSBCommsTimeoutException";
constexpr int MaxFrames = 48;

std::string Demangle(const char* Name) {
    int status = 0;
    // The demangled name is allocated with malloc and must be freed; when demangling fails, the
    // mangled name is kept.
    char* plain = abi::__cxa_demangle(Name, nullptr, nullptr, &status);
    std::string text = status == 0 && plain ? plain : Name;
    std::free(plain);
    return text;
}

std::string StackTraceText() {
    void* frames[MaxFrames];
    const int n = ::backtrace(frames, MaxFrames);
    // backtrace_symbols returns one malloc'd block, null if allocation fails; the loop then adds
    // nothing.
    char** symbols = ::backtrace_symbols(frames, n);
    std::string text;
    for (int i = 0; symbols && i < n; ++i) text += std::string(symbols[i]) + "\n";
    std::free(symbols);
    return text;
}
}  // namespace

std::string tCrashReport::Text() const {
    return "Time: " + Time + "\nType: " + TypeName + "\nMessage: " + Message + "\n\nStack trace:\n" +
           StackTrace;
}

tCrashReport CurrentCrashReport() {
    tCrashReport report;
    report.Time = DateTimeText();
    // Null when no exception is being handled, so the type reads "unknown".
    const std::type_info* type = abi::__cxa_current_exception_type();
    report.TypeName = type ? Demangle(type->name()) : "unknown";
    try {
        // Rethrown only to read what() from std::exception types; outside a catch block this would
        // call std::terminate.
        throw;
    } catch (const std::exception& e) {
        report.Message = e.what();
    } catch (...) {
        report.Message = "(no message)";
    }
    // The frames are those where the report is made, after the exception has unwound, not those
    // where it was thrown.
    report.StackTrace = StackTraceText();
    return report;
}

std::string tCrashReportHook::BugReportFileName() const {
    if (LogFileName.empty()) return GetTempFolder() + "VeltraUtility_3_bugreport.txt";
    // rfind finds the last ".log" anywhere: "run.log" gives "run_bugreport.txt", "a.log.1" gives
    // "a_bugreport.txt", and "run.txt" gives "run.txt_bugreport.txt".
    const size_t dot = LogFileName.rfind(".log");
    return (dot == std::string::npos ? LogFileName : LogFileName.substr(0, dot)) + "_bugreport.txt";
}

void tCrashReportHook::SaveReport(const tCrashReport& Report) const {
    const std::string text = Report.Text();
    size_t start = 0;
    // Writes the report one line at a time; the blank line before the stack trace is written as an
    // empty line.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        AppendLineToFile(BugReportFileName(), std::string_view(text).substr(start, end - start), true);
        start = end + 1;
    }
}

void tCrashReportHook::HandleCurrentException() {
    const tCrashReport report = CurrentCrashReport();
    // Only this exact type name matches; a type derived from it, or one in a namespace, gets the
    // standard report.
    if (report.TypeName == CommsTimeoutTypeName) {
        SaveReport(report);
        if (ShowCommsFailure) ShowCommsFailure(CommsIssueMessage);
        if (EndProgram) EndProgram(1);
        return;
    }
    const bool end = ShowStandardReport ? ShowStandardReport(report) : true;
    if (end && EndProgram) EndProgram(1);
}
