// Waiting on real time for the Qt window: the event loop runs while the condition is false.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

// Runs the event loop until Condition holds or TimeoutMs has passed; what Condition says then.
inline bool WaitFor(const std::function<bool()>& Condition, int TimeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!Condition() && timer.elapsed() < TimeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return Condition();
}
