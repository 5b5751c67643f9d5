// Fixed-size vectors of doubles: planar points (N = 2) and directions in space
// (N = 3), with checked indexing and division, normalisation, rotation about an
// axis, the orthonormal frame of a view, and saturating rounding to int.
#pragma once

#include "toolkit/report.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace pelvor {

namespace detail {

// The word that names a component or scalar type in a vector's type name.
template <typename X>
constexpr const char* typeWord()
{
    static_assert(std::is_same_v<X, double> || std::is_same_v<X, float>,
                  "Vector is made of float or double components");
    if constexpr (std::is_same_v<X, double>)
        return "double";
    else
        return "float";
}

}  // namespace detail

// N components of type T stored contiguously in index order (0 is x, 1 is y,
// 2 is z); U is the scalar type of products and lengths. A plain value: no heap,
// no virtual call. Every operation is a pure function, safe from any thread.
template <std::size_t N, typename T, typename U>
class Vector {
    static_assert(N >= 1, "a vector has at least one component");

public:
    // The zero vector.
    constexpr Vector() = default;

    // One value per component: Vector<2,double,double>(x, y), Vector<3,double,double>(x, y, z).
    template <typename... Values>
        requires(sizeof...(Values) == N && (std::is_convertible_v<Values, T> && ...))
    constexpr Vector(Values... values) : c_{static_cast<T>(values)...}
    {
    }

    // "Vector<N,T,U>", built anew at each call; only the error paths use it.
    static std::string typeName()
    {
        return format("Vector<%d,%s,%s>", static_cast<int>(N), detail::typeWord<T>(),
                      detail::typeWord<U>());
    }

    // Checked access: an index of N or more throws std::out_of_range.
    T& operator[](std::uint64_t index)
    {
        checkIndex(index);
        return c_[index];
    }
    const T& operator[](std::uint64_t index) const
    {
        checkIndex(index);
        return c_[index];
    }

    // Unchecked access by name, for inner loops.
    constexpr T& x() { return c_[0]; }
    constexpr const T& x() const { return c_[0]; }
    // clang-format off
    constexpr T& y() requires(N >= 2) { return c_[1]; }
    constexpr const T& y() const requires(N >= 2) { return c_[1]; }
    constexpr T& z() requires(N >= 3) { return c_[2]; }
    constexpr const T& z() const requires(N >= 3) { return c_[2]; }
    // clang-format on
    constexpr const T* data() const { return c_.data(); }
    static constexpr std::size_t size() { return N; }

    constexpr Vector operator+(const Vector& other) const
    {
        Vector r;
        for (std::size_t i = 0; i < N; ++i)
            r.c_[i] = c_[i] + other.c_[i];
        return r;
    }
    constexpr Vector operator-(const Vector& other) const
    {
        Vector r;
        for (std::size_t i = 0; i < N; ++i)
            r.c_[i] = c_[i] - other.c_[i];
        return r;
    }
    constexpr Vector operator-() const
    {
        Vector r;
        for (std::size_t i = 0; i < N; ++i)
            r.c_[i] = -c_[i];
        return r;
    }
    constexpr Vector& operator+=(const Vector& other)
    {
        for (std::size_t i = 0; i < N; ++i)
            c_[i] += other.c_[i];
        return *this;
    }
    constexpr Vector& operator-=(const Vector& other)
    {
        for (std::size_t i = 0; i < N; ++i)
            c_[i] -= other.c_[i];
        return *this;
    }
    constexpr Vector operator*(U s) const
    {
        Vector r;
        for (std::size_t i = 0; i < N; ++i)
            r.c_[i] = c_[i] * s;
        return r;
    }
    constexpr Vector& operator*=(U s)
    {
        for (std::size_t i = 0; i < N; ++i)
            c_[i] *= s;
        return *this;
    }

    // Division by a scalar: multiplies by the reciprocal, computed once. A divisor
    // of 1 returns the vector unchanged; a zero divisor (either sign) throws
    // std::invalid_argument. A NaN divisor gives NaN components without a throw.
    Vector operator/(U s) const
    {
        if (s == U(0))
            throw std::invalid_argument(format("Division by zero in %s::operator / (%f)",
                                               typeName().c_str(), static_cast<double>(s)));
        if (s == U(1))
            return *this;
        const U reciprocal = U(1) / s;
        return *this * reciprocal;
    }

    constexpr bool operator==(const Vector& other) const = default;

    // The vector divided by its length; the zero vector stays zero, NaN stays NaN.
    Vector normalized() const
    {
        Vector r = *this;
        r.normalize();
        return r;
    }
    Vector& normalize()
    {
        U q = U(0);
        for (std::size_t i = 0; i < N; ++i)
            q += c_[i] * c_[i];
        if (q != U(0)) {  // a NaN sum counts as not zero
            const U length = std::sqrt(q);
            for (std::size_t i = 0; i < N; ++i)
                c_[i] /= length;
        }
        return *this;
    }

    // The vector turned right-handed about `axis` (any length) by `angleRad`.
    // A zero axis gives the vector scaled by cos(angleRad).
    Vector rotatedAbout(const Vector& axis, U angleRad) const
        requires(N == 3)
    {
        const Vector k = axis.normalized();
        const U h = dot(k, *this);
        const Vector parallel = k * h;
        const Vector perpendicular = *this - parallel;
        return perpendicular * std::cos(angleRad) + cross(k, perpendicular) * std::sin(angleRad) +
               parallel;
    }

    friend constexpr Vector operator*(U s, const Vector& v) { return v * s; }

    friend constexpr U dot(const Vector& a, const Vector& b)
    {
        U sum = U(0);
        for (std::size_t i = 0; i < N; ++i)
            sum += a.c_[i] * b.c_[i];
        return sum;
    }

    // Sum of the squared components, in index order.
    friend constexpr U squaredLength(const Vector& v) { return dot(v, v); }
    friend U length(const Vector& v) { return std::sqrt(dot(v, v)); }

private:
    void checkIndex(std::uint64_t index) const
    {
        if (index >= N)
            throw std::out_of_range(format("Invalid index in %s::operator [] (%d)",
                                           typeName().c_str(), static_cast<int>(index)));
    }

    std::array<T, N> c_{};
};

// Cross product in space.
template <typename T, typename U>
constexpr Vector<3, T, U> cross(const Vector<3, T, U>& a, const Vector<3, T, U>& b)
{
    return Vector<3, T, U>(a.y() * b.z() - a.z() * b.y(), a.z() * b.x() - a.x() * b.z(),
                           a.x() * b.y() - a.y() * b.x());
}

// Scalar cross product of planar vectors: x1·y2 - y1·x2.
template <typename T, typename U>
constexpr U cross(const Vector<2, T, U>& a, const Vector<2, T, U>& b)
{
    return a.x() * b.y() - a.y() * b.x();
}

using Vector2 = Vector<2, double, double>;
using Vector3 = Vector<3, double, double>;

// The rows of a view: forward, left and up.
using Frame = std::array<Vector3, 3>;

// The frame of a view along `direction`. A zero, infinite or NaN direction gives
// the all-zero frame. A direction at or below the horizon (z of the unit
// direction below 1e-8) takes left = (-y, x, 0) of the unit direction, not
// normalised, and up = (0, 0, 1), ignoring `up`; then the rows are not
// orthonormal. Otherwise left = up × forward normalised and up = forward × left.
inline Frame makeFrame(const Vector3& direction, const Vector3& up)
{
    Frame frame{};
    const double d = length(direction);
    if (std::isnan(d) || std::isinf(d) || d == 0.0)
        return frame;
    frame[0] = direction.normalized();
    const Vector3& forward = frame[0];
    if (forward.z() < 1e-8) {
        frame[1] = Vector3(-forward.y(), forward.x(), 0.0);
        frame[2] = Vector3(0.0, 0.0, 1.0);
    } else {
        frame[1] = cross(up, forward).normalized();
        frame[2] = cross(forward, frame[1]);
    }
    return frame;
}

// x rounded half away from zero, saturating at the int32 range; NaN gives -1.
constexpr std::int32_t roundToInt(double x)
{
    constexpr std::int32_t highest = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
    if (x != x)
        return -1;
    if (x >= 2147483647.0)  // +infinity included
        return highest;
    if (x <= -2147483648.0)  // -infinity included
        return lowest;
    const double y = x >= 0.0 ? x + 0.5 : x - 0.5;
    if (y >= 2147483647.0)
        return highest;
    if (y <= -2147483648.0)
        return lowest;
    return static_cast<std::int32_t>(y);
}

}  // namespace pelvor
