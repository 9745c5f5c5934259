/*
 * Gathers stateless helpers behind the model operators, with construction deleted so they are
 * reached only as static calls; each result depends on its arguments alone, so calls need no order
 * or setup.
 */
#pragma once
// Switches, dead zone, limiter, quantiser and sign functions behind the model operators.
#include <cstdint>

class DiscreteFunctions {
public:
    DiscreteFunctions() = delete;

    static int32_t LogicalSwitch(bool cond, int32_t a, int32_t b);
    static double RealSwitch(bool cond, double a, double b);
    static double FunctionSwitch(double x, double vneg, double vzero, double vpos);
    static double DeadSpace(double lo, double hi, double x);
    static double Limiter(double lo, double hi, double x, bool soft);
    static int32_t Modulus(int32_t a, int32_t b);
    static int32_t Sgn(double x);
    static double Sign(double a, double b);
    static double Quantizer(double q, double x);
};
