#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>

#include <memory>

// Hands a background result to `done` on `context`'s thread, and never once `context` is gone:
// the watcher belongs to the context and goes with it. (Qt 6.4's `QFuture::then(context, ...)`
// asserts in debug builds when its context is destroyed first.) Call it on `context`'s thread.
// The returned future finishes once the work is over and `done` has run, or is cancelled once
// the work is over and the context had gone.
template <typename T, typename Done> QFuture<void> deliverTo(QObject *context, QFuture<T> future, Done done)
{
    // Held by the delivery and by the work: whichever lets go last ends it, cancelled unless
    // `done` finished it.
    auto delivered = std::make_shared<QPromise<void>>();
    delivered->start();
    QFuture<void> finished = delivered->future();
    future.then(QtFuture::Launch::Sync, [delivered](const QFuture<T> &) {});
    auto *watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, delivered, done]() {
        // `done` may delete the context, and the watcher and this function with it.
        const auto promise = delivered;
        const auto handler = done;
        const QFuture<T> result = watcher->future();
        watcher->deleteLater();
        if (!result.isCanceled() && result.resultCount() > 0)
            handler(result.result());
        promise->finish();
    });
    watcher->setFuture(std::move(future));
    return finished;
}
