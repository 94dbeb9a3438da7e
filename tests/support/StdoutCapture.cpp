/*
 * Redirects the descriptor itself, so printf and direct writes are both caught.
 */
#include "tests/support/StdoutCapture.h"

#include <QFile>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

QString StdoutCapture::run(const std::function<void()> &function)
{
    QTemporaryFile sink;
    if (!sink.open()) {
        function();
        return {};
    }
    // Earlier buffered text must leave before the switch, or it would land in the sink.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(sink.handle(), STDOUT_FILENO);
    function();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    QFile file(sink.fileName());
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}
