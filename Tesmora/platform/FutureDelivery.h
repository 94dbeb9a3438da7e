#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>

#include <memory>

// Hands a background result to `done` on `context`'s thread, and never once `context` is gone:
// the watcher belongs to the context and goes with it. (Qt 6.4's `QFuture::then(context, ...)`
// asserts in debug builds when its context is destroyed first.) Call it on `context`'s thread.
// The returned future finishes once `done` has run, or is cancelled with the context.
template <typename T, typename Done> QFuture<void> deliverTo(QObject *context, QFuture<T> future, Done done)
{
    auto *watcher = new QFutureWatcher<T>(context);
    auto delivered = std::make_shared<QPromise<void>>();
    delivered->start();
    QFuture<void> finished = delivered->future();
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, delivered, done]() {
        // `done` may delete the context, and the watcher and this function with it.
        const auto promise = delivered;
        const auto handler = done;
        watcher->deleteLater();
        if (watcher->future().isCanceled() || watcher->future().resultCount() == 0) {
            promise->finish();
            return;
        }
        handler(watcher->future().result());
        promise->finish();
    });
    watcher->setFuture(std::move(future));
    return finished;
}
