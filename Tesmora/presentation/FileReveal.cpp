/*
 * Asks the desktop's file manager over D-Bus to select a file and opens the file's folder if that
 * fails. The request and the fallback are both taken from one shared seam, which starts as the
 * desktop's own and can be swapped. The outcome arrives through a callback, at once without a
 * session bus, otherwise from the event loop.
 */
#include "Tesmora/presentation/FileReveal.h"

#include "Tesmora/platform/LocalPath.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>

namespace {

constexpr int kShowItemsTimeoutMs = 5000;

FileReveal::Seam &currentSeam()
{
    static FileReveal::Seam seam = FileReveal::desktopSeam();
    return seam;
}

void showItemsOverDBus(const QStringList &uris, std::function<void(bool)> done)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        done(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    call << uris << QString();
    // Asynchronous: a file manager that is slow to start must not hold the window.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kShowItemsTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
        [done = std::move(done)](QDBusPendingCallWatcher *finished) {
            done(!finished->isError());
            finished->deleteLater();
        });
}

} // namespace

FileReveal::Seam FileReveal::desktopSeam()
{
    return { showItemsOverDBus, [](const QUrl &url) { return QDesktopServices::openUrl(url); } };
}

FileReveal::Seam FileReveal::setSeam(Seam seam)
{
    // The old seam is moved out before the new one takes its place, so a caller can put it back
    // later.
    Seam previous = std::move(currentSeam());
    currentSeam() = std::move(seam);
    return previous;
}

void FileReveal::reveal(const QUrl &file)
{
    if (!file.isLocalFile())
        return;
    // By bytes: the folder's name need not be UTF-8.
    const QUrl folder = LocalPath::url(LocalPath::folder(LocalPath::native(file)));
    const Seam &seam = currentSeam();
    // Copied, because the answer may come after setSeam() has replaced the seam that `seam` refers
    // to.
    auto openUrl = seam.openUrl;
    seam.showItems({ file.toString(QUrl::FullyEncoded) }, [folder, openUrl](bool shown) {
        if (!shown && openUrl)
            openUrl(folder);
    });
}
