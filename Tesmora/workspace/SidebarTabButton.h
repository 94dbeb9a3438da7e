#pragma once

#include "Tesmora/presentation/ActiveTab.h"

#include <QAbstractButton>

class QVariantAnimation;

// One tab of the sidebar: icon, title and, while selected, a light fill and a glowing cyan dot
// at the trailing edge. The selection look eases in and out as the tab is chosen.
class SidebarTabButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit SidebarTabButton(ActiveTab tab, QWidget *parent = nullptr);

    ActiveTab tab() const { return m_tab; }
    // 0 unselected, 1 selected; in between while the selection changes.
    qreal selection() const { return m_selection; }
    // Shows the selection look; `animated` false jumps to it.
    void setSelected(bool selected, bool animated);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ActiveTab m_tab;
    qreal m_selection = 0;
    QVariantAnimation *m_animation;
};
