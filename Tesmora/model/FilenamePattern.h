/*
 * Ties each file-naming choice to its one raw text through an EnumText table; a new case needs a
 * row and a larger size.
 */
#pragma once

#include "Tesmora/model/EnumText.h"

enum class FilenamePattern { original, dateAndName, fullArchive };

inline constexpr EnumText<FilenamePattern, 3> kFilenamePatternText{{{
    {FilenamePattern::original, "Keep Original Name"},
    {FilenamePattern::dateAndName, "Prepend Date (YYYYMMDD_Name)"},
    {FilenamePattern::fullArchive, "Archive Format (YYYYMMDD_Name_Location)"},
}}};

inline QString rawValue(FilenamePattern v) { return kFilenamePatternText.rawValue(v); }
