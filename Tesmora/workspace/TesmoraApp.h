#pragma once

#include <QList>
#include <QPointer>

#include <functional>

class MainView;
class QApplication;
class QWidget;

// The application entry: sets up the dark appearance for the whole process and opens the first
// window. Every window's content is a fresh main view, with its own engine and settings read
// anew from the settings store; New Window (Ctrl+N) in any window opens another, Close Window
// (Ctrl+W) closes it and Quit (Ctrl+Q) closes them all. Windows share
// only what is process-wide: the result cache, the geocoder's caches and limiters, the settings
// store and the keyring. Closing a window releases its view, engine and settings; the
// application ends with its last window.
class TesmoraApp {
public:
    // Makes the content of one window; the view owns what it works over.
    using ViewFactory = std::function<MainView *()>;

    // Windows over their own engine and the user's settings.
    TesmoraApp();
    // Windows whose views `makeView` builds (tests: over a private store).
    explicit TesmoraApp(ViewFactory makeView);
    // Releases the windows still open, each with its engine.
    ~TesmoraApp();
    TesmoraApp(const TesmoraApp &) = delete;
    TesmoraApp &operator=(const TesmoraApp &) = delete;

    // Names the application: its settings folder, its window class and the desktop entry its
    // windows belong to, by which launchers match them. Call before any window is made.
    static void applyIdentity();
    // Applies the dark Fusion palette and the style sheet; call once after the QApplication exists.
    static void applyAppearance(QApplication &app);

    // A new top-level window around a fresh view, shown; it goes when it is closed.
    QWidget *openWindow();
    // The windows open now, oldest first.
    QList<QWidget *> windows() const;
    // Quit (Ctrl+Q in any window): closes every window, oldest first; false when one stayed open.
    bool quit();
    // The main view inside one of the windows.
    static MainView *mainView(QWidget *window);

    // Opens the first window and runs the event loop until the last window has closed; then
    // releases what is left before the application object goes.
    int run(QApplication &app);

private:
    QWidget *makeWindow();
    void releaseWindows();

    ViewFactory m_makeView;
    QList<QPointer<QWidget>> m_windows;
};
