#pragma once

#include <QString>

// Plain log lines on standard output, fixed texts easy to grep. Never pass a key or a URL that
// carries one.
void logLine(const QString &line);

// A number inside a log line: the shortest decimal text that reads back as the same value,
// with ".0" after a whole number (48.0, 2.3522, -0.5).
QString logNumber(double value);
