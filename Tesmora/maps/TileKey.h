#pragma once

#include <QHashFunctions>

// One 256-pixel tile of the Web Mercator pyramid: zoom level and column/row (x, y < 2^z).
struct TileKey {
    int z = 0;
    int x = 0;
    int y = 0;

    bool isValid() const
    {
        const int n = 1 << z;
        return z >= 0 && z <= 19 && x >= 0 && x < n && y >= 0 && y < n;
    }

    friend bool operator==(const TileKey &, const TileKey &) = default;
    friend size_t qHash(const TileKey &key, size_t seed = 0) { return qHashMulti(seed, key.z, key.x, key.y); }
};
