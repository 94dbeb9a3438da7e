// Feeds outside text to the date reading of the model's answers. The first byte chooses the
// reading (bits 0-1) and how the rest becomes text (bit 7: UTF-16 code units, any of them, else
// UTF-8 with its replacement characters); the rest is the text. Every date found must be one a
// file can hold: a day of the years 1 to 9999.

#include "Tesmora/engine/DateParser.h"
#include "Tesmora/platform/DateDetector.h"
#include "tests/fuzz/FuzzChoice.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

void check(const std::optional<DateParseResult> &found)
{
    if (!found)
        return;
    const QDate day = found->date.toUTC().date();
    if (!day.isValid() || day.year() < 1 || day.year() > 9999 || DateParser::formatDay(found->date).size() != 10)
        std::abort();
}

// The date text alone; a remark in parentheses may become the explanation.
void cleanDate(const QString &text)
{
    std::optional<QString> explanation;
    check(DateParser::parseCleanDate(text, explanation));
}

// A date text and an explanation, parted at the first U+0000, as the update reads them.
void explainedDate(const QString &text)
{
    const qsizetype at = text.indexOf(QChar(0));
    std::optional<QString> explanation;
    if (at >= 0)
        explanation = text.mid(at + 1);
    const QString dateText = at >= 0 ? text.left(at) : text;
    check(DateParser::parseCleanDate(dateText, explanation));
    if (explanation)
        check(DateParser::extractPreciseDate(*explanation));
}

void preciseDate(const QString &text)
{
    check(DateParser::extractPreciseDate(text));
}

void detectedDate(const QString &text)
{
    if (const auto found = DateDetector::firstDate(text)) {
        if (!found->firstDay().isValid() || found->firstDay().year() < 1 || found->firstDay().year() > 9999)
            std::abort();
    }
}

using Reading = void (*)(const QString &);
constexpr Reading kReadings[] = { cleanDate, explainedDate, preciseDate, detectedDate };
constexpr int kReadingCount = int(sizeof kReadings / sizeof kReadings[0]);

// TESMORA_FUZZ_READING=clean|explained|precise|detector keeps a fuzzing run on one reading;
// inputs for the others are skipped, so they add nothing to the run's corpus.
int onlyReading()
{
    static const int only = fuzzChoice("TESMORA_FUZZ_READING", { "clean", "explained", "precise", "detector" });
    return only;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int reading = data[0] % kReadingCount;
    if (onlyReading() >= 0 && reading != onlyReading())
        return -1;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const qsizetype length = qsizetype(size - 1);
    const QString text = (data[0] & 0x80)
        ? QString(reinterpret_cast<const QChar *>(QByteArray(bytes, length).constData()), length / 2)
        : QString::fromUtf8(bytes, length);
    kReadings[reading](text);
    return 0;
}
