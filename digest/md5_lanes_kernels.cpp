// The multi-buffer MD5 kernels: one 64-byte block of every lane per call, each lane an independent
// stream, in the 32-bit lanes of AVX2 (8) or AVX-512 (16) registers. Compiled for those
// instruction sets function by function and called only after the processor was asked.
#include "digest/md5_lanes_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
// GCC 12's AVX-512 headers build some intrinsics on a deliberately undefined register, which its
// own -Wuninitialized then reports inside the header.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace kestrane {
namespace {

// The 64 steps over vectors of lanes. Ops are supplied as macros by each kernel: ADD, XOR, OR, AND,
// ANDNOT (~x & y), SET1, ROTL, and the four round functions F, G, H, I.
#define MD5V_STEP(f, a, b, c, d, k, t, s) \
    a = ADD(b, ROTL(ADD(ADD(a, f(b, c, d)), ADD(x[k], SET1(t))), s))
#define MD5V_ROUNDS                               \
    MD5V_STEP(F, a, b, c, d, 0, 0xd76aa478, 7);   \
    MD5V_STEP(F, d, a, b, c, 1, 0xe8c7b756, 12);  \
    MD5V_STEP(F, c, d, a, b, 2, 0x242070db, 17);  \
    MD5V_STEP(F, b, c, d, a, 3, 0xc1bdceee, 22);  \
    MD5V_STEP(F, a, b, c, d, 4, 0xf57c0faf, 7);   \
    MD5V_STEP(F, d, a, b, c, 5, 0x4787c62a, 12);  \
    MD5V_STEP(F, c, d, a, b, 6, 0xa8304613, 17);  \
    MD5V_STEP(F, b, c, d, a, 7, 0xfd469501, 22);  \
    MD5V_STEP(F, a, b, c, d, 8, 0x698098d8, 7);   \
    MD5V_STEP(F, d, a, b, c, 9, 0x8b44f7af, 12);  \
    MD5V_STEP(F, c, d, a, b, 10, 0xffff5bb1, 17); \
    MD5V_STEP(F, b, c, d, a, 11, 0x895cd7be, 22); \
    MD5V_STEP(F, a, b, c, d, 12, 0x6b901122, 7);  \
    MD5V_STEP(F, d, a, b, c, 13, 0xfd987193, 12); \
    MD5V_STEP(F, c, d, a, b, 14, 0xa679438e, 17); \
    MD5V_STEP(F, b, c, d, a, 15, 0x49b40821, 22); \
    MD5V_STEP(G, a, b, c, d, 1, 0xf61e2562, 5);   \
    MD5V_STEP(G, d, a, b, c, 6, 0xc040b340, 9);   \
    MD5V_STEP(G, c, d, a, b, 11, 0x265e5a51, 14); \
    MD5V_STEP(G, b, c, d, a, 0, 0xe9b6c7aa, 20);  \
    MD5V_STEP(G, a, b, c, d, 5, 0xd62f105d, 5);   \
    MD5V_STEP(G, d, a, b, c, 10, 0x02441453, 9);  \
    MD5V_STEP(G, c, d, a, b, 15, 0xd8a1e681, 14); \
    MD5V_STEP(G, b, c, d, a, 4, 0xe7d3fbc8, 20);  \
    MD5V_STEP(G, a, b, c, d, 9, 0x21e1cde6, 5);   \
    MD5V_STEP(G, d, a, b, c, 14, 0xc33707d6, 9);  \
    MD5V_STEP(G, c, d, a, b, 3, 0xf4d50d87, 14);  \
    MD5V_STEP(G, b, c, d, a, 8, 0x455a14ed, 20);  \
    MD5V_STEP(G, a, b, c, d, 13, 0xa9e3e905, 5);  \
    MD5V_STEP(G, d, a, b, c, 2, 0xfcefa3f8, 9);   \
    MD5V_STEP(G, c, d, a, b, 7, 0x676f02d9, 14);  \
    MD5V_STEP(G, b, c, d, a, 12, 0x8d2a4c8a, 20); \
    MD5V_STEP(H, a, b, c, d, 5, 0xfffa3942, 4);   \
    MD5V_STEP(H, d, a, b, c, 8, 0x8771f681, 11);  \
    MD5V_STEP(H, c, d, a, b, 11, 0x6d9d6122, 16); \
    MD5V_STEP(H, b, c, d, a, 14, 0xfde5380c, 23); \
    MD5V_STEP(H, a, b, c, d, 1, 0xa4beea44, 4);   \
    MD5V_STEP(H, d, a, b, c, 4, 0x4bdecfa9, 11);  \
    MD5V_STEP(H, c, d, a, b, 7, 0xf6bb4b60, 16);  \
    MD5V_STEP(H, b, c, d, a, 10, 0xbebfbc70, 23); \
    MD5V_STEP(H, a, b, c, d, 13, 0x289b7ec6, 4);  \
    MD5V_STEP(H, d, a, b, c, 0, 0xeaa127fa, 11);  \
    MD5V_STEP(H, c, d, a, b, 3, 0xd4ef3085, 16);  \
    MD5V_STEP(H, b, c, d, a, 6, 0x04881d05, 23);  \
    MD5V_STEP(H, a, b, c, d, 9, 0xd9d4d039, 4);   \
    MD5V_STEP(H, d, a, b, c, 12, 0xe6db99e5, 11); \
    MD5V_STEP(H, c, d, a, b, 15, 0x1fa27cf8, 16); \
    MD5V_STEP(H, b, c, d, a, 2, 0xc4ac5665, 23);  \
    MD5V_STEP(I, a, b, c, d, 0, 0xf4292244, 6);   \
    MD5V_STEP(I, d, a, b, c, 7, 0x432aff97, 10);  \
    MD5V_STEP(I, c, d, a, b, 14, 0xab9423a7, 15); \
    MD5V_STEP(I, b, c, d, a, 5, 0xfc93a039, 21);  \
    MD5V_STEP(I, a, b, c, d, 12, 0x655b59c3, 6);  \
    MD5V_STEP(I, d, a, b, c, 3, 0x8f0ccc92, 10);  \
    MD5V_STEP(I, c, d, a, b, 10, 0xffeff47d, 15); \
    MD5V_STEP(I, b, c, d, a, 1, 0x85845dd1, 21);  \
    MD5V_STEP(I, a, b, c, d, 8, 0x6fa87e4f, 6);   \
    MD5V_STEP(I, d, a, b, c, 15, 0xfe2ce6e0, 10); \
    MD5V_STEP(I, c, d, a, b, 6, 0xa3014314, 15);  \
    MD5V_STEP(I, b, c, d, a, 13, 0x4e0811a1, 21); \
    MD5V_STEP(I, a, b, c, d, 4, 0xf7537e82, 6);   \
    MD5V_STEP(I, d, a, b, c, 11, 0xbd3af235, 10); \
    MD5V_STEP(I, c, d, a, b, 2, 0x2ad7d2bb, 15);  \
    MD5V_STEP(I, b, c, d, a, 9, 0xeb86d391, 21)

// One block of every lane: the state loaded word by word, the 64 steps, the state added back.
#define MD5V_TRANSFORM(Vector, LOAD, STORE)                                                \
    auto* lanes = reinterpret_cast<Vector*>(state);                                        \
    Vector a = LOAD(lanes), b = LOAD(lanes + 1), c = LOAD(lanes + 2), d = LOAD(lanes + 3); \
    const Vector aa = a, bb = b, cc = c, dd = d;                                           \
    MD5V_ROUNDS;                                                                           \
    STORE(lanes, ADD(a, aa));                                                              \
    STORE(lanes + 1, ADD(b, bb));                                                          \
    STORE(lanes + 2, ADD(c, cc));                                                          \
    STORE(lanes + 3, ADD(d, dd))

// Transposes eight rows of eight 32-bit words (one row per lane) into eight columns (one word of
// every lane).
__attribute__((target("avx2"))) inline void Transpose8(__m256i r[8]) {
    __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Words `first` .. first + 7 of eight lanes' blocks, word by word.
__attribute__((target("avx2"))) inline void LoadWords8(const unsigned char* const* blocks,
                                                       int first, __m256i out[8]) {
    for (int lane = 0; lane < 8; ++lane)
        out[lane] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks[lane] + 4 * first));
    Transpose8(out);
}

}  // namespace

__attribute__((target("avx2"))) void Md5TransformLanesAvx2(std::uint32_t* state,
                                                           const unsigned char* const* blocks) {
#define ADD(x, y) _mm256_add_epi32((x), (y))
#define XOR(x, y) _mm256_xor_si256((x), (y))
#define OR(x, y) _mm256_or_si256((x), (y))
#define AND(x, y) _mm256_and_si256((x), (y))
#define ANDNOT(x, y) _mm256_andnot_si256((x), (y))
#define SET1(v) _mm256_set1_epi32(static_cast<int>(v))
#define ROTL(x, s) OR(_mm256_slli_epi32((x), (s)), _mm256_srli_epi32((x), 32 - (s)))
#define F(x, y, z) XOR((z), AND((x), XOR((y), (z))))
#define G(x, y, z) OR(AND((x), (z)), ANDNOT((z), (y)))
#define H(x, y, z) XOR(XOR((x), (y)), (z))
#define I(x, y, z) XOR((y), OR((x), XOR((z), SET1(0xFFFFFFFFu))))
    __m256i x[16];
    LoadWords8(blocks, 0, x);
    LoadWords8(blocks, 8, x + 8);
    MD5V_TRANSFORM(__m256i, _mm256_loadu_si256, _mm256_storeu_si256);
#undef ADD
#undef XOR
#undef OR
#undef AND
#undef ANDNOT
#undef SET1
#undef ROTL
#undef F
#undef G
#undef H
#undef I
}

__attribute__((target("avx512f,avx2"))) void Md5TransformLanesAvx512(
    std::uint32_t* state, const unsigned char* const* blocks) {
#define ADD(x, y) _mm512_add_epi32((x), (y))
#define SET1(v) _mm512_set1_epi32(static_cast<int>(v))
#define ROTL(x, s) _mm512_rol_epi32((x), (s))
// The round functions as one three-input logic instruction each (truth-table immediates).
#define F(x, y, z) _mm512_ternarylogic_epi32((x), (y), (z), 0xCA)
#define G(x, y, z) _mm512_ternarylogic_epi32((x), (y), (z), 0xE4)
#define H(x, y, z) _mm512_ternarylogic_epi32((x), (y), (z), 0x96)
#define I(x, y, z) _mm512_ternarylogic_epi32((x), (y), (z), 0x39)
    // Two groups of eight lanes, transposed as for AVX2 and joined into 16-lane words.
    __m512i x[16];
    for (int half = 0; half < 2; ++half) {
        __m256i low[8], high[8];
        LoadWords8(blocks, half * 8, low);
        LoadWords8(blocks + 8, half * 8, high);
        for (int w = 0; w < 8; ++w)
            x[half * 8 + w] = _mm512_inserti64x4(_mm512_castsi256_si512(low[w]), high[w], 1);
    }
    MD5V_TRANSFORM(__m512i, _mm512_loadu_si512, _mm512_storeu_si512);
#undef ADD
#undef SET1
#undef ROTL
#undef F
#undef G
#undef H
#undef I
}

bool ProcessorHasAvx2() {
    return __builtin_cpu_supports("avx2");
}

bool ProcessorHasAvx512() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2");
}

}  // namespace kestrane

#else

namespace kestrane {
void Md5TransformLanesAvx2(std::uint32_t*, const unsigned char* const*) {}
void Md5TransformLanesAvx512(std::uint32_t*, const unsigned char* const*) {}
bool ProcessorHasAvx2() {
    return false;
}
bool ProcessorHasAvx512() {
    return false;
}
}  // namespace kestrane

#endif
