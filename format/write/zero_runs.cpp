/*
 * Each nonzero byte becomes a pair (zeros before it, byte); (255, 0) stands for 256 zeros, so 300
 * zeros then 7 give (255, 0), (44, 7).
 */
#include "format/write/zero_runs.h"

namespace kestrane {

Bytes ZeroRunsOf(const Bytes& bytes) {
    Bytes runs;
    runs.reserve(bytes.size() / 8 + 16);
    std::size_t zeros = 0;
    auto longZeros = [&] {
        for (; zeros >= 256; zeros -= 256) runs.insert(runs.end(), {255, 0});
    };
    for (const unsigned char byte : bytes) {
        if (byte == 0) {
            ++zeros;
            continue;
        }
        longZeros();
        runs.insert(runs.end(), {static_cast<unsigned char>(zeros), byte});
        zeros = 0;
    }
    longZeros();
    // Trailing zeros end with the zero itself as the pair's byte: three give (2, 0).
    if (zeros > 0) runs.insert(runs.end(), {static_cast<unsigned char>(zeros - 1), 0});
    return runs;
}

}  // namespace kestrane
