#pragma once
// The library's one pseudo-random generator (minimal standard multiplicative
// congruential generator, Schrage's evaluation). Every system instance and every kind
// of draw share its state, so a library runs one simulation at a time.
#include <cstdint>

class RandomNumber {
public:
    RandomNumber() = delete;

    static void Seed(int32_t seed);
    static double Uniform(double lo, double hi);
    static double Gaussian(double mean, double sd);
    static double MinStd();
    static double Exponential();
    static double OrnsteinUhlenbeck(double tau, double& x, double mean, double sigma, double dt);

    // Generator state: 123456 at load; only Seed and the draws change it.
    static int32_t m_seed;

private:
    static int32_t Next();
};
