#include "model/fft.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>
#include <stdexcept>

namespace quillbarrow::fft {

namespace {

// The plans and their lock are never destroyed: a worker still making a transform while the
// process ends must not find them gone.
std::mutex& plannerMutex() {
    static auto* m = new std::mutex;
    return *m;
}

// One plan per size for the life of the process. Plans are made on arrays allocated by FFTW, so
// executing them on any other FFTW-allocated arrays (same alignment) is allowed.
fftwf_plan planFor(size_t n) {
    static auto& plans = *new std::map<size_t, fftwf_plan>;
    std::lock_guard lock(plannerMutex());
    auto it = plans.find(n);
    if (it != plans.end()) return it->second;
    float* in = fftwf_alloc_real(n);
    fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
    fftwf_free(in);
    fftwf_free(out);
    if (!plan) throw std::runtime_error("fftw: could not plan a transform");
    plans.emplace(n, plan);
    return plan;
}

} // namespace

RealFft::RealFft(size_t n) : n_(n) {
    if (n < 2 || n % 2 != 0) throw std::invalid_argument("fft size must be even and at least 2");
    plan_ = planFor(n);
    work_ = fftwf_alloc_real(n);
    spectrum_ = reinterpret_cast<float*>(fftwf_alloc_complex(n / 2 + 1));
    if (!work_ || !spectrum_) {
        fftwf_free(work_);
        fftwf_free(spectrum_);
        throw std::bad_alloc();
    }
}

RealFft::~RealFft() {
    fftwf_free(work_);
    fftwf_free(spectrum_);
}

void RealFft::forward(const float* in, float* out) {
    std::memcpy(work_, in, n_ * sizeof(float));
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(plan_), work_,
                          reinterpret_cast<fftwf_complex*>(spectrum_));
    const size_t half = n_ / 2;
    out[0] = spectrum_[0];
    out[1] = spectrum_[2 * half];
    std::memcpy(out + 2, spectrum_ + 2, (n_ - 2) * sizeof(float));
}

void RealFft::power(const float* in, float* out) {
    std::memcpy(work_, in, n_ * sizeof(float));
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(plan_), work_,
                          reinterpret_cast<fftwf_complex*>(spectrum_));
    for (size_t k = 0; k <= n_ / 2; ++k) {
        const float re = spectrum_[2 * k];
        const float im = spectrum_[2 * k + 1];
        out[k] = re * re + im * im;
    }
}

void periodicHann(std::span<float> out) {
    const size_t n = out.size();
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n));
}

size_t powerOfTwoCovering(double seconds, double rate, size_t least) {
    size_t n = std::max<size_t>(least, 1);
    while (static_cast<double>(n) < seconds * rate) n *= 2;
    return n;
}

} // namespace quillbarrow::fft
