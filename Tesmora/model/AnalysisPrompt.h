#pragma once

#include <QString>

// The built-in analysis prompt: the default of the custom prompt setting and the base of every
// prompt the engine sends. Field names in single quotes equal the keys of the answer schema.
QString builtInAnalysisPrompt();
