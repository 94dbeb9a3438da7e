// How long the application takes to end once its last window is closed with an API key just
// typed into Settings (the focus still in the field, so closing stores it). Each iteration runs
// the application in a child process: it opens its window over the user's settings (in a fresh
// configuration folder) and the real keyring client, types the key, and closes the window; the
// time runs from the close to the child's exit. Run it where the keyring matters, e.g. on a
// session bus with no Secret Service:
//   dbus-run-session -- build/bench/tesmora_bench_Quit
// and with no session bus at all (DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent).
#include "Tesmora/settings/AIProviderCard.h"
#include "Tesmora/settings/SettingsView.h"
#include "Tesmora/workspace/MainView.h"
#include "Tesmora/workspace/TesmoraApp.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

qint64 monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The application, as `tesmora` runs it, scripted: a key typed, then the window closed.
int runChild(int argc, char **argv)
{
    // Offscreen unless a platform is named (QT_QPA_PLATFORM=xcb under Xvfb for the real one).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TesmoraApp::applyIdentity();
    TesmoraApp tesmora;
    // Once the first window is up.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        QWidget *window = tesmora.windows().value(0);
        MainView *view = window ? TesmoraApp::mainView(window) : nullptr;
        if (!view)
            return;
        poll.stop();
        view->setActiveTab(ActiveTab::settings);
        QCoreApplication::processEvents();
        auto *settings = qobject_cast<SettingsView *>(view->currentScreen());
        QLineEdit *field = settings ? settings->aiProviderCard()->apiKeyField() : nullptr;
        if (!field) {
            QCoreApplication::exit(2);
            return;
        }
        window->activateWindow();
        field->setFocus();
        field->insert(QStringLiteral("AIzaSyBenchTypedJustNow-0001"));
        std::printf("closing %lld\n", static_cast<long long>(monotonicNs()));
        std::fflush(stdout);
        window->close();
    });
    poll.start();
    return tesmora.run(app);
}

void BM_QuitAfterTypingKey(benchmark::State &state, const char *program)
{
    for (auto _ : state) {
        QTemporaryDir home;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QString::fromLocal8Bit(program), { QStringLiteral("--quit-child") });
        if (!child.waitForStarted() || !child.waitForFinished(120000)) {
            state.SkipWithError("the application did not end");
            child.kill();
            child.waitForFinished();
            return;
        }
        const qint64 ended = monotonicNs();
        qint64 closing = 0;
        for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
            if (line.startsWith("closing "))
                closing = line.mid(8).toLongLong();
        }
        if (child.exitCode() != 0 || closing == 0) {
            state.SkipWithError("the application failed");
            return;
        }
        state.SetIterationTime(double(ended - closing) / 1e9);
    }
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quit-child") == 0)
            return runChild(argc, argv);
    }
    benchmark::RegisterBenchmark("BM_QuitAfterTypingKey", BM_QuitAfterTypingKey, argv[0])
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
