/*
 * Pins the text tables of four enumerations: the exact lookup from raw text, the order of the
 * cases, and the label, icon and colour of each processing status. The provider, pattern and mode
 * texts are also what AppSettings reads from its file, so editing one changes how existing files
 * are read.
 */
#include "Tesmora/model/AIProvider.h"
#include "Tesmora/model/Color.h"
#include "Tesmora/model/FilenamePattern.h"
#include "Tesmora/model/ProcessStatus.h"
#include "Tesmora/model/ProcessingMode.h"

#include <gtest/gtest.h>

// A hit returns the case; a miss returns an empty result instead of some default, which leaves the
// fallback to the caller.
TEST(Enumerations, RawValueLookupIsExact)
{
    EXPECT_EQ(kAIProviderText.fromRawValue(QStringLiteral("Ollama (Local)")), AIProvider::ollama);
    EXPECT_EQ(kAIProviderText.fromRawValue(QStringLiteral("Google Gemini")), AIProvider::gemini);
    EXPECT_EQ(kFilenamePatternText.fromRawValue(QStringLiteral("Prepend Date (YYYYMMDD_Name)")),
              FilenamePattern::dateAndName);
    EXPECT_EQ(kProcessStatusText.fromRawValue(QStringLiteral("AI Analysis Done")), ProcessStatus::analyzed);
    EXPECT_EQ(kProcessingModeText.fromRawValue(QStringLiteral("Location Only")), ProcessingMode::locationOnly);

    // Case names, other letter case, cut-short or padded texts are no raw values.
    for (const char *text : {"ollama", "ollama (local)", "Ollama", "Ollama (Local) "}) {
        SCOPED_TRACE(text);
        // The trailing space in "Ollama (Local) " must make the lookup fail, so the text is
        // neither trimmed nor case-folded before comparison.
        EXPECT_FALSE(kAIProviderText.fromRawValue(QString::fromUtf8(text)));
    }
    EXPECT_FALSE(kFilenamePatternText.fromRawValue(QStringLiteral("dateAndName")));
    for (const char *text : {"analyzed", "ai analysis done", "AI Analysis Done "}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(kProcessStatusText.fromRawValue(QString::fromUtf8(text)));
    }
}

TEST(Enumerations, CasesKeepDeclarationOrder)
{
    const auto modes = kProcessingModeText.allCases();
    // Fatal on a mismatch, so that the indexing below stays in range.
    ASSERT_EQ(modes.size(), 3u);
    EXPECT_EQ(modes[0], ProcessingMode::both);
    EXPECT_EQ(kAIProviderText.allCases()[1], AIProvider::ollama);
    EXPECT_EQ(kFilenamePatternText.allCases()[2], FilenamePattern::fullArchive);
    EXPECT_EQ(rawValue(FilenamePattern::fullArchive), QStringLiteral("Archive Format (YYYYMMDD_Name_Location)"));
    const auto statuses = kProcessStatusText.allCases();
    // Together with the first and last case, the count catches a status added or removed anywhere.
    // The table in StatusPresentation then needs the same change, since its loop visits just the
    // rows it has.
    ASSERT_EQ(statuses.size(), 8u);
    EXPECT_EQ(statuses.front(), ProcessStatus::pending);
    EXPECT_EQ(statuses.back(), ProcessStatus::failed);
}

TEST(Enumerations, StatusPresentation)
{
    struct Case {
        ProcessStatus status;
        const char *text;
        const char *icon;
        QColor color;
    };
    // The four states of work in progress share orange, so the label and icon are what tell them
    // apart.
    const Case cases[] = {
        {ProcessStatus::pending, "Pending", "clock", Color::secondary()},
        {ProcessStatus::processing, "Processing", "arrow.triangle.2.circlepath", Color::orange()},
        {ProcessStatus::callingAPI, "Analyzing with AI", "sparkles", Color::orange()},
        {ProcessStatus::geocoding, "Geocoding Location", "mappin.and.ellipse", Color::orange()},
        {ProcessStatus::analyzed, "AI Analysis Done", "doc.text.magnifyingglass", Color::blue()},
        {ProcessStatus::writing, "Saving File & Metadata", "square.and.arrow.down", Color::orange()},
        {ProcessStatus::completed, "Completed", "checkmark.circle.fill", Color::emerald()},
        {ProcessStatus::failed, "Failed", "exclamationmark.triangle.fill", Color::red()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rawValue(c.status), QString::fromUtf8(c.text));
        EXPECT_EQ(iconName(c.status), QString::fromUtf8(c.icon));
        EXPECT_EQ(color(c.status), c.color);
    }
}

TEST(Enumerations, EmeraldIsTheSrgbAccent)
{
    const QColor &a = Color::emerald();
    EXPECT_EQ(a, Color::emerald());
    // QColor equality also compares the colour model, so the same shade built from HSV would not
    // equal this one. The channels 16, 185 and 129 are #10B981.
    EXPECT_EQ(a.spec(), QColor::Rgb);
    EXPECT_EQ(a.red(), 16);
    EXPECT_EQ(a.green(), 185);
    EXPECT_EQ(a.blue(), 129);
    EXPECT_EQ(a.alpha(), 255);
}
