#pragma once

#include <QString>

// The application's own folders under the user's data and cache directories:
// "~/.local/share/Tesmora" and "~/.cache/Tesmora". QStandardPaths' AppDataLocation and
// CacheLocation put the application's name under the organisation's, and both are "Tesmora".
class AppPaths {
public:
    static QString dataFolder();
    static QString cacheFolder();
};
