#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QMargins>
#include <QString>

// A bezel-less control of the queue row that paints itself: an optional symbol, an optional
// plain text (elided at the end when narrower than its text), an optional rounded background.
// The list shows thousands of items through a few recycled rows, so a rebind must be cheap:
// setters change nothing and repaint nothing when the value stays. Badges are the same drawing
// with clicks switched off (`setInteractive(false)`).
class RowButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit RowButton(QWidget *parent = nullptr);

    void setSymbol(const QString &symbolName, int logicalSize);
    void setSymbolColor(const QColor &color);
    void setLabel(const QString &text);
    QString label() const { return m_text; }
    void setTextColor(const QColor &color);
    void setTextFont(const QFont &font);
    void setBackground(const QColor &color, qreal radius);
    void setPadding(const QMargins &padding);
    void setSpacing(int spacing);
    // Whether the text may shrink below its natural width (elided) or keeps it.
    void setElides(bool elides);
    void setInteractive(bool interactive);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void changed();

    QString m_symbol;
    int m_symbolSize = 0;
    QColor m_symbolColor;
    QString m_text;
    QColor m_textColor;
    QFont m_font;
    QColor m_background = Qt::transparent;
    qreal m_radius = 0;
    QMargins m_padding;
    int m_spacing = 4;
    bool m_elides = false;
};
