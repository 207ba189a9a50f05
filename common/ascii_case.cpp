/*
 * Folds and compares names byte by byte, lowering only ASCII capitals.
 */
#include "common/ascii_case.h"

namespace kestrane {

bool NamesEqualIgnoringAsciiCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (FoldAsciiLetter(*a) != FoldAsciiLetter(*b)) return false;
        // Reached only when both bytes matched, so both strings end here together.
        if (*a == '\0') return true;
    }
}

std::string FoldAsciiCase(std::string name) {
    for (char& c : name) c = FoldAsciiLetter(c);
    return name;
}

}  // namespace kestrane
