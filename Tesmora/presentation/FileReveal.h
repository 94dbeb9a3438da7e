#pragma once

#include <QStringList>
#include <QUrl>

#include <functional>

// Shows a file in the desktop's file manager: the freedesktop FileManager1 D-Bus service selects
// it in a window; where no file manager offers that, the file's folder is opened instead. The
// path never reaches a shell. Both ways go through a replaceable seam, so tests need no desktop.
class FileReveal {
public:
    struct Seam {
        // Asks the file manager to show `uris`; `done(true)` once it accepted, `done(false)` when
        // no service answered or it refused. May call `done` later, from the event loop.
        std::function<void(const QStringList &uris, std::function<void(bool)> done)> showItems;
        std::function<bool(const QUrl &url)> openUrl;
    };

    // Reveals the local file `file`; returns at once.
    static void reveal(const QUrl &file);

    // The session bus and QDesktopServices.
    static Seam desktopSeam();
    // Replaces the seam (tests); returns the one it replaced.
    static Seam setSeam(Seam seam);
};
