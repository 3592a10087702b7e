/*
 * Holds the out-of-line parts of the geometry values: the inverted infinite box and the test that
 * recognises it, the ray direction check, and a rotation matrix kept by rows but written out by
 * columns.
 */
#include <Common/VLGeometry.h>

#include <cmath>
#include <limits>

namespace Orvane::Vistrel::Common {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

VLBox::VLBox() : m_min(kInf, kInf, kInf), m_max(-kInf, -kInf, -kInf) {}

// Strict comparison, so a box around a single point, where min equals max, is not empty.
bool VLBox::isEmpty() const { return m_min.x > m_max.x || m_min.y > m_max.y || m_min.z > m_max.z; }

bool VLRay::isValid() const {
  const bool finite = std::isfinite(direction.x) && std::isfinite(direction.y) && std::isfinite(direction.z);
  const bool zero = direction.x == 0.0 && direction.y == 0.0 && direction.z == 0.0;
  return finite && !zero;
}

VLRotationMatrix::VLRotationMatrix() : m_rows{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}} {}

VLRotationMatrix::VLRotationMatrix(double m00, double m01, double m02, double m10, double m11, double m12, double m20,
                                   double m21, double m22)
    : m_rows{{m00, m01, m02}, {m10, m11, m12}, {m20, m21, m22}} {}

// Writes m00, m10, m20, then m01 and so on; out needs room for all nine.
void VLRotationMatrix::toColumnMajor(double* out) const {
  for (int column = 0; column < 3; ++column) {
    for (const auto& row : m_rows) {
      *out++ = row[column];
    }
  }
}

}  // namespace Orvane::Vistrel::Common
