/*
 * Looks up values in a caller-owned table of one to three arguments by linear interpolation, and
 * extrapolates beyond the end breakpoints. Initialize only records the table pointer and the axis
 * counts. Each Interpolate overload then brackets every axis with Search, through Locate, and
 * blends corner values with Along, with PlaneValue handling x and y inside one z plane. A table
 * with an empty axis, or no table at all, goes to Fail. Every lookup made through the static
 * m_instance re-points it.
 */
#include "runtime/operators/Interpolator.h"

#include <cmath>
#include <limits>

Interpolator Interpolator::m_instance;

// Fields are zeroed so that a lookup before Initialize sees an empty table.
Interpolator::Interpolator() : m_data(nullptr), m_dimensions(0), m_nx(0), m_ny(0), m_nz(0) {}

Interpolator::~Interpolator() = default;

void Interpolator::Initialize(const double* data, uint32_t dimensions, uint32_t nx, uint32_t ny,
                              uint32_t nz)
{
    m_data = data;
    m_dimensions = dimensions;
    m_nx = nx;
    m_ny = ny;
    m_nz = nz;
}

size_t Interpolator::Search(const double* table, size_t lo, size_t hi, size_t start, double a)
{
    size_t s = start < lo ? lo : (start > hi ? hi : start);
    // A NaN argument runs to the last interval, so the result is NaN rather than a value.
    while ((table[s] < a || std::isnan(a)) && s != hi)
        ++s;
    if (table[s] >= a) {
        while (s != lo && table[s - 1] >= a)
            --s;
    }
    return s;
}

Interpolator::Bracket Interpolator::Locate(const double* breakpoints, uint32_t count, double a)
{
    // One breakpoint gives no interval: the table is constant along this axis.
    if (count < 2)
        return Bracket{0, 0, 0.0, true};
    size_t p = Search(breakpoints, 1, count - 1, 0, a);
    // Fraction from the upper breakpoint toward the lower: with breakpoints 1 and 2 and a = 1.5, f
    // = (1.5 - 2) / (1 - 2) = 0.5; outside the range f leaves [0, 1].
    double f = (a - breakpoints[p]) / (breakpoints[p - 1] - breakpoints[p]);
    return Bracket{p, p - 1, f, false};
}

double Interpolator::Along(const Bracket& b, double atUpper, double atLower)
{
    return b.flat ? atUpper : atUpper + b.factor * (atLower - atUpper);
}

// Two-argument result in plane k: rows q and q - 1 along x, then the two along y.
double Interpolator::PlaneValue(const Bracket& bx, const Bracket& by, size_t k) const
{
    const size_t nx = m_nx;
    const size_t ny = m_ny;
    const double* v = m_data;
    // Values are stored with x varying fastest, then y, then the plane k.
    auto at = [&](size_t i, size_t j) { return v[i + nx * (j + ny * k)]; };
    double a = Along(bx, at(bx.upper, by.upper), at(bx.lower, by.upper));
    double b = Along(bx, at(bx.upper, by.lower), at(bx.lower, by.lower));
    return Along(by, a, b);
}

bool Interpolator::Fail(double* out) const
{
    *out = std::numeric_limits<double>::quiet_NaN();
    return false;
}

bool Interpolator::Interpolate(double x, double* out)
{
    if (m_data == nullptr || m_nx == 0)
        return Fail(out);
    const double* v = m_data;
    // The breakpoints follow the nx values, as in every table layout.
    const double* bx = m_data + m_nx;
    if (m_nx == 1) {
        *out = v[0];
        return true;
    }
    size_t p = Search(bx, 1, m_nx - 1, 0, x);
    *out = v[p] + (x - bx[p]) * (v[p - 1] - v[p]) / (bx[p - 1] - bx[p]);
    return true;
}

bool Interpolator::Interpolate(double x, double y, double* out)
{
    if (m_data == nullptr || m_nx == 0 || m_ny == 0)
        return Fail(out);
    const size_t n = size_t(m_nx) * m_ny;
    const double* bx = m_data + n;
    const double* by = bx + m_nx;
    *out = PlaneValue(Locate(bx, m_nx, x), Locate(by, m_ny, y), 0);
    return true;
}

bool Interpolator::Interpolate(double x, double y, double z, double* out)
{
    if (m_data == nullptr || m_nx == 0 || m_ny == 0 || m_nz == 0)
        return Fail(out);
    const size_t n = size_t(m_nx) * m_ny * m_nz;
    const double* bx = m_data + n;
    const double* by = bx + m_nx;
    const double* bz = by + m_ny;
    Bracket fx = Locate(bx, m_nx, x);
    Bracket fy = Locate(by, m_ny, y);
    Bracket fz = Locate(bz, m_nz, z);
    double p1 = PlaneValue(fx, fy, fz.upper);
    double p0 = PlaneValue(fx, fy, fz.lower);
    *out = Along(fz, p1, p0);
    return true;
}

bool Interpolator::FindElement(int32_t lo, int32_t hi, int32_t& index, double x)
{
    if (m_data == nullptr)
        return false;
    // Length of the whole array: all values plus every axis's breakpoints.
    size_t length;
    switch (m_dimensions) {
    case 1:
        length = size_t(m_nx) + m_nx;
        break;
    case 2:
        length = size_t(m_nx) * m_ny + m_nx + m_ny;
        break;
    case 3:
        length = size_t(m_nx) * m_ny * m_nz + m_nx + m_ny + m_nz;
        break;
    default:
        return false;
    }
    // The search reads positions lo - 1 to hi; all of them must be in the table.
    if (lo < 1 || hi < lo || size_t(hi) >= length)
        return false;
    size_t start = index < lo ? size_t(lo) : size_t(index);
    index = int32_t(Search(m_data, size_t(lo), size_t(hi), start, x));
    return true;
}
