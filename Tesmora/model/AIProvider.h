/*
 * Pairs each AI provider with the fixed text that stands for it in the settings.
 */
#pragma once

#include "Tesmora/model/EnumText.h"

enum class AIProvider { gemini, ollama };

inline constexpr EnumText<AIProvider, 2> kAIProviderText{{{
    {AIProvider::gemini, "Google Gemini"},
    {AIProvider::ollama, "Ollama (Local)"},
}}};

inline QString rawValue(AIProvider v) { return kAIProviderText.rawValue(v); }
