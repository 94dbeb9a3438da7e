#pragma once

#include "Tesmora/model/TesmoraError.h"

#include <utility>
#include <variant>

// The answer of an operation that may fail: a value or a `TesmoraError`.
template <typename T> class Outcome {
public:
    Outcome(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    Outcome(TesmoraError error)
        : m_state(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    const T &value() const & { return std::get<0>(m_state); }
    T &value() & { return std::get<0>(m_state); }
    T &&value() && { return std::get<0>(std::move(m_state)); }
    const T *operator->() const { return &std::get<0>(m_state); }

    // Only when !ok().
    const TesmoraError &error() const { return std::get<1>(m_state); }

private:
    std::variant<T, TesmoraError> m_state;
};
