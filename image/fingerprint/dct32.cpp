/*
 * Turns 32 samples into cosine coefficients by combining neighbours, running a backward real FFT
 * in three passes and weighting mirrored pairs of the result. The twiddle tables are built once,
 * on the first call, and only read afterwards, so concurrent calls can share them. The order of
 * the additions and multiplications is part of the result: regrouping them changes the rounding
 * and with it the last bits.
 */
#include "image/fingerprint/dct32.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace vexto::image {

namespace {

// The pass sizes and the twiddle table lengths below are written out for 32, so this cannot be
// changed alone.
constexpr size_t kN = 32;

struct Complex {
  double r, i;
};

// exp(2 pi i k / n) for k in [0, n), from two tables multiplied together,
// with the octant symmetries used when filling them.
class UnitRoots {
 public:
  explicit UnitRoots(size_t n) : n_(n) {
    constexpr long double kPi = 3.141592653589793238462643383279502884197L;
    // An eighth of the step 2 pi / n, which is why calc begins by multiplying its index by 8.
    double ang = static_cast<double>(0.25L * kPi / n);
    size_t nval = (n + 2) / 2;
    // Finds the smallest table size whose square covers the half circle. For n = 32, nval is 17,
    // shift_ becomes 3, v1_ holds roots 0 to 7 and v2_ holds roots 0, 8 and 16.
    shift_ = 1;
    while ((size_t(1) << shift_) * (size_t(1) << shift_) < nval) ++shift_;
    mask_ = (size_t(1) << shift_) - 1;
    v1_.resize(mask_ + 1);
    v1_[0] = {1.0, 0.0};
    for (size_t i = 1; i < v1_.size(); ++i) v1_[i] = calc(i, n, ang);
    v2_.resize((nval + mask_) / (mask_ + 1));
    v2_[0] = {1.0, 0.0};
    for (size_t i = 1; i < v2_.size(); ++i) v2_[i] = calc(i * (mask_ + 1), n, ang);
  }

  // Splits the index into a fine and a coarse root and multiplies them: 12 is 4 + 8. Indices past
  // the half circle use the conjugate of the mirrored one, so for n = 32, 20 is read as 12 with
  // the imaginary sign flipped. The index must be below n.
  Complex operator[](size_t idx) const {
    if (2 * idx <= n_) {
      Complex x1 = v1_[idx & mask_], x2 = v2_[idx >> shift_];
      return {x1.r * x2.r - x1.i * x2.i, x1.r * x2.i + x1.i * x2.r};
    }
    idx = n_ - idx;
    Complex x1 = v1_[idx & mask_], x2 = v2_[idx >> shift_];
    return {x1.r * x2.r - x1.i * x2.i, -(x1.r * x2.i + x1.i * x2.r)};
  }

 private:
  // Folds the angle so that sine and cosine are only evaluated up to pi / 4. Quarter turns come
  // out exact: x = 8 with n = 32 scales to 64 = 2n, then to 0, and gives a zero real part and an
  // imaginary part of 1.
  static Complex calc(size_t x, size_t n, double ang) {
    x <<= 3;
    if (x < 4 * n) {
      if (x < 2 * n) {
        if (x < n) return {std::cos(double(x) * ang), std::sin(double(x) * ang)};
        return {std::sin(double(2 * n - x) * ang), std::cos(double(2 * n - x) * ang)};
      }
      x -= 2 * n;
      if (x < n) return {-std::sin(double(x) * ang), std::cos(double(x) * ang)};
      return {-std::cos(double(2 * n - x) * ang), std::sin(double(2 * n - x) * ang)};
    }
    x = 8 * n - x;
    if (x < 2 * n) {
      if (x < n) return {std::cos(double(x) * ang), -std::sin(double(x) * ang)};
      return {std::sin(double(2 * n - x) * ang), -std::cos(double(2 * n - x) * ang)};
    }
    x -= 2 * n;
    if (x < n) return {-std::sin(double(x) * ang), -std::cos(double(x) * ang)};
    return {-std::cos(double(2 * n - x) * ang), -std::sin(double(2 * n - x) * ang)};
  }

  size_t n_, mask_, shift_;
  std::vector<Complex> v1_, v2_;
};

void pm(double& a, double& b, double c, double d) {
  a = c + d;
  b = c - d;
}

// (a + ib) = conj(c + id) * (e + if)
void mulpm(double& a, double& b, double c, double d, double e, double f) {
  a = c * e + d * f;
  b = c * f - d * e;
}

// Twiddles of the real FFT of length 32 (factors 2, 4, 4) and of the DCT.
struct Tables {
  std::array<double, 15> radix2;  // factor 2, l1 = 1, ido = 16
  std::array<double, 9> radix4;   // first factor 4, l1 = 2, ido = 4
  std::array<double, kN> dct;

  Tables() {
    UnitRoots roots(kN);
    for (size_t i = 1; i <= 7; ++i) {
      radix2[2 * i - 2] = roots[i].r;
      radix2[2 * i - 1] = roots[i].i;
    }
    // Filler: radb2 reads no further than index 13.
    radix2[14] = 0.0;
    for (size_t j = 1; j < 4; ++j) {
      radix4[(j - 1) * 3 + 0] = roots[j * 2].r;
      radix4[(j - 1) * 3 + 1] = roots[j * 2].i;
      // The tables advance by ido - 1 = 3 per factor, while radb4 reads just the first two entries
      // of each group.
      radix4[(j - 1) * 3 + 2] = 0.0;
    }
    UnitRoots quarter(4 * kN);
    // Entry i is cos(pi (i + 1) / 64), from pi / 64 up to a right angle.
    for (size_t i = 0; i < kN; ++i) dct[i] = quarter[i + 1].r;
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// Backward radix-2 pass with ido = 16, l1 = 1.
void radb2(const double* cc, double* ch, const double* wa) {
  constexpr size_t ido = 16, l1 = 1;
  auto WA = [wa](size_t x, size_t i) { return wa[i + x * (ido - 1)]; };
  // The factor index is in the middle for input and last for output. Each pass therefore reorders
  // the data and needs separate buffers.
  auto CC = [cc](size_t a, size_t b, size_t c) -> const double& { return cc[a + ido * (b + 2 * c)]; };
  auto CH = [ch](size_t a, size_t b, size_t c) -> double& { return ch[a + ido * (b + l1 * c)]; };
  for (size_t k = 0; k < l1; ++k) pm(CH(0, k, 0), CH(0, k, 1), CC(0, 0, k), CC(ido - 1, 1, k));
  for (size_t k = 0; k < l1; ++k) {
    CH(ido - 1, k, 0) = 2 * CC(ido - 1, 0, k);
    CH(ido - 1, k, 1) = -2 * CC(0, 1, k);
  }
  for (size_t k = 0; k < l1; ++k) {
    // Handles the pairs (1, 2) to (13, 14), each with its mirror at 16 - i; elements 0 and 15 were
    // done above.
    for (size_t i = 2; i < ido; i += 2) {
      size_t ic = ido - i;
      double ti2, tr2;
      pm(CH(i - 1, k, 0), tr2, CC(i - 1, 0, k), CC(ic - 1, 1, k));
      pm(ti2, CH(i, k, 0), CC(i, 0, k), CC(ic, 1, k));
      // With the imaginary part passed first, the conjugate product becomes the plain one: wr * ti
      // + wi * tr goes to the imaginary slot and wr * tr - wi * ti to the real slot.
      mulpm(CH(i, k, 1), CH(i - 1, k, 1), WA(0, i - 2), WA(0, i - 1), ti2, tr2);
    }
  }
}

// Backward radix-4 pass for ido = 4 (with twiddles) or ido = 1.
void radb4(size_t ido, size_t l1, const double* cc, double* ch, const double* wa) {
  constexpr double sqrt2 = double(1.414213562373095048801688724209698L);
  auto WA = [wa, ido](size_t x, size_t i) { return wa[i + x * (ido - 1)]; };
  auto CC = [cc, ido](size_t a, size_t b, size_t c) -> const double& { return cc[a + ido * (b + 4 * c)]; };
  auto CH = [ch, ido, l1](size_t a, size_t b, size_t c) -> double& { return ch[a + ido * (b + l1 * c)]; };
  for (size_t k = 0; k < l1; ++k) {
    double tr1, tr2;
    pm(tr2, tr1, CC(0, 0, k), CC(ido - 1, 3, k));
    double tr3 = 2 * CC(ido - 1, 1, k);
    double tr4 = 2 * CC(0, 2, k);
    pm(CH(0, k, 0), CH(0, k, 2), tr2, tr3);
    pm(CH(0, k, 3), CH(0, k, 1), tr1, tr4);
  }
  if ((ido & 1) == 0) {
    for (size_t k = 0; k < l1; ++k) {
      double tr1, tr2, ti1, ti2;
      pm(ti1, ti2, CC(0, 3, k), CC(0, 1, k));
      pm(tr2, tr1, CC(ido - 1, 0, k), CC(ido - 1, 2, k));
      CH(ido - 1, k, 0) = tr2 + tr2;
      CH(ido - 1, k, 1) = sqrt2 * (tr1 - ti1);
      CH(ido - 1, k, 2) = ti2 + ti2;
      CH(ido - 1, k, 3) = -sqrt2 * (tr1 + ti1);
    }
  }
  // With ido = 1 the pass ends here, before any twiddle is read, so its caller may pass a null
  // table.
  if (ido <= 2) return;
  for (size_t k = 0; k < l1; ++k) {
    for (size_t i = 2; i < ido; i += 2) {
      double ci2, ci3, ci4, cr2, cr3, cr4, ti1, ti2, ti3, ti4, tr1, tr2, tr3, tr4;
      size_t ic = ido - i;
      pm(tr2, tr1, CC(i - 1, 0, k), CC(ic - 1, 3, k));
      pm(ti1, ti2, CC(i, 0, k), CC(ic, 3, k));
      pm(tr4, ti3, CC(i, 2, k), CC(ic, 1, k));
      pm(tr3, ti4, CC(i - 1, 2, k), CC(ic - 1, 1, k));
      pm(CH(i - 1, k, 0), cr3, tr2, tr3);
      pm(CH(i, k, 0), ci3, ti2, ti3);
      pm(cr4, cr2, tr1, tr4);
      pm(ci2, ci4, ti1, ti4);
      mulpm(CH(i, k, 1), CH(i - 1, k, 1), WA(0, i - 2), WA(0, i - 1), ci2, cr2);
      mulpm(CH(i, k, 2), CH(i - 1, k, 2), WA(1, i - 2), WA(1, i - 1), ci3, cr3);
      mulpm(CH(i, k, 3), CH(i - 1, k, 3), WA(2, i - 2), WA(2, i - 1), ci4, cr4);
    }
  }
}

// Half-complex to real backward FFT of length 32, in place, unscaled.
void backward_rfft32(double c[kN]) {
  const Tables& t = tables();
  double ch[kN];
  // The product of l1, ido and the factor stays 32: 1 * 16 * 2, then 2 * 4 * 4, then 8 * 1 * 4.
  // The buffers swap roles each time, and after three passes the result is in ch, hence the copy
  // back.
  radb2(c, ch, t.radix2.data());
  radb4(4, 2, ch, c, t.radix4.data());
  radb4(1, 8, c, ch, nullptr);
  std::memcpy(c, ch, sizeof ch);
}

void mpinplace(double& a, double& b) {
  double t = a;
  a -= b;
  b = t + b;
}

}  // namespace

void dct2_32(double c[kN]) {
  const std::array<double, kN>& tw = tables().dct;
  constexpr size_t ns2 = (kN + 1) / 2;
  // The first and last values have no partner in the loop below, which pairs (1, 2) to (29, 30).
  c[0] *= 2;
  c[kN - 1] *= 2;
  for (size_t k = 1; k < kN - 1; k += 2) mpinplace(c[k + 1], c[k]);
  backward_rfft32(c);
  // Combines 1 with 31 up to 15 with 17. Both sums are taken before either element is overwritten;
  // element 16 is its own mirror and gets its single weight afterwards.
  for (size_t k = 1, kc = kN - 1; k < ns2; ++k, --kc) {
    double t1 = tw[k - 1] * c[kc] + tw[kc - 1] * c[k];
    double t2 = tw[k - 1] * c[k] - tw[kc - 1] * c[kc];
    c[k] = 0.5 * (t1 + t2);
    c[kc] = 0.5 * (t1 - t2);
  }
  c[ns2] *= tw[ns2 - 1];
}

}  // namespace vexto::image
