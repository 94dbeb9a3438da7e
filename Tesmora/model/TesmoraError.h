#pragma once

#include <QString>

// The one error type: a reporting domain (the type's name, such as "GeminiManager"), a small
// code or an HTTP status, and an English description shown to the user as it stands.
// A description never carries a URL with a key, nor a key.
struct TesmoraError {
    QString domain;
    int code = 0;
    QString description;
};
