// VLVector3T: a three-component vector value.
#ifndef ORVVL_COMMON_VLVECTOR3T_H
#define ORVVL_COMMON_VLVECTOR3T_H

namespace Orvane::Vistrel::Common {

// A plain value of three components, read and written directly.
template <typename T>
struct VLVector3T {
  T x{};
  T y{};
  T z{};

  constexpr VLVector3T() = default;
  constexpr VLVector3T(T xValue, T yValue, T zValue) : x(xValue), y(yValue), z(zValue) {}

  friend constexpr bool operator==(const VLVector3T& a, const VLVector3T& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
  }
  friend constexpr bool operator!=(const VLVector3T& a, const VLVector3T& b) { return !(a == b); }
};

}  // namespace Orvane::Vistrel::Common

#endif  // ORVVL_COMMON_VLVECTOR3T_H
