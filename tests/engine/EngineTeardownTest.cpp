#include "tests/support/AnalysisFixture.h"

#include "tests/support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class EngineTeardown : public AnalysisFixture { };

} // namespace

TEST_F(EngineTeardown, ClosingTheEngineMidCallEndsItsWorkersWithoutFurtherAttempts)
{
    auto engine = std::make_unique<AnalysisManager>();
    gemini.setDefaultReply(FakeGeminiService::delayed(FakeGeminiService::answer(verdict("1970", 90, "", 0)), 30000));
    engine->setImageItems(files(3));
    engine->startAnalysis(settings);
    ASSERT_TRUE(processEventsUntil([&] { return gemini.callCount() == 3; }));

    const QString log = StdoutCapture::run([&] { engine.reset(); });
    // The calls are cut short, and an engine that is going away tries nothing again: each
    // further attempt would read (and downscale) its image once more before it gave up.
    EXPECT_EQ(gemini.callCount(), 3u);
    EXPECT_EQ(log.count(QStringLiteral("Attempt ")), 3) << qPrintable(log);
    EXPECT_EQ(newSleeps().size(), 0u);
}
