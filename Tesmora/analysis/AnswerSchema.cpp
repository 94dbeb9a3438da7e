/*
 * Builds the JSON schema that tells a model which fields to answer with, and the matching note for
 * its prompt. `build` picks the groups of properties the mode needs, and `add` writes each one
 * with a type word from `typeName` and a description from the constants here. Nothing is kept
 * between calls, so a caller has to pass the same mode for the schema and for the note; otherwise
 * the note could tell the model to skip fields the schema requires.
 */
#include "Tesmora/analysis/AnswerSchema.h"

#include <QJsonArray>

namespace {

// The value types a property can have, apart from their spelling on the wire; a new one needs its
// own case in `typeName`.
enum class Kind { text, integer, number };

QString typeName(Kind kind, AnswerSchema::Flavor flavor)
{
    const bool upper = flavor == AnswerSchema::Flavor::gemini;
    switch (kind) {
    case Kind::text: return upper ? QStringLiteral("STRING") : QStringLiteral("string");
    case Kind::integer: return upper ? QStringLiteral("INTEGER") : QStringLiteral("integer");
    case Kind::number: return upper ? QStringLiteral("NUMBER") : QStringLiteral("number");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a kind lacks its case.
    return {};
}

// Adds one property: "latitude" as a number in the gemini flavor becomes {"type": "NUMBER",
// "description": ...}. A second call with the same name would replace the first.
void add(QJsonObject &properties, const char *name, Kind kind, AnswerSchema::Flavor flavor, const char *description)
{
    properties.insert(QLatin1String(name),
        QJsonObject { { QStringLiteral("type"), typeName(kind, flavor) },
            { QStringLiteral("description"), QString::fromUtf8(description) } });
}

const char *const geminiDate =
    "The clean date in YYYY-MM-DD format. If a day of the month is visible or written anywhere in the image, you "
    "MUST include the exact day (e.g. '23 Julio 2000' -> '2000-07-23'). Use the partial forms YYYY-MM or YYYY ONLY "
    "when the day or month genuinely cannot be determined or is not mentioned in the image. Do NOT default to the "
    "first of the month ('01') when the day is known. Do NOT include any explanations or parentheses here.";
const char *const geminiDateExplanation =
    "Optional explanation/reasoning of why this date was chosen (e.g. context clues, signs, written notes, "
    "clothing). Keep it brief.";
const char *const ollamaDate =
    "The clean date in YYYY-MM-DD format (or partial YYYY-MM or YYYY if precise date is unknown), or null if "
    "totally unknown. Do NOT write explanations or extra words here.";
const char *const ollamaDateExplanation = "Optional explanation/reasoning of why this date was chosen. Keep it brief.";
// The 0-100 range rests on this wording alone, since `add` writes a type and a description but no
// bounds.
const char *const dateCertainty =
    "Confidence/certainty of the date. CRITICAL: MUST be an integer between 0 and 100 ONLY. 0 if date is null. "
    "Values like 95, 80, 50 are valid. Values outside 0-100 are INVALID.";
const char *const place =
    "The most specific recognizable place name identified in the image (landmark, institution or building), "
    "followed by city and country. For example 'University of Salamanca, Salamanca, Spain' rather than just "
    "'Salamanca'. ALWAYS include the landmark, institution or building name whenever it can be identified.";
// In mode both the answer has two explanation fields, so this text keeps the date reasoning out of
// the location one.
const char *const locationExplanation =
    "Explanation of why this location was chosen, what visual or textual clues were used to identify the place. "
    "Keep it brief. ONLY location-related reasoning, do NOT include date reasoning here.";
const char *const locationCertainty =
    "Confidence/certainty of the location/place. CRITICAL: MUST be an integer between 0 and 100 ONLY. 0 if place "
    "is null. Values like 95, 80, 50 are valid. Values outside 0-100 are INVALID.";
const char *const latitude =
    "Approximate latitude of the identified location in decimal degrees (e.g. 10.4806). Only provide if you are "
    "reasonably confident about the location. Return null if unknown.";
const char *const longitude =
    "Approximate longitude of the identified location in decimal degrees (e.g. -66.9036). Only provide if you are "
    "reasonably confident about the location. Return null if unknown.";

} // namespace

QJsonObject AnswerSchema::build(ProcessingMode mode, Flavor flavor)
{
    QJsonObject properties;
    QJsonArray required;
    const bool gemini = flavor == Flavor::gemini;
    // Each test excludes the opposite mode, so mode both passes the two of them: 3 date and 5
    // location properties, 4 of these 8 required.
    if (mode != ProcessingMode::locationOnly) {
        add(properties, "date", Kind::text, flavor, gemini ? geminiDate : ollamaDate);
        add(properties, "dateExplanation", Kind::text, flavor, gemini ? geminiDateExplanation : ollamaDateExplanation);
        add(properties, "dateCertainty", Kind::integer, flavor, dateCertainty);
        required.append(QStringLiteral("date"));
        required.append(QStringLiteral("dateCertainty"));
    }
    if (mode != ProcessingMode::dateOnly) {
        add(properties, "place", Kind::text, flavor, place);
        add(properties, "locationExplanation", Kind::text, flavor, locationExplanation);
        add(properties, "locationCertainty", Kind::integer, flavor, locationCertainty);
        add(properties, "latitude", Kind::number, flavor, latitude);
        add(properties, "longitude", Kind::number, flavor, longitude);
        // The explanation and the coordinates stay out of `required`, so the model may leave them
        // out when it is unsure.
        required.append(QStringLiteral("place"));
        required.append(QStringLiteral("locationCertainty"));
    }
    // QJsonObject sorts its keys, so the order of the `add` calls does not show in the output;
    // `required` is an array and keeps its order.
    return { { QStringLiteral("type"), gemini ? QStringLiteral("OBJECT") : QStringLiteral("object") },
        { QStringLiteral("properties"), properties }, { QStringLiteral("required"), required } };
}

QString AnswerSchema::modeNote(ProcessingMode mode)
{
    switch (mode) {
    case ProcessingMode::dateOnly:
        return QStringLiteral("\n\nIMPORTANT: You only need to determine the date when the photo was taken. Do not "
                              "attempt to analyze or extract location/place details.");
    case ProcessingMode::locationOnly:
        return QStringLiteral("\n\nIMPORTANT: You only need to determine the location/place where the photo was "
                              "taken. Do not attempt to analyze or extract the date.");
    case ProcessingMode::both: break;
    }
    return {};
}

QString AnswerSchema::withModeNote(const QString &prompt, ProcessingMode mode)
{
    // Not idempotent outside mode both: a prompt that already has its note would get it a second
    // time.
    return prompt + modeNote(mode);
}
