#pragma once

#include "Tesmora/model/Outcome.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// The AI verdict for one image, shared by both AI clients, the result cache and the engine.
// Known to the rest of the system as `GeminiManager::GeminiResult`. Every field may be absent;
// a default-made record has every data field absent and both coverage flags false. The two
// flags are three-valued: absent arises only from JSON that lacks them, and readers count
// absent as covered.
struct GeminiResult {
    std::optional<QString> date;
    std::optional<QString> dateExplanation;
    std::optional<qint64> dateCertainty;
    std::optional<QString> place;
    std::optional<QString> locationExplanation;
    std::optional<qint64> locationCertainty;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<bool> dateAnalyzed = false;
    std::optional<bool> locationAnalyzed = false;

    // One member per present field, named after it; absent fields are left out, never null.
    // A coordinate that is not finite has no JSON form and is left out too, so one bad value
    // never keeps a whole cache file from being written.
    QJsonObject toJson() const;

    // Missing and null members stay absent (the flags too); unknown members are ignored; a
    // member of the wrong type, or a certainty that is not a whole number, fails the record.
    static Outcome<GeminiResult> fromJson(const QJsonObject &object);
    // The bytes as one JSON object holding a record.
    static Outcome<GeminiResult> fromJsonText(const QByteArray &bytes);
};
