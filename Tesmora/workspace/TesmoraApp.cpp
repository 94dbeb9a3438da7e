#include "Tesmora/workspace/TesmoraApp.h"

#include "Tesmora/analysis/CacheManager.h"
#include "Tesmora/model/Color.h"
#include "Tesmora/style/BrandResources.h"
#include "Tesmora/style/ToggleStyle.h"
#include "Tesmora/workspace/MainView.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QKeySequence>
#include <QMainWindow>
#include <QPalette>

#include <utility>

namespace {

// The platform's keys for a command, with the desktop's usual one always among them: a platform
// theme that names none (the generic one has no Quit) still gets it.
QList<QKeySequence> standardKeys(QKeySequence::StandardKey command, const QKeySequence &usual)
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(command);
    if (!keys.contains(usual))
        keys.prepend(usual);
    return keys;
}

} // namespace

TesmoraApp::TesmoraApp()
    : TesmoraApp([] { return new MainView; })
{
}

TesmoraApp::TesmoraApp(ViewFactory makeView)
    : m_makeView(std::move(makeView))
{
}

TesmoraApp::~TesmoraApp()
{
    releaseWindows();
}

void TesmoraApp::releaseWindows()
{
    // Each window's engine waits for its own workers as it goes; all of that happens before the
    // application object ends and its clean-up waits, once, for the shared decode and tile threads.
    const QList<QPointer<QWidget>> windows = std::exchange(m_windows, {});
    for (const QPointer<QWidget> &window : windows)
        delete window.data();
}

void TesmoraApp::applyIdentity()
{
    QApplication::setOrganizationName(QStringLiteral("Tesmora"));
    // Also the X11 window class, which the entry's StartupWMClass names.
    QApplication::setApplicationName(QStringLiteral("Tesmora"));
    QApplication::setApplicationVersion(QStringLiteral(TESMORA_VERSION));
    // The Wayland app id: the installed entry's file name without ".desktop".
    QApplication::setDesktopFileName(QStringLiteral(TESMORA_APP_ID));
}

void TesmoraApp::applyAppearance(QApplication &app)
{
    // Fusion, with check boxes that carry a tick.
    app.setStyle(new ToggleStyle);
    QPalette p;
    const QColor window(30, 30, 32);
    const QColor base(22, 22, 24);
    const QColor text(235, 235, 240);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, QColor(44, 44, 46));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, Color::secondary());
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(44, 44, 46));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, Color::emerald());
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, Color::cyan());
    p.setColor(QPalette::LinkVisited, Color::cyan());
    // Fusion draws its bevels and frames from these; the light defaults would glare on dark.
    p.setColor(QPalette::Light, QColor(66, 66, 70));
    p.setColor(QPalette::Midlight, QColor(54, 54, 58));
    p.setColor(QPalette::Mid, QColor(40, 40, 43));
    p.setColor(QPalette::Dark, QColor(16, 16, 18));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0));
    for (auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        p.setColor(QPalette::Disabled, role, QColor(235, 235, 245, 77));
    p.setColor(QPalette::Disabled, QPalette::Button, QColor(36, 36, 38));
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(70, 70, 74));
    app.setPalette(p);
    app.setStyleSheet(BrandResources::styleSheet());
    const QString icon = BrandResources::windowIconPath();
    if (!icon.isEmpty())
        app.setWindowIcon(QIcon(icon));
}

QWidget *TesmoraApp::makeWindow()
{
    auto *window = new QMainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Tesmora"));
    // The native title bar stays: on Linux the window manager owns it.
    window->setCentralWidget(m_makeView());
    window->resize(1200, 800);

    // The window group's command: with one per window, the shortcut belongs to the active one.
    auto *newWindow = new QAction(QStringLiteral("New Window"), window);
    newWindow->setObjectName(QStringLiteral("newWindowAction"));
    newWindow->setShortcut(QKeySequence::New);
    newWindow->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(newWindow, &QAction::triggered, window, [this] { openWindow(); });
    window->addAction(newWindow);

    auto *closeWindow = new QAction(QStringLiteral("Close Window"), window);
    closeWindow->setObjectName(QStringLiteral("closeWindowAction"));
    closeWindow->setShortcuts(standardKeys(QKeySequence::Close, QKeySequence(Qt::CTRL | Qt::Key_W)));
    closeWindow->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(closeWindow, &QAction::triggered, window, &QWidget::close);
    window->addAction(closeWindow);

    // Each window has its own Quit, so the shortcut is never ambiguous with several open.
    auto *quitCommand = new QAction(QStringLiteral("Quit"), window);
    quitCommand->setObjectName(QStringLiteral("quitAction"));
    quitCommand->setShortcuts(standardKeys(QKeySequence::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q)));
    quitCommand->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(quitCommand, &QAction::triggered, window, [this] { quit(); });
    window->addAction(quitCommand);
    return window;
}

bool TesmoraApp::quit()
{
    // Through each window's own close, so a window that asks before closing asks here too and
    // may keep the application open; the last one closed ends the event loop.
    const QList<QWidget *> open = windows();
    for (QWidget *window : open) {
        if (!window->close())
            return false;
    }
    return true;
}

QWidget *TesmoraApp::openWindow()
{
    QWidget *window = makeWindow();
    m_windows.removeAll(nullptr);
    m_windows.append(window);
    window->show();
    return window;
}

QList<QWidget *> TesmoraApp::windows() const
{
    QList<QWidget *> open;
    for (const QPointer<QWidget> &window : m_windows) {
        // A closed window lives on until its deferred deletion; it is no longer open.
        if (window && window->isVisible())
            open.append(window);
    }
    return open;
}

MainView *TesmoraApp::mainView(QWidget *window)
{
    auto *main = qobject_cast<QMainWindow *>(window);
    return main ? qobject_cast<MainView *>(main->centralWidget()) : nullptr;
}

int TesmoraApp::run(QApplication &app)
{
    applyAppearance(app);
    // The default, stated: the last window closed ends the event loop.
    QApplication::setQuitOnLastWindowClosed(true);
    // The result cache's store starts opening on its own thread now, so the queue's first rows
    // find it open, and the window maps without waiting for it.
    CacheManager::shared();
    openWindow();
    const int result = app.exec();
    // Windows still open when the loop ended some other way go now, each with its engine.
    releaseWindows();
    return result;
}
