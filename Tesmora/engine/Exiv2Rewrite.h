#pragma once

#include "Tesmora/engine/MetadataRequest.h"

#include <QByteArray>
#include <QUrl>

#include <optional>

// JPEG, PNG and WebP edited by the metadata library over memory, so only metadata segments and
// chunks change; frames, colour profiles and every other tag pass through.
class Exiv2Rewrite {
public:
    Exiv2Rewrite() = delete;

    // The file's bytes with the request applied; pixel data is copied through untouched. Absent
    // on failure, with `failure` (whose log line names `sourceURL`) saying why.
    static std::optional<QByteArray> rewrite(
        const QByteArray &source, const MetadataRequest &request, MetadataFailure &failure, const QUrl &sourceURL);
};
