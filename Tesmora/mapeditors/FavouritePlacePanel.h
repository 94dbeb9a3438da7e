#pragma once

#include "Tesmora/style/GlassCard.h"

class QLabel;
class QLineEdit;
class QPushButton;

// One of the favourite places map's two floating panels, 280 points wide: a title with a close
// button, the name and the two coordinate fields, and a row of two buttons (the leading one
// plain or red, the trailing one prominent cyan). The new-place panel also has a busy row for
// the look-up of the pin's name. The panel only shows; the map screen acts on its buttons.
class FavouritePlacePanel : public GlassCard {
    Q_OBJECT

public:
    static constexpr int panelWidth = 280;

    struct Labels {
        QString title;
        QString leading;
        bool leadingRed = false;
        QString trailing;
        bool busyRow = false;
    };
    static Labels editLabels();
    static Labels newPlaceLabels();

    explicit FavouritePlacePanel(const Labels &labels, QWidget *parent = nullptr);

    QLineEdit *nameField() const { return m_name; }
    QLineEdit *latitudeField() const { return m_latitude; }
    QLineEdit *longitudeField() const { return m_longitude; }
    QPushButton *closeButton() const { return m_close; }
    QPushButton *leadingButton() const { return m_leading; }
    QPushButton *trailingButton() const { return m_trailing; }
    // Null in a panel without one.
    QWidget *busyRow() const { return m_busy; }

    // Fills the three fields without reporting them as typed.
    void fill(const QString &name, const QString &latitude, const QString &longitude);
    void fillCoordinates(double latitude, double longitude);

Q_SIGNALS:
    // The user changed one of the fields.
    void edited();

private:
    QLineEdit *m_name = nullptr;
    QLineEdit *m_latitude = nullptr;
    QLineEdit *m_longitude = nullptr;
    QPushButton *m_close = nullptr;
    QPushButton *m_leading = nullptr;
    QPushButton *m_trailing = nullptr;
    QWidget *m_busy = nullptr;
};
