#pragma once

#include <QWidget>

class QPainter;
class QPainterPath;

// The window material behind the sidebar, the detail area, the cards and the map editors. Linux
// window systems offer no common blur of what lies behind a window, so each material is painted
// as its own dark translucent tone: opaque when it stands for the desktop behind the window, and
// translucent over the window's own content otherwise.
class VisualEffectView : public QWidget {
    Q_OBJECT

public:
    enum class Material { windowBackground, sidebar, popover, hudWindow, underWindowBackground };
    enum class BlendingMode { behindWindow, withinWindow };
    enum class State { followsWindowActiveState, active, inactive };

    explicit VisualEffectView(QWidget *parent = nullptr);
    VisualEffectView(Material material, BlendingMode blendingMode, State state, QWidget *parent = nullptr);

    Material material() const { return m_material; }
    BlendingMode blendingMode() const { return m_blendingMode; }
    State state() const { return m_state; }

    // Sets all three at once and repaints, also when nothing changed.
    void setMaterial(Material material, BlendingMode blendingMode, State state);

    // Paints a material into `shape`; the glass card uses it for its own background.
    static void paintMaterial(
        QPainter &painter, const QPainterPath &shape, Material material, BlendingMode blendingMode, bool drawnActive);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool drawnActive() const;

    Material m_material = Material::hudWindow;
    BlendingMode m_blendingMode = BlendingMode::withinWindow;
    State m_state = State::active;
};
