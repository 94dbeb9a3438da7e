#pragma once

#include "Tesmora/model/EnumText.h"

enum class ProcessingMode { both, dateOnly, locationOnly };

inline constexpr EnumText<ProcessingMode, 3> kProcessingModeText{{{
    {ProcessingMode::both, "Both"},
    {ProcessingMode::dateOnly, "Date Only"},
    {ProcessingMode::locationOnly, "Location Only"},
}}};

inline QString rawValue(ProcessingMode v) { return kProcessingModeText.rawValue(v); }
