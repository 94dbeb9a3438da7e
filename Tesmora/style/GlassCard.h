#pragma once

#include "Tesmora/style/CachedDropShadowEffect.h"

#include <QColor>
#include <QPainterPath>
#include <QWidget>

class QVBoxLayout;

// The card that panels are built from: the caller's content over the hud material, a dark tint
// and a hairline border, all in one rounded shape with continuous corners, with a soft shadow
// below. The card adds no margin: it is exactly as large as its content, and callers put their
// margin inside the content.
class GlassCard : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal kDefaultCornerRadius = 16;
    static constexpr qreal kDefaultShadowRadius = 12;
    static constexpr qreal kShadowOffsetY = 6;
    static QColor defaultBorderColor();
    static QColor defaultBackgroundColor();

    explicit GlassCard(QWidget *parent = nullptr);
    // Puts `content` into the card (the card takes ownership).
    explicit GlassCard(QWidget *content, QWidget *parent);

    qreal cornerRadius() const { return m_cornerRadius; }
    qreal shadowRadius() const { return m_shadowRadius; }
    QColor borderColor() const { return m_borderColor; }
    QColor backgroundColor() const { return m_backgroundColor; }

    void setCornerRadius(qreal radius);
    void setShadowRadius(qreal radius);
    void setBorderColor(const QColor &color);
    void setBackgroundColor(const QColor &color);

    // The layout holding the content; no margins, no spacing.
    QVBoxLayout *contentLayout() const { return m_layout; }
    void setContent(QWidget *content);

    // The outline that the material, the tint, the border and the clip all follow.
    QPainterPath shape() const;
    CachedDropShadowEffect *shadow() const { return m_shadow; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_cornerRadius = kDefaultCornerRadius;
    qreal m_shadowRadius = kDefaultShadowRadius;
    QColor m_borderColor;
    QColor m_backgroundColor;
    QVBoxLayout *m_layout = nullptr;
    CachedDropShadowEffect *m_shadow = nullptr;
};
