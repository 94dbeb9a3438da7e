#pragma once

#include "Tesmora/maps/TileFetcher.h"

#include <QByteArray>
#include <QColor>

#include <atomic>
#include <memory>

// A 256-pixel PNG tile of one colour.
QByteArray pngTile(const QColor &color);

// Counts how many fetches of the wrapped fetcher run at once.
class CountingTileFetcher : public TileFetcher {
public:
    explicit CountingTileFetcher(std::shared_ptr<TileFetcher> inner);
    Response fetch(const Request &request) override;

    int maxConcurrent() const { return m_max; }
    int total() const { return m_total; }

private:
    std::shared_ptr<TileFetcher> m_inner;
    std::atomic<int> m_running { 0 };
    std::atomic<int> m_max { 0 };
    std::atomic<int> m_total { 0 };
};
