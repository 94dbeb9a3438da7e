#pragma once

#include "Tesmora/model/ProcessingMode.h"

#include <QJsonObject>
#include <QString>

// The structured answer both AI clients ask for: an object whose properties are fields of the
// analysis result, restricted by the processing mode, and the note that tells the model which
// half it may skip. The two wire forms differ only in the letter case of the type names and in
// the wording of the `date` and `dateExplanation` descriptions.
class AnswerSchema {
public:
    enum class Flavor { gemini, ollama };

    // {"type": ..., "properties": {name: {"type", "description"}}, "required": [...]}.
    static QJsonObject build(ProcessingMode mode, Flavor flavor);

    // Empty in mode both; otherwise two line feeds and the note.
    static QString modeNote(ProcessingMode mode);
    // The prompt with the mode's note as its last part.
    static QString withModeNote(const QString &prompt, ProcessingMode mode);
};
