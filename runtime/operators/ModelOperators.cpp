// Pure operators of generated model code: arithmetic, switches, sources, random draws,
// table lookup and array fill and copy.
#include "runtime/operators/ModelOperators.h"

#include <cmath>
#include <cstring>

#include "runtime/PlimSimRuntime.h"
#include "runtime/operators/DiscreteFunctions.h"
#include "runtime/operators/IntegerConversion.h"
#include "runtime/operators/Interpolator.h"
#include "runtime/operators/RandomNumber.h"
#include "runtime/operators/Sources.h"

extern "C" {

double aint(double x) { return std::trunc(x); }
// Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
double anint(double x) { return x >= 0.0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5); }
// Same rounding, to an integer; a NaN or a value outside 32 bits yields INT_MIN with the invalid
// flag through TruncateToInt32.
int32_t nint(double x) { return TruncateToInt32(x > 0.0 ? x + 0.5 : x - 0.5); }
double dble(float x) { return x; }
float real(double x) { return static_cast<float>(x); }
double dim(double a, double b) { return a > b ? a - b : 0.0; }
double sgn(double x) { return x > 0.0 ? 1.0 : x < 0.0 ? -1.0 : 0.0; }
double ssqrt(double x) { return sgn(x) * std::sqrt(std::fabs(x)); }
double fsqrt_operator(double x, double xl) {
  // Below xl in magnitude the result is linear, x / sqrt(xl), which meets the signed root at |x| =
  // xl: with xl = 4, x = 1 gives 0.5, x = 9 gives 3 and x = -9 gives -3.
  return std::fabs(x) < xl ? x / std::sqrt(xl) : DiscreteFunctions::Sign(std::sqrt(std::fabs(x)), x);
}
// Remainder taking the sign of a: mod(-7, 3) = -7 - 3 * (-2) = -1.
double mod(double a, double b) { return a - b * std::trunc(a / b); }
double bound(double lo, double hi, double x) { return DiscreteFunctions::Limiter(lo, hi, x, false); }
// With lo 1 and hi 3: x = 5 gives 2, x = 2 gives 0 and x = 0 gives -1.
double dead(double lo, double hi, double x) { return DiscreteFunctions::DeadSpace(lo, hi, x); }
double fcnsw(double x, double vneg, double vzero, double vpos) {
  return DiscreteFunctions::FunctionSwitch(x, vneg, vzero, vpos);
}
// Any non-zero flag selects a.
int32_t lsw(uint8_t flag, int32_t a, int32_t b) { return DiscreteFunctions::LogicalSwitch(flag != 0, a, b); }
double rsw(uint8_t flag, double a, double b) { return DiscreteFunctions::RealSwitch(flag != 0, a, b); }
double qntzr(double q, double x) { return DiscreteFunctions::Quantizer(q, x); }
double sign(double a, double b) { return DiscreteFunctions::Sign(a, b); }
double ramp(double t, double tz) { return Sources::Ramp(t, tz); }
double harm(double t, double tz, double w, double p) { return Sources::Harmonic(t, tz, w, p); }
double zzurv(double lo, double hi) { return RandomNumber::Uniform(lo, hi); }
double zzgrv(double mean, double sd) { return RandomNumber::Gaussian(mean, sd); }
void zzgausi(int32_t seed) { RandomNumber::Seed(seed); }
// Both seeding calls set the one generator state shared by the uniform and Gaussian draws, so the
// last seed given wins.
void zzunifi(int32_t seed) { RandomNumber::Seed(seed); }

// Re-points the shared Interpolator at this table on every call; dimensions outside 1 to 3 return
// 0.0, while an empty table returns NaN.
double zztable(const double* table, uint32_t dimensions, uint32_t nx, uint32_t ny, uint32_t nz,
               double x, double y, double z) {
  Interpolator& interpolator = Interpolator::m_instance;
  interpolator.Initialize(table, dimensions, nx, ny, nz);
  double result = 0.0;
  switch (dimensions) {
    case 1: interpolator.Interpolate(x, &result); break;
    case 2: interpolator.Interpolate(x, y, &result); break;
    case 3: interpolator.Interpolate(x, y, z, &result); break;
    default: break;
  }
  return result;
}

// A count of zero or below writes nothing.
void seti(int32_t value, int32_t* array, int32_t count) {
  for (int32_t i = 0; i < count; ++i) array[i] = value;
}
void setr(double value, double* array, int32_t count) {
  for (int32_t i = 0; i < count; ++i) array[i] = value;
}
// Uses memmove, so source and destination may overlap.
void xferbi(int32_t* destination, const int32_t* source, uint32_t count) {
  if (count != 0) std::memmove(destination, source, count * sizeof(int32_t));
}
void xferbr(double* destination, const double* source, uint32_t count) {
  if (count != 0) std::memmove(destination, source, count * sizeof(double));
}
void zzicst(double* destination, double value) { *destination = value; }
void zzstrcpy(char* destination, const char* source) { std::strcpy(destination, source); }
void disstr(uint32_t index, const char* text) {
  PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
  // The text goes to the instance that ModelCallInstance gives for this index.
  rt->PlimSimWriteMessage(rt->ModelCallInstance(index), text);
}
void wem(uint32_t index, const char* text) { disstr(index, text); }

// Variadic and empty: model code calling these entries binds to them and continues with no effect.
void logd(...) {}
void usedbv(...) {}
void agetr(...) {}
void ageti(...) {}
void agetl(...) {}
void agetd(...) {}
void agetc(...) {}
void aputr(...) {}
void aputi(...) {}
void aputl(...) {}
void aputd(...) {}
void aputc(...) {}
void debug(...) {}
void initd(...) {}
void listd(...) {}
void zzlnr1(...) {}
void zzscal(...) {}
void zzsmo1(...) {}
void zzhold(...) {}
void zzsmpl(...) {}
void zznita(...) {}
void zzntlg(...) {}
void zznitd(...) {}
}
