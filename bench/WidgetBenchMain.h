#pragma once

#include <QApplication>

#include <benchmark/benchmark.h>

// The entry of a benchmark of widgets: an application on the offscreen platform, then the
// benchmarks named on the command line.
inline int runWidgetBenchmarks(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
