#pragma once
// The operators that generated model code calls, under the plain names it uses.
// Hidden like the rest of the library: only the model inside the same library binds to them.
#include <cstdint>

extern "C" {

// ---- Pure operators ----
double aint(double x);
double anint(double x);
int32_t nint(double x);
int32_t zzint(double x);
double dble(float x);
float real(double x);
double dim(double a, double b);
double sgn(double x);
double ssqrt(double x);
// The C library declares a one-argument fsqrt of its own; the operator keeps its
// symbol name under another C++ name.
double fsqrt_operator(double x, double xl) __asm__("fsqrt");
double mod(double a, double b);
double zzmax(double a, double b);
double zzmin(double a, double b);
double bound(double lo, double hi, double x);
double dead(double lo, double hi, double x);
double fcnsw(double x, double vneg, double vzero, double vpos);
int32_t lsw(uint8_t flag, int32_t a, int32_t b);
double rsw(uint8_t flag, double a, double b);
double qntzr(double q, double x);
double sign(double a, double b);
double step(double t, double tz);
double ramp(double t, double tz);
double pulse(double t, double tz, double p, double w);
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
