#pragma once

#include <QApplication>
#include <QIcon>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

// The process-wide appearance (style, palette, style sheet, window icon), put back as it was
// when the test that changed it ends.
class AppearanceScope {
public:
    AppearanceScope()
        : m_style(QApplication::style()->name())
        , m_palette(QApplication::palette())
        , m_styleSheet(qApp->styleSheet())
        , m_icon(QApplication::windowIcon())
    {
    }
    ~AppearanceScope()
    {
        qApp->setStyleSheet(m_styleSheet);
        QApplication::setStyle(QStyleFactory::create(m_style));
        QApplication::setPalette(m_palette);
        QApplication::setWindowIcon(m_icon);
    }
    AppearanceScope(const AppearanceScope &) = delete;
    AppearanceScope &operator=(const AppearanceScope &) = delete;

private:
    QString m_style;
    QPalette m_palette;
    QString m_styleSheet;
    QIcon m_icon;
};
