#pragma once

#include <QString>

#include <functional>

// Runs a function with standard output sent to a file and answers what it printed, so that
// tests can read the fixed log lines.
struct StdoutCapture {
    static QString run(const std::function<void()> &function);
};
