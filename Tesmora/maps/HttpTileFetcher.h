#pragma once

#include "Tesmora/maps/TileFetcher.h"

// Tiles over the application's HTTP client.
class HttpTileFetcher : public TileFetcher {
public:
    static constexpr int timeoutMs = 20000;

    Response fetch(const Request &request) override;
};
