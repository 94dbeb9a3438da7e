/*
 * Defines the states of an image's processing and their raw texts, and declares the lookups for
 * icon and colour. A new state needs a row in the table, a larger table size and a case in both
 * switches behind those lookups.
 */
#pragma once

#include "Tesmora/model/EnumText.h"

#include <QColor>

enum class ProcessStatus { pending, processing, callingAPI, geocoding, analyzed, writing, completed, failed };

inline constexpr EnumText<ProcessStatus, 8> kProcessStatusText{{{
    {ProcessStatus::pending, "Pending"},
    {ProcessStatus::processing, "Processing"},
    {ProcessStatus::callingAPI, "Analyzing with AI"},
    {ProcessStatus::geocoding, "Geocoding Location"},
    {ProcessStatus::analyzed, "AI Analysis Done"},
    {ProcessStatus::writing, "Saving File & Metadata"},
    {ProcessStatus::completed, "Completed"},
    {ProcessStatus::failed, "Failed"},
}}};

inline QString rawValue(ProcessStatus v) { return kProcessStatusText.rawValue(v); }

// Symbol name of the status icon (looked up through the icon table of the UI).
QString iconName(ProcessStatus status);
QColor color(ProcessStatus status);
