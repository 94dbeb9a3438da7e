/*
 * Defines which kinds of metadata a run works on, with a raw text for each mode and two
 * compile-time tests that tell callers which parts apply.
 */
#pragma once

#include "Tesmora/model/EnumText.h"

enum class ProcessingMode { both, dateOnly, locationOnly };

inline constexpr EnumText<ProcessingMode, 3> kProcessingModeText { { {
    { ProcessingMode::both, "Both" },
    { ProcessingMode::dateOnly, "Date Only" },
    { ProcessingMode::locationOnly, "Location Only" },
} } };

inline QString rawValue(ProcessingMode v)
{
    return kProcessingModeText.rawValue(v);
}

// Whether the mode works on the dates, and on the positions.
inline constexpr bool coversDate(ProcessingMode mode)
{
    // Testing against the one mode that leaves dates out lets `both` pass here and in
    // coversLocation().
    return mode != ProcessingMode::locationOnly;
}
inline constexpr bool coversLocation(ProcessingMode mode)
{
    return mode != ProcessingMode::dateOnly;
}
