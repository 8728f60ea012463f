/*
 * Measures bracket depth in one scan, tracking strings so that brackets inside quoted text do not
 * count.
 */
#include "base/json_nesting.h"

namespace morrowdale::jsonnesting {

bool nestsDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // A backslash shields just the next character, so an escaped quote does not end the
            // string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // Stops at the first bracket past the limit, so the depth counter cannot grow beyond
            // limit + 1.
            if (++depth > limit) return true;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return false;
}

} // namespace morrowdale::jsonnesting
