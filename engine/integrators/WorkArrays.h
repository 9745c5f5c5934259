#pragma once
// Work arrays of the integrators: zeroed on allocation, and a failed allocation
// answers null instead of throwing, so Initialize can report it.
#include <cstdint>
#include <new>

namespace WorkArrays {

template <typename T>
T* NewZeroed(uint32_t count)
{
    T* array = new (std::nothrow) T[count];
    if (array)
        for (uint32_t i = 0; i < count; ++i)
            array[i] = T();
    return array;
}

template <typename T>
void Release(T*& array)
{
    delete[] array;
    array = nullptr;
}

inline double** NewRows(uint32_t rows, uint32_t columns)
{
    double** m = new (std::nothrow) double*[rows];
    if (!m)
        return nullptr;
    for (uint32_t i = 0; i < rows; ++i)
        m[i] = nullptr;
    for (uint32_t i = 0; i < rows; ++i) {
        m[i] = NewZeroed<double>(columns);
        if (!m[i]) {
            for (uint32_t k = 0; k < i; ++k)
                delete[] m[k];
            delete[] m;
            return nullptr;
        }
    }
    return m;
}

inline void ReleaseRows(double**& m, uint32_t rows)
{
    if (!m)
        return;
    for (uint32_t i = 0; i < rows; ++i)
        delete[] m[i];
    delete[] m;
    m = nullptr;
}

}  // namespace WorkArrays
