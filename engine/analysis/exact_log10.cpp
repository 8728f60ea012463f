/*
 * Replaces values by their common logarithms, eight at a time where that gives exactly the
 * library's bits and one at a time elsewhere. log10InPlace asks wide(), which on its first call
 * runs replayMatchesLibrary and keeps the answer for the life of the process. That check must come
 * first, because log10Eight uses instructions the processor may lack. log10Eight computes its
 * eight lanes alike, then puts in std::log10 for those its mask rules out. Changing the order,
 * grouping or fusing of its arithmetic can change the last bit, and one differing bit in the check
 * turns the fast path off.
 */
#include "analysis/exact_log10.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quillbarrow::analysis {
namespace {

// The C library's log10 (x86-64, the build for processors with FMA) reduces x = 2^k · m with
// m in [1, 2) (or [0.5, 1) for k < 0) and returns log(m) · (1 / ln 10) + k · log10(2) in two
// parts; log(m) splits m by its top seven mantissa bits into one of 128 intervals around c,
// with 1/c and log(c) from a table, and a polynomial in r = m / c − 1. The constants and the
// order of every operation (which of them are fused) are the library's.
constexpr double kLog10TwoLow = std::bit_cast<double>(0x3d59fef311f12b36ull);
constexpr double kInverseLnTen = std::bit_cast<double>(0x3fdbcb7b1526e50eull);
// Its last 13 bits are zero, so multiplying by an exponent of up to 11 bits is exact; kLog10TwoLow
// adds the rest.
constexpr double kLog10TwoHigh = std::bit_cast<double>(0x3fd34413509f6000ull);
constexpr double kLnTwoHigh = std::bit_cast<double>(0x3fe62e42fefa3800ull);
constexpr double kLnTwoLow = std::bit_cast<double>(0x3d2ef35793c76730ull);
// Coefficients of r² to r⁶ in that order; the term r itself has the factor 1 and is added apart.
constexpr double kPoly[5] = {
    std::bit_cast<double>(0xbfe0000000000001ull), std::bit_cast<double>(0x3fd555555551305bull),
    std::bit_cast<double>(0xbfcfffffffeb4590ull), std::bit_cast<double>(0x3fc999b324f10111ull),
    std::bit_cast<double>(0xbfc55575e506c89full)};
// Kept as bit patterns so that no decimal conversion can change them; entry n belongs with entry n
// of kLogCentres.
constexpr uint64_t kInverseCentres[128] = {
    0x3ff734f0c3e0de9full, 0x3ff713786a2ce91full, 0x3ff6f26008fab5a0ull, 0x3ff6d1a61f138c7dull,
    0x3ff6b1490bc5b4d1ull, 0x3ff69147332f0cbaull, 0x3ff6719f18224223ull, 0x3ff6524f99a51ed9ull,
    0x3ff63356aa8f24c4ull, 0x3ff614b36b9ddc14ull, 0x3ff5f66452c65c4cull, 0x3ff5d867b5912c4full,
    0x3ff5babccb5b90deull, 0x3ff59d61f2d91a78ull, 0x3ff5805612465687ull, 0x3ff56397cee76bd3ull,
    0x3ff54725e2a77f93ull, 0x3ff52aff42064583ull, 0x3ff50f22dbb2bddfull, 0x3ff4f38f4734ded7ull,
    0x3ff4d843cfde2840ull, 0x3ff4bd3ec078a3c8ull, 0x3ff4a27fc3e0258aull, 0x3ff4880524d48434ull,
    0x3ff46dce1b192d0bull, 0x3ff453d9d3391854ull, 0x3ff43a2744b4845aull, 0x3ff420b54115f8fbull,
    0x3ff40782da3ef4b1ull, 0x3ff3ee8f5d57fe8full, 0x3ff3d5d9a00b4ce9ull, 0x3ff3bd60c010c12bull,
    0x3ff3a5242b75dab8ull, 0x3ff38d22cd9fd002ull, 0x3ff3755bc5847a1cull, 0x3ff35dce49ad36e2ull,
    0x3ff34679984dd440ull, 0x3ff32f5cceffcb24ull, 0x3ff3187775a10d49ull, 0x3ff301c8373e3990ull,
    0x3ff2eb4ebb95f841ull, 0x3ff2d50a0219a9d1ull, 0x3ff2bef9a8b7fd2aull, 0x3ff2a91c7a0c1babull,
    0x3ff293726014b530ull, 0x3ff27dfa5757a1f5ull, 0x3ff268b39b1d3bbfull, 0x3ff2539d838ff5bdull,
    0x3ff23eb7aac9083bull, 0x3ff22a012ba940b6ull, 0x3ff2157996cc4132ull, 0x3ff201201dd2fc9bull,
    0x3ff1ecf4494d480bull, 0x3ff1d8f5528f6569ull, 0x3ff1c52311577e7cull, 0x3ff1b17c74cb26e9ull,
    0x3ff19e010c2c1ab6ull, 0x3ff18ab07bb670bdull, 0x3ff1778a25efbcb6ull, 0x3ff1648d354c31daull,
    0x3ff151b990275fddull, 0x3ff13f0ea432d24cull, 0x3ff12c8b7210f9daull, 0x3ff11a3028ecb531ull,
    0x3ff107fbda8434afull, 0x3ff0f5ee0f4e6bb3ull, 0x3ff0e4065d2a9fceull, 0x3ff0d244632ca521ull,
    0x3ff0c0a77ce2981aull, 0x3ff0af2f83c636d1ull, 0x3ff09ddb98a01339ull, 0x3ff08cabaf52e7dfull,
    0x3ff07b9f2f4e28fbull, 0x3ff06ab58c358f19ull, 0x3ff059eea5ecf92cull, 0x3ff04949cdd12c90ull,
    0x3ff038c6c6f0ada9ull, 0x3ff02865137932a9ull, 0x3ff0182427ea7348ull, 0x3ff008040614b195ull,
    0x3fefe01ff726fa1aull, 0x3fefa11cc261ea74ull, 0x3fef6310b081992eull, 0x3fef25f63ceeadcdull,
    0x3feee9c8039113e7ull, 0x3feeae8078cbb1abull, 0x3fee741aa29d0c9bull, 0x3fee3a91830a99b5ull,
    0x3fee01e009609a56ull, 0x3fedca01e577bb98ull, 0x3fed92f20b7c9103ull, 0x3fed5cac66fb5cceull,
    0x3fed272caa5ede9dull, 0x3fecf26e3e6b2ccdull, 0x3fecbe6da2a77902ull, 0x3fec8b266d37086dull,
    0x3fec5894bd5d5804ull, 0x3fec26b533bb9f8cull, 0x3febf583eeece73full, 0x3febc4fd75db96c1ull,
    0x3feb951e0c864a28ull, 0x3feb65e2c5ef3e2cull, 0x3feb374867c9888bull, 0x3feb094b211d304aull,
    0x3feadbe885f2ef7eull, 0x3feaaf1d31603da2ull, 0x3fea82e63fd358a7ull, 0x3fea5740ef09738bull,
    0x3fea2c2a90ab4b27ull, 0x3fea01a01393f2d1ull, 0x3fe9d79f24db3c1bull, 0x3fe9ae2505c7b190ull,
    0x3fe9852ef297ce2full, 0x3fe95cbaeea44b75ull, 0x3fe934c69de74838ull, 0x3fe90d4f2f6752e6ull,
    0x3fe8e6528effd79dull, 0x3fe8bfce9fcc007cull, 0x3fe899c0dabec30eull, 0x3fe87427aa2317fbull,
    0x3fe84f00acb39a08ull, 0x3fe82a49e8653e55ull, 0x3fe8060195f40260ull, 0x3fe7e22563e0a329ull,
    0x3fe7beb377dcb5adull, 0x3fe79baa679725c2ull, 0x3fe77907f2170657ull, 0x3fe756cadbd6130cull,
};
constexpr uint64_t kLogCentres[128] = {
    0xbfd7cc7f79e69000ull, 0xbfd76feec20d0000ull, 0xbfd713e31351e000ull, 0xbfd6b85b38287800ull,
    0xbfd65d5590807800ull, 0xbfd602d076180000ull, 0xbfd5a8ca86909000ull, 0xbfd54f4356035000ull,
    0xbfd4f637c36b4000ull, 0xbfd49da7fda85000ull, 0xbfd445923989a800ull, 0xbfd3edf439b0b800ull,
    0xbfd396ce448f7000ull, 0xbfd3401e17bda000ull, 0xbfd2e9e2ef468000ull, 0xbfd2941b3830e000ull,
    0xbfd23ec58cda8800ull, 0xbfd1e9e129279000ull, 0xbfd1956d2b48f800ull, 0xbfd141679ab9f800ull,
    0xbfd0edd094ef9800ull, 0xbfd09aa518db1000ull, 0xbfd047e65263b800ull, 0xbfcfeb224586f000ull,
    0xbfcf474a7517b000ull, 0xbfcea4443d103000ull, 0xbfce020d44e9b000ull, 0xbfcd60a22977f000ull,
    0xbfccc00104959000ull, 0xbfcc202956891000ull, 0xbfcb81178d811000ull, 0xbfcae2c9ccd3d000ull,
    0xbfca45402e129000ull, 0xbfc9a877681df000ull, 0xbfc90c6d69483000ull, 0xbfc87120a645c000ull,
    0xbfc7d68fb4143000ull, 0xbfc73cb83c627000ull, 0xbfc6a39a9b376000ull, 0xbfc60b3154b7a000ull,
    0xbfc5737d76243000ull, 0xbfc4dc7b8fc23000ull, 0xbfc4462c51d20000ull, 0xbfc3b08abc830000ull,
    0xbfc31b996b490000ull, 0xbfc2875490a44000ull, 0xbfc1f3b9f879a000ull, 0xbfc160c8252ca000ull,
    0xbfc0ce7f57f72000ull, 0xbfc03cdc49fea000ull, 0xbfbf57bdbc4b8000ull, 0xbfbe370896404000ull,
    0xbfbd17983ef94000ull, 0xbfbbf9674ed8a000ull, 0xbfbadc79202f6000ull, 0xbfb9c0c3e7288000ull,
    0xbfb8a646b372c000ull, 0xbfb78d01b3ac0000ull, 0xbfb674f145380000ull, 0xbfb55e0e6d878000ull,
    0xbfb4485cdea1e000ull, 0xbfb333d94d6aa000ull, 0xbfb22079f8c56000ull, 0xbfb10e4698622000ull,
    0xbfaffa6c6ad20000ull, 0xbfadda8d4a774000ull, 0xbfabbcece4850000ull, 0xbfa9a1894012c000ull,
    0xbfa788583302c000ull, 0xbfa5715e67d68000ull, 0xbfa35c8a49658000ull, 0xbfa149e364154000ull,
    0xbf9e72c082eb8000ull, 0xbf9a55f152528000ull, 0xbf963d62cf818000ull, 0xbf9228fb8caa0000ull,
    0xbf8c317b20f90000ull, 0xbf8419355daa0000ull, 0xbf781203c2ec0000ull, 0xbf60040979240000ull,
    0x3f6feff384900000ull, 0x3f87dc41353d0000ull, 0x3f93cea3c4c28000ull, 0x3f9b9fc114890000ull,
    0x3fa1b0d8ce110000ull, 0x3fa58a5bd001c000ull, 0x3fa95c8340d88000ull, 0x3fad276aef578000ull,
    0x3fb07598e598c000ull, 0x3fb253f5e30d2000ull, 0x3fb42edd8b380000ull, 0x3fb606598757c000ull,
    0x3fb7da76356a0000ull, 0x3fb9ab434e1c6000ull, 0x3fbb78c7bb0d6000ull, 0x3fbd431332e72000ull,
    0x3fbf0a3171de6000ull, 0x3fc067152b914000ull, 0x3fc147858292b000ull, 0x3fc2266ecdca3000ull,
    0x3fc303d7a6c55000ull, 0x3fc3dfc33c331000ull, 0x3fc4ba366b7a8000ull, 0x3fc5933928d1f000ull,
    0x3fc66acd2418f000ull, 0x3fc740f8ec669000ull, 0x3fc815c0f51af000ull, 0x3fc8e92954f68000ull,
    0x3fc9bb3602f84000ull, 0x3fca8bed1c2c0000ull, 0x3fcb5b515c01d000ull, 0x3fcc2967ccbcc000ull,
    0x3fccf635d5486000ull, 0x3fcdc1bd3446c000ull, 0x3fce8c01b8cfe000ull, 0x3fcf5509c0179000ull,
    0x3fd00e6c121fb800ull, 0x3fd071b80e93d000ull, 0x3fd0d46b9e867000ull, 0x3fd13687334bd000ull,
    0x3fd1980d67234800ull, 0x3fd1f8ffe0cc8000ull, 0x3fd2595fd7636800ull, 0x3fd2b9300914a800ull,
    0x3fd3187210436000ull, 0x3fd377266dec1800ull, 0x3fd3d54ffbaf3000ull, 0x3fd432eee32fe000ull,
};
// Reduced values this close to 1 take another polynomial in the library: left to it.
constexpr uint64_t kNearOneLow = 0x3fee000000000000ull; // 1 − 1/16
// Added to kNearOneLow this ends just below 1.0647, so the range reaches a little further above 1
// than below.
constexpr uint64_t kNearOneSpan = 0x308ffffffffffull;
// The bits of 0.6875. Subtracting them makes the top of the difference count the powers of two
// from there, so that m is brought into [0.6875, 1.375), around 1.
constexpr uint64_t kIntervalOffset = 0x3fe6000000000000ull;
constexpr uint64_t kSmallestNormal = 0x0010000000000000ull;
// With kSmallestNormal subtracted first, one unsigned comparison is enough: zero and the
// subnormals wrap round to huge numbers, and negative values, infinities and NaN lie at or above
// this span.
constexpr uint64_t kNormalSpan = 0x7fe0000000000000ull; // up to the infinities
constexpr uint64_t kMantissa = 0x000fffffffffffffull;
constexpr size_t kLanes = 8;
// Must stay a multiple of kLanes: a left-over tail would not be computed and would fail the check.
constexpr int kCheckValues = 4096;

#if defined(__x86_64__)

// Only functions marked with this are built for AVX-512 and FMA; the rest of the file does not
// come to need them.
#define QB_LOG_TARGET __attribute__((target("avx512f,fma")))

// GCC 12's own AVX-512 headers pass an undefined vector as the unused source of unmasked shifts
// and conversions, and warn about it in every caller.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Eight logarithms in place; lanes the replay does not cover are left to std::log10.
QB_LOG_TARGET void log10Eight(double* p) {
    const __m512i ix = _mm512_castpd_si512(_mm512_loadu_pd(p));
    const __m512i one = _mm512_set1_epi64(1);
    __mmask8 replayed = _mm512_cmplt_epu64_mask(
        _mm512_sub_epi64(ix, _mm512_set1_epi64(static_cast<int64_t>(kSmallestNormal))),
        _mm512_set1_epi64(static_cast<int64_t>(kNormalSpan)));
    // log10: x = 2^(k + i) · m, i = 1 where k < 0 so that m lies in [0.5, 1).
    const __m512i k = _mm512_sub_epi64(_mm512_srli_epi64(ix, 52), _mm512_set1_epi64(1023));
    // Shifting k's sign bit down gives 1 for negative k. For x = 0.3 = 2^−2 · 1.2: k = −2 and i =
    // 1, so m becomes 0.6 and the exponent y becomes −1.
    const __m512i i = _mm512_and_si512(_mm512_srli_epi64(k, 63), one);
    const __m512i im =
        _mm512_or_si512(_mm512_and_si512(ix, _mm512_set1_epi64(static_cast<int64_t>(kMantissa))),
                        _mm512_slli_epi64(_mm512_sub_epi64(_mm512_set1_epi64(0x3ff), i), 52));
    // AVX-512F alone converts only 32-bit integers to doubles, hence the narrowing; the exponents
    // fit easily.
    const __m512d y = _mm512_cvtepi32_pd(_mm512_cvtepi64_epi32(_mm512_add_epi64(k, i)));
    // log(m)
    replayed &= static_cast<__mmask8>(~_mm512_cmple_epu64_mask(
        _mm512_sub_epi64(im, _mm512_set1_epi64(static_cast<int64_t>(kNearOneLow))),
        _mm512_set1_epi64(static_cast<int64_t>(kNearOneSpan))));
    const __m512i tmp =
        _mm512_sub_epi64(im, _mm512_set1_epi64(static_cast<int64_t>(kIntervalOffset)));
    // The seven bits under the exponent pick the interval. For m = 1.5 the difference has 0x0012
    // in its top 16 bits: index 16, kk = 1 and z = 0.75, as 0.75 · 2 = 1.5.
    const __m512i index = _mm512_and_si512(_mm512_srli_epi64(tmp, 45), _mm512_set1_epi64(127));
    // An arithmetic shift keeps the sign: m under 0.6875 gives −1, m from 1.375 up gives 1,
    // anything between gives 0.
    const __m512i kk = _mm512_srai_epi64(tmp, 52);
    const __m512d z = _mm512_castsi512_pd(_mm512_sub_epi64(
        im, _mm512_and_si512(tmp, _mm512_set1_epi64(static_cast<int64_t>(0xfff0000000000000ull)))));
    const __m512d kd = _mm512_cvtepi32_pd(_mm512_cvtepi64_epi32(kk));
    // The mask above holds index to 0 … 127, so even lanes with zero or NaN read inside the
    // tables; 8 is the size of an entry in bytes.
    const __m512d invc = _mm512_i64gather_pd(index, kInverseCentres, 8);
    const __m512d logc = _mm512_i64gather_pd(index, kLogCentres, 8);
    const __m512d w = _mm512_fmadd_pd(kd, _mm512_set1_pd(kLnTwoHigh), logc);
    // Fused, so the product is not rounded before 1 is taken off; r is small and would lose digits
    // otherwise.
    const __m512d r = _mm512_fmadd_pd(z, invc, _mm512_set1_pd(-1.0));
    const __m512d a21 = _mm512_fmadd_pd(r, _mm512_set1_pd(kPoly[2]), _mm512_set1_pd(kPoly[1]));
    const __m512d hi = _mm512_add_pd(r, w);
    const __m512d r2 = _mm512_mul_pd(r, r);
    // What rounding cut off in r + w is recovered here and carried in lo until the last addition.
    __m512d lo = _mm512_add_pd(_mm512_sub_pd(w, hi), r);
    lo = _mm512_fmadd_pd(kd, _mm512_set1_pd(kLnTwoLow), lo);
    const __m512d r3 = _mm512_mul_pd(r, r2);
    const __m512d a43 = _mm512_fmadd_pd(r, _mm512_set1_pd(kPoly[4]), _mm512_set1_pd(kPoly[3]));
    lo = _mm512_fmadd_pd(r2, _mm512_set1_pd(kPoly[0]), lo);
    const __m512d poly = _mm512_fmadd_pd(a43, r2, a21);
    // The small parts are added up before the large hi, so that their digits count in the final
    // rounding.
    const __m512d ln = _mm512_add_pd(_mm512_fmadd_pd(r3, poly, lo), hi);
    // log10 = (log(m) / ln 10 + (k + i) · log10(2)low) + (k + i) · log10(2)high, unfused.
    const __m512d result =
        _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(ln, _mm512_set1_pd(kInverseLnTen)),
                                    _mm512_mul_pd(y, _mm512_set1_pd(kLog10TwoLow))),
                      _mm512_mul_pd(y, _mm512_set1_pd(kLog10TwoHigh)));
    // The aligned store below faults on an address that is not a multiple of 64.
    alignas(64) double out[kLanes];
    _mm512_store_pd(out, result);
    // p still holds the inputs, because the results went to out, so the lanes ruled out can be
    // passed to std::log10 unchanged.
    for (size_t lane = 0; lane < kLanes; ++lane)
        p[lane] = (replayed >> lane) & 1 ? out[lane] : std::log10(p[lane]);
}

#pragma GCC diagnostic pop

// The replay against the library on values spread over every interval of the table, both
// signs of k, near 1, and the edges: a library that computes otherwise keeps the calls.
bool replayMatchesLibrary() {
    // Tested before anything else: on a processor without these, log10Eight would stop the process
    // with an illegal instruction.
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("fma")) return false;
    // A fixed seed gives the same values at each start, so the outcome does not vary from run to
    // run.
    std::mt19937_64 random(20261214);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::uniform_int_distribution<int> exponent(-60, 60);
    double values[kCheckValues];
    for (int n = 0; n < kCheckValues; ++n)
        values[n] = std::ldexp(mantissa(random), exponent(random));
    const double edges[] = {1.0, 0.5,  2.0,    0.9375,   1.0625, 1e-12, 1e-300, 1e300,
                            0.0, -1.0, 5e-324, INFINITY, NAN,    10.0,  100.0,  0.1};
    // The 16 edges overwrite the first two blocks, which mixes lanes the replay covers with lanes
    // it leaves out: 0.5 is replayed, 1.0 and 2.0 (m = 1) are not.
    for (size_t n = 0; n < std::size(edges); ++n) values[n] = edges[n];
    double got[kCheckValues];
    std::copy(values, values + kCheckValues, got);
    for (int n = 0; n + static_cast<int>(kLanes) <= kCheckValues; n += kLanes) log10Eight(got + n);
    // Bits are compared rather than numbers: NaN would never equal itself, and −0 would pass for
    // 0.
    for (int n = 0; n < kCheckValues; ++n)
        if (std::bit_cast<uint64_t>(got[n]) != std::bit_cast<uint64_t>(std::log10(values[n])))
            return false;
    return true;
}

#endif

bool wide() {
#if defined(__x86_64__)
    // Initialised once even when several threads arrive together; the others wait until the check
    // is done.
    static const bool matches = replayMatchesLibrary();
    return matches;
#else
    return false;
#endif
}

} // namespace

void log10InPlace(double* values, size_t n) {
    size_t j = 0;
#if defined(__x86_64__)
    if (wide())
        for (; j + kLanes <= n; j += kLanes) log10Eight(values + j);
#endif
    // Takes what is left after whole blocks, or the whole array when the wide path is off: with it
    // on, 20 values make two blocks and 4 single calls.
    for (; j < n; ++j) values[j] = std::log10(values[j]);
}

bool log10InPlaceIsWide() {
    return wide();
}

} // namespace quillbarrow::analysis
