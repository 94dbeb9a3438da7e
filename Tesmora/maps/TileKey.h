#pragma once

#include <QHashFunctions>

// One 256-pixel tile of the Web Mercator pyramid: zoom level and column/row (x, y < 2^z).
struct TileKey {
    int z = 0;
    int x = 0;
    int y = 0;

    bool isValid() const
    {
        // The zoom first: a shift by a negative or too large count is undefined.
        if (z < 0 || z > 19)
            return false;
        const int n = 1 << z;
        return x >= 0 && x < n && y >= 0 && y < n;
    }

    friend bool operator==(const TileKey &, const TileKey &) = default;
    friend size_t qHash(const TileKey &key, size_t seed = 0) { return qHashMulti(seed, key.z, key.x, key.y); }
};
