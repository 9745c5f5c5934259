#pragma once
// The operators that generated model code calls, under the plain names it uses.
// Hidden like the rest of the library: only the model inside the same library binds to them.
#include <cstdint>

#include "runtime/operators/IntegerConversion.h"
#include "runtime/operators/Sources.h"

extern "C" {

// ---- Pure operators ----
double aint(double x);
double anint(double x);
int32_t nint(double x);
// Inline, as step and pulse below: a model calls them in every derivative evaluation.
inline int32_t zzint(double x) { return TruncateToInt32(x); }
double dble(float x);
float real(double x);
double dim(double a, double b);
double sgn(double x);
double ssqrt(double x);
// The C library declares a one-argument fsqrt of its own; the operator keeps its
// symbol name under another C++ name.
double fsqrt_operator(double x, double xl) __asm__("fsqrt");
double mod(double a, double b);
inline double zzmax(double a, double b) { return a > b ? a : b; }
inline double zzmin(double a, double b) { return a < b ? a : b; }
double bound(double lo, double hi, double x);
double dead(double lo, double hi, double x);
double fcnsw(double x, double vneg, double vzero, double vpos);
int32_t lsw(uint8_t flag, int32_t a, int32_t b);
double rsw(uint8_t flag, double a, double b);
double qntzr(double q, double x);
double sign(double a, double b);
inline double step(double t, double tz) { return Sources::Step(t, tz); }
double ramp(double t, double tz);
inline double pulse(double t, double tz, double p, double w) { return Sources::Pulse(t, tz, p, w); }
double harm(double t, double tz, double w, double p);
double zzurv(double lo, double hi);
double zzgrv(double mean, double sd);
void zzgausi(int32_t seed);
void zzunifi(int32_t seed);
double zztable(const double* table, uint32_t dimensions, uint32_t nx, uint32_t ny, uint32_t nz,
               double x, double y, double z);
void seti(int32_t value, int32_t* array, int32_t count);
void setr(double value, double* array, int32_t count);
void xferbi(int32_t* destination, const int32_t* source, uint32_t count);
void xferbr(double* destination, const double* source, uint32_t count);
void zzicst(double* destination, double value);
void zzstrcpy(char* destination, const char* source);
void disstr(uint32_t index, const char* text);
void wem(uint32_t index, const char* text);

// ---- Run-driving operators ----
// Opens the model's initial section: initialises the instance and its solver.
void zznits(uint32_t index, const char* text);
// Closes the initial section: initial conditions, states and initial derivatives.
void zzrset(uint32_t index);
// Ends the run: the text reaches the status callbacks once, then the stop flag is set.
void zztrmt(uint32_t index, const char* text);
void zzdebugtick(void);
void zzrstart(uint32_t index, uint32_t unused, double h);

// ---- Stateful operators: memory in caller-owned variables ----
void zzdlim(uint32_t index, double* out, double* offset, double initialOffset, double x, double y,
            double lo, double hi);
void zzxdot(uint32_t index, double x, double ic, double* out, double* previousX, double* previousT,
            double* slope);
void zzbkls(double* out, double* y, double ic, double halfWidth, double x);
double zzlimf(double* y, double x, double lo, double hi);
void zzdlym(uint32_t index, double x, double ic, double delay, int32_t n, double minimumSpacing,
            double* out, double* timeBuffer, double* valueBuffer, int32_t* newest, int32_t* cursor,
            uint8_t* overwrite);
void zzexp(uint32_t index, double tau, double initialFraction, uint8_t on, uint8_t* previousOn,
           double* out, double* switchTime, double* fraction);
void zzou(uint32_t index, double tau, double mean, double sigma, double* x, double* out,
          double* lastTime);

// ---- Entry points that do nothing ----
void logd(...);
void usedbv(...);
void agetr(...);
void ageti(...);
void agetl(...);
void agetd(...);
void agetc(...);
void aputr(...);
void aputi(...);
void aputl(...);
void aputd(...);
void aputc(...);
void debug(...);
void initd(...);
void listd(...);
void zzlnr1(...);
void zzscal(...);
void zzsmo1(...);
void zzhold(...);
void zzsmpl(...);
void zznita(...);
void zzntlg(...);
void zznitd(...);
}
