#include "Tesmora/workspace/TesmoraApp.h"

#include "Tesmora/model/Color.h"
#include "Tesmora/style/BrandResources.h"
#include "Tesmora/workspace/MainView.h"

#include <QApplication>
#include <QIcon>
#include <QMainWindow>
#include <QPalette>
#include <QStyleFactory>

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
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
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
    window->setCentralWidget(new MainView);
    window->resize(1200, 800);
    return window;
}

int TesmoraApp::run(QApplication &app)
{
    applyAppearance(app);
    QWidget *window = makeWindow();
    window->show();
    return app.exec();
}
