#pragma once

// A fuzzing run kept on one of a target's parsers: the environment variable names it, and inputs
// for the others are skipped, so they add nothing to the run's corpus.

#include <cstdlib>
#include <cstring>
#include <initializer_list>

// The index of the name `variable` holds among `names`, or -1 when it is unset or unknown.
inline int fuzzChoice(const char *variable, std::initializer_list<const char *> names)
{
    const char *name = std::getenv(variable);
    if (!name)
        return -1;
    int i = 0;
    for (const char *known : names) {
        if (std::strcmp(name, known) == 0)
            return i;
        ++i;
    }
    return -1;
}
