#pragma once

#include <utility>

// Defines Class::setter, which stores the value and emits `signal`. Every assignment notifies,
// equal value or not: observers of published state count on seeing each write.
#define MORROWDALE_PUBLISHED_SETTER(Class, setter, member, signal)                                 \
    void Class::setter(decltype(member) value) {                                                   \
        member = std::move(value);                                                                 \
        emit signal();                                                                             \
    }
