#pragma once

#include <QString>

#include <array>
#include <optional>
#include <utility>

// String-valued enumerations: every case has one raw text that is both its display text and
// its stored form. A table of (case, raw value) pairs gives the list of cases, the raw value
// and the exact-match lookup in one place per enumeration.
template <typename Enum, std::size_t N>
struct EnumText {
    std::array<std::pair<Enum, const char *>, N> cases;

    QString rawValue(Enum value) const
    {
        for (const auto &[c, text] : cases) {
            if (c == value)
                return QString::fromUtf8(text);
        }
        return {};
    }

    // Exact comparison of every character: letter case and spaces count.
    std::optional<Enum> fromRawValue(const QString &text) const
    {
        for (const auto &[c, raw] : cases) {
            if (text == QString::fromUtf8(raw))
                return c;
        }
        return std::nullopt;
    }

    std::array<Enum, N> allCases() const
    {
        std::array<Enum, N> out{};
        for (std::size_t i = 0; i < N; ++i)
            out[i] = cases[i].first;
        return out;
    }
};
