#pragma once

#include "Tesmora/presentation/TextFormats.h"

#include <QString>
#include <QWidget>

#include <optional>

class QLineEdit;

// The "Latitude" and "Longitude" columns of the edit popovers. A "lat, lon" pair pasted or
// dropped into either field, or left in one when editing finishes, is spread over the two;
// typing is never rewritten under the user's hands.
class CoordinateFields : public QWidget {
    Q_OBJECT

public:
    explicit CoordinateFields(QWidget *parent = nullptr);

    QLineEdit *latitudeField() const { return m_latitude; }
    QLineEdit *longitudeField() const { return m_longitude; }

    // Both fields in "%.6f" (a look-up's answer, a favourite); marks cleared.
    void setPosition(double latitude, double longitude);
    void setTexts(const QString &latitude, const QString &longitude);

    // Spreads a "lat, lon" pair in `text` over the two fields, each as typed but trimmed.
    // False, and nothing changed, when `text` is no such pair.
    bool spreadPair(const QString &text);

    // What the fields hold for Apply, a pair left in one field spread first, as when editing
    // finishes: both empty is no position; otherwise both must be coordinates. `valid` is false, and the offending
    // fields are marked, when they are not.
    struct Reading {
        bool valid = false;
        std::optional<TextFormats::Position> position;

        std::optional<double> latitude() const { return position ? std::optional(position->latitude) : std::nullopt; }
        std::optional<double> longitude() const { return position ? std::optional(position->longitude) : std::nullopt; }
    };
    Reading read();

    static bool isMarked(const QLineEdit *field);

private:
    QWidget *column(const QString &title, QLineEdit *field);
    void watch(QLineEdit *field);
    static void mark(QLineEdit *field, bool invalid);

    QLineEdit *m_latitude;
    QLineEdit *m_longitude;
};
