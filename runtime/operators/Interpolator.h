#pragma once
// Linear interpolation and extrapolation in tables of one, two or three arguments.
//
// A table is one array of doubles: the values (first argument varying fastest), then
// the breakpoints of the first, second and third argument, each axis increasing.
#include <cstddef>
#include <cstdint>

class Interpolator {
public:
    Interpolator();
    virtual ~Interpolator();

    // Takes the table's shape; the table itself stays the caller's.
    void Initialize(const double* data, uint32_t dimensions, uint32_t nx, uint32_t ny, uint32_t nz);

    // Each lookup writes its result to out. They return false only for a table without
    // values (an axis with no breakpoint, or no table), and then write NaN.
    bool Interpolate(double x, double* out);
    bool Interpolate(double x, double y, double* out);
    bool Interpolate(double x, double y, double z, double* out);

    // Bracket search between the whole-table positions lo and hi, starting from index.
    // Returns false, leaving index alone, when [lo - 1, hi] is not inside the table.
    bool FindElement(int32_t lo, int32_t hi, int32_t& index, double x);

    // The one instance that table lookups from generated code go through.
    static Interpolator m_instance;

private:
    // The bracket of one axis: anchor p (upper breakpoint) and p - 1; an axis with a
    // single breakpoint is flat and uses breakpoint 0 for both.
    struct Bracket {
        size_t upper;
        size_t lower;
        double factor;
        bool flat;
    };

    static size_t Search(const double* table, size_t lo, size_t hi, size_t start, double a);
    static Bracket Locate(const double* breakpoints, uint32_t count, double a);
    static double Along(const Bracket& b, double atUpper, double atLower);
    double PlaneValue(const Bracket& bx, const Bracket& by, size_t k) const;
    bool Fail(double* out) const;

    const double* m_data;
    uint32_t m_dimensions;
    uint32_t m_nx;
    uint32_t m_ny;
    uint32_t m_nz;
};
