/*
 * Swaps Qt's default locale while an object lives.
 */
#pragma once

#include <QLocale>

// The user's locale for one test.
class LocaleScope {
public:
    explicit LocaleScope(const QLocale &locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(m_previous); }
    LocaleScope(const LocaleScope &) = delete;
    LocaleScope &operator=(const LocaleScope &) = delete;

private:
    // Default-constructed before the constructor body runs, so it holds the default being
    // replaced.
    QLocale m_previous;
};
