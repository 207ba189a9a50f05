#include "common/cp932.h"

namespace kestrane {

bool EndsWithSeparator(const char* text) {
    char last = '\0';
    for (const char* p = text; *p != '\0'; p += Cp932CharLength(p)) {
        last = Cp932CharLength(p) == 1 ? *p : '\0';
    }
    return last == '\\' || last == '/';
}

}  // namespace kestrane
