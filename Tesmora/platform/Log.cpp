/*
 * Writes whole log lines to standard output and formats the numbers that go into them.
 */
#include "Tesmora/platform/Log.h"

#include <QLocale>
#include <QMutex>

#include <cmath>
#include <cstdio>

void logLine(const QString &line)
{
    static QMutex mutex;
    const QByteArray bytes = line.toUtf8();
    // Held over text, newline and flush, so lines from several threads do not mix.
    QMutexLocker lock(&mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString logNumber(double value)
{
    if (!std::isfinite(value))
        return std::isnan(value) ? QStringLiteral("nan") : (value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf"));
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // For example 1e-07 becomes 0.0000001, and 1e+20 is written out in digits and then gets its
    // ".0".
    if (text.contains(QLatin1Char('e'))) {
        // Keep plain decimal notation for the magnitudes logged here (degrees, seconds).
        text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    }
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}
