#pragma once
// exp(A t) of a small dense matrix, for the exact solutions of linear models: scaling,
// a Taylor series and squaring.
#include <algorithm>
#include <cmath>
#include <vector>

namespace exact {

using Matrix = std::vector<std::vector<double>>;

inline Matrix Multiply(const Matrix& a, const Matrix& b) {
  const size_t n = a.size();
  Matrix c(n, std::vector<double>(n, 0.0));
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < n; ++k)
      for (size_t j = 0; j < n; ++j) c[i][j] += a[i][k] * b[k][j];
  return c;
}

// exp(a·time) by scaling, a Taylor series and squaring.
inline Matrix Exponential(Matrix a, double time) {
  const size_t n = a.size();
  double norm = 0.0;
  for (const auto& row : a) {
    double sum = 0.0;
    for (double x : row) sum += std::fabs(x * time);
    norm = std::max(norm, sum);
  }
  int squarings = 0;
  while (norm > 0.25) {
    norm /= 2.0;
    ++squarings;
  }
  const double scale = time / std::ldexp(1.0, squarings);
  for (auto& row : a)
    for (double& x : row) x *= scale;
  Matrix result(n, std::vector<double>(n, 0.0)), term(n, std::vector<double>(n, 0.0));
  for (size_t i = 0; i < n; ++i) result[i][i] = term[i][i] = 1.0;
  for (int k = 1; k <= 20; ++k) {
    term = Multiply(term, a);
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) {
        term[i][j] /= k;
        result[i][j] += term[i][j];
      }
  }
  for (int s = 0; s < squarings; ++s) result = Multiply(result, result);
  return result;
}

}  // namespace exact
