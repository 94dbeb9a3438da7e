/*
 * Pins the JSON schema a model is asked to fill in, and the note that narrows a prompt to one half
 * of the answer. The schema is built for each processing mode in two flavours, and the pair is
 * compared field by field, so a field added to one flavour alone fails. The wording of several
 * descriptions is then checked directly, since the comparison can show that two texts agree but
 * not what they say.
 */
#include "Tesmora/analysis/AnswerSchema.h"

#include <QJsonArray>

#include <gtest/gtest.h>

TEST(AnswerSchema, BothFlavoursAskTheSameFieldsAndDifferOnlyInTypeCaseAndDateWording)
{
    for (ProcessingMode mode : kProcessingModeText.allCases()) {
        // Names the mode in a failure message, as the same checks run for each mode.
        SCOPED_TRACE(rawValue(mode).toStdString());
        const QJsonObject gemini = AnswerSchema::build(mode, AnswerSchema::Flavor::gemini);
        const QJsonObject ollama = AnswerSchema::build(mode, AnswerSchema::Flavor::ollama);
        EXPECT_EQ(gemini.value(QStringLiteral("type")).toString(), QStringLiteral("OBJECT"));
        EXPECT_EQ(ollama.value(QStringLiteral("type")).toString(), QStringLiteral("object"));
        // Compares the whole JSON values, so the required names must also come in the same order.
        EXPECT_EQ(gemini.value(QStringLiteral("required")), ollama.value(QStringLiteral("required")));
        const QJsonObject g = gemini.value(QStringLiteral("properties")).toObject();
        const QJsonObject o = ollama.value(QStringLiteral("properties")).toObject();
        // QJsonObject returns its keys sorted, so this compares the sets of names. It ends the
        // test on a mismatch because the loop below looks up each Gemini name in the Ollama
        // object.
        ASSERT_EQ(g.keys(), o.keys());
        // These two flags are fields of the stored result; the model is not asked for them.
        EXPECT_FALSE(g.contains(QStringLiteral("dateAnalyzed")) || g.contains(QStringLiteral("locationAnalyzed")));
        for (const QString &name : g.keys()) {
            SCOPED_TRACE(name.toStdString());
            const QJsonObject gp = g.value(name).toObject();
            const QJsonObject op = o.value(name).toObject();
            // Each property follows the case rule of the outer object: "string" in one flavour has
            // to be "STRING" in the other.
            EXPECT_EQ(
                gp.value(QStringLiteral("type")).toString(), op.value(QStringLiteral("type")).toString().toUpper());
            // Both sides are booleans, so this holds in both directions: date, place and the
            // explanations must be strings, and a field such as dateCertainty must not be one.
            EXPECT_EQ(gp.value(QStringLiteral("type")).toString() == QLatin1String("STRING"),
                name == QLatin1String("date") || name.endsWith(QLatin1String("Explanation"))
                    || name == QLatin1String("place"));
            const bool ownWording = name == QLatin1String("date") || name == QLatin1String("dateExplanation");
            // For the two date fields the texts have to differ; giving both flavours the same
            // wording fails here too.
            EXPECT_EQ(gp.value(QStringLiteral("description")) == op.value(QStringLiteral("description")), !ownWording);
        }
    }
}

TEST(AnswerSchema, DescriptionsCarryTheirRules)
{
    const QJsonObject gemini = AnswerSchema::build(ProcessingMode::both, AnswerSchema::Flavor::gemini)
                                   .value(QStringLiteral("properties"))
                                   .toObject();
    const QJsonObject ollama = AnswerSchema::build(ProcessingMode::both, AnswerSchema::Flavor::ollama)
                                   .value(QStringLiteral("properties"))
                                   .toObject();
    // A missing field gives an empty string at the end of the chain, so it fails the comparison
    // instead of crashing the test.
    auto description = [](const QJsonObject &p, const char *name) {
        return p.value(QLatin1String(name)).toObject().value(QStringLiteral("description")).toString();
    };
    EXPECT_EQ(description(ollama, "date"),
        QStringLiteral("The clean date in YYYY-MM-DD format (or partial YYYY-MM or YYYY if precise date is "
                       "unknown), or null if totally unknown. Do NOT write explanations or extra words here."));
    EXPECT_EQ(description(ollama, "dateExplanation"),
        QStringLiteral("Optional explanation/reasoning of why this date was chosen. Keep it brief."));
    EXPECT_EQ(description(gemini, "dateExplanation"),
        QStringLiteral("Optional explanation/reasoning of why this date was chosen (e.g. context clues, signs, "
                       "written notes, clothing). Keep it brief."));
    // This long text is checked at its start, at one example and at its end; the parts in between
    // may change without failing.
    const QString date = description(gemini, "date");
    EXPECT_TRUE(date.startsWith(QStringLiteral("The clean date in YYYY-MM-DD format")));
    EXPECT_TRUE(date.contains(QStringLiteral("'23 Julio 2000' -> '2000-07-23'")));
    EXPECT_TRUE(date.endsWith(QStringLiteral("Do NOT include any explanations or parentheses here.")));
    EXPECT_TRUE(description(gemini, "place").contains(QStringLiteral("followed by city and country")));
    EXPECT_EQ(description(gemini, "dateCertainty"),
        QStringLiteral("Confidence/certainty of the date. CRITICAL: MUST be an integer between 0 and 100 ONLY. "
                       "0 if date is null. Values like 95, 80, 50 are valid. Values outside 0-100 are INVALID."));
    EXPECT_EQ(description(gemini, "longitude"),
        QStringLiteral("Approximate longitude of the identified location in decimal degrees (e.g. -66.9036). "
                       "Only provide if you are reasonably confident about the location. Return null if unknown."));
}

TEST(AnswerSchema, ModeNoteIsTheLastPartOfThePrompt)
{
    // With both halves wanted there is nothing to narrow, so the prompt comes back unchanged.
    EXPECT_EQ(AnswerSchema::withModeNote(QStringLiteral("Prompt"), ProcessingMode::both), QStringLiteral("Prompt"));
    // An empty prompt still gets the two line breaks in front of the note.
    EXPECT_EQ(AnswerSchema::withModeNote(QString(), ProcessingMode::dateOnly),
        QStringLiteral("\n\nIMPORTANT: You only need to determine the date when the photo was taken. Do not "
                       "attempt to analyze or extract location/place details."));
    EXPECT_EQ(AnswerSchema::withModeNote(QStringLiteral("P"), ProcessingMode::locationOnly),
        QStringLiteral("P\n\nIMPORTANT: You only need to determine the location/place where the photo was "
                       "taken. Do not attempt to analyze or extract the date."));
}
