#pragma once

#include <QString>
#include <QUuid>

#include <optional>

class AppSettings;

// A favourite as typed into a form: a name that is not blank once trimmed, and a latitude and a
// longitude read in the C locale over the whole text, finite and in range. The name is kept as
// typed, spaces included.
struct FavoritePlaceEntry {
    QString name;
    double latitude = 0;
    double longitude = 0;

    // Nothing when any of the three texts does not pass.
    static std::optional<FavoritePlaceEntry> check(
        const QString &name, const QString &latitude, const QString &longitude);

    // Each in one change of the settings' list, so no observer sees half of it.
    // A new favourite at the end.
    void addTo(AppSettings &settings) const;
    // The favourite `id` takes this name and position; false when there is none.
    bool storeInto(AppSettings &settings, const QUuid &id) const;
    static void remove(AppSettings &settings, const QUuid &id);
};
