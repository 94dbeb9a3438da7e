/*
 * Builds ready-styled Qt widgets, each created without a parent: the caller must put it in a
 * layout or under a parent, which then owns it. Colours that go into style sheets pass through one
 * formatter, and the plain and the prominent button share one builder, so their sizes and fonts
 * stay alike. No state is kept between calls.
 */
#include "Tesmora/presentation/Widgets.h"

#include "Tesmora/style/SwitchToggle.h"
#include "Tesmora/style/SymbolIcon.h"
#include "Tesmora/style/Typography.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace Widgets {

namespace {

QString rgba(const QColor &color)
{
    // QString::number writes a decimal point whatever the locale, as a style sheet needs.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

// An empty symbol name gives a button with text alone.
QPushButton *labelledButton(const QString &symbolName, const QString &text, const QColor &symbolColor, bool small)
{
    auto *button = new QPushButton(text);
    button->setFont(Typography::font(small ? 11 : Typography::kBody));
    const int iconSize = small ? 12 : 15;
    if (!symbolName.isEmpty()) {
        button->setIcon(SymbolIcon::icon(symbolName, symbolColor));
        button->setIconSize(QSize(iconSize, iconSize));
    }
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

QLabel *label(const QString &text, const QFont &font, const QColor &color)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

void setTextColor(QLabel *label, const QColor &color)
{
    // This replaces the label's whole style sheet, so other rules set on the label are lost with
    // each colour change.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(color)));
}

QCheckBox *checkBox(const QString &text, const QFont &font)
{
    auto *box = new QCheckBox(text);
    // Its look, disabled states included, comes from the application's style sheet.
    box->setFont(font);
    box->setCursor(Qt::PointingHandCursor);
    return box;
}

QCheckBox *switchToggle(const QString &text, const QFont &font)
{
    auto *toggle = new SwitchToggle(text);
    toggle->setFont(font);
    toggle->setCursor(Qt::PointingHandCursor);
    return toggle;
}

QLabel *symbol(const QString &symbolName, const QColor &color, int logicalSize)
{
    auto *label = new QLabel;
    // The ratio is read once, while the label has no parent yet; the pixmap is not made again
    // later.
    label->setPixmap(SymbolIcon::pixmap(symbolName, color, logicalSize, label->devicePixelRatioF()));
    label->setFixedSize(logicalSize, logicalSize);
    return label;
}

QFrame *divider(double whiteOpacity, Qt::Orientation orientation, int length)
{
    auto *line = new QFrame;
    // The opacity becomes a whole alpha step and then a fraction again: 0.1 gives int(25.5) = 25,
    // written as 0.098.
    line->setStyleSheet(QStringLiteral("background-color: %1; border: none;")
                            .arg(rgba(QColor(255, 255, 255, int(whiteOpacity * 255)))));
    if (orientation == Qt::Horizontal) {
        line->setFixedHeight(1);
    } else {
        line->setFixedWidth(1);
        // Without a length the layout decides the height; a horizontal line ignores the length.
        if (length > 0)
            line->setFixedHeight(length);
    }
    return line;
}

QPushButton *button(const QString &symbolName, const QString &text, bool small)
{
    return labelledButton(symbolName, text, QColor(235, 235, 240), small);
}

QPushButton *prominentButton(const QString &symbolName, const QString &text, const QColor &tint, bool small)
{
    QPushButton *button = labelledButton(symbolName, text, Qt::white, small);
    QColor hover = tint.lighter(112);
    QColor disabled = tint;
    disabled.setAlphaF(0.3f);
    // Hover and disabled fills derive from the tint, so a caller gives one colour. The disabled
    // rule comes last and so wins where hover matches too.
    button->setStyleSheet(QStringLiteral("QPushButton { color: #FFFFFF; background-color: %1; border: 1px solid "
                                         "rgba(255, 255, 255, 0.15); font-weight: 600; }"
                                         "QPushButton:hover { background-color: %2; }"
                                         "QPushButton:disabled { color: rgba(255, 255, 255, 0.45); "
                                         "background-color: %3; }")
                              .arg(rgba(tint), rgba(hover), rgba(disabled)));
    return button;
}

QPushButton *symbolButton(const QString &symbolName, const QColor &color, int logicalSize)
{
    auto *button = new QPushButton;
    button->setIcon(SymbolIcon::icon(symbolName, color));
    button->setIconSize(QSize(logicalSize, logicalSize));
    button->setFlat(true);
    // A flat button may still draw its bezel while pressed; the style sheet removes that as well.
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; padding: 2px; }"));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QString plainToolTip(const QString &text)
{
    // Wrapping would turn an empty text into a non-empty tooltip.
    if (text.isEmpty())
        return text;
    // The paragraph makes Qt read the tooltip as rich text, and the escaping makes "<b>" show as
    // typed; pre-wrap keeps line breaks and runs of spaces.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace Widgets
