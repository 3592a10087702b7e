#include <Utility/Output/VLGeometryOutput.h>

#include <ostream>

// Every piece goes through a formatted insertion, literals included, so that a
// width set by the caller applies to the first piece only and is then reset,
// as it would be for any chain of insertions.
namespace Orvane::Vistrel::Common {

std::ostream& operator<<(std::ostream& out, const VLVector3T<double>& vector) {
  return out << "(" << vector.x << "," << vector.y << "," << vector.z << ")";
}

std::ostream& operator<<(std::ostream& out, const VLPlane& plane) {
  return out << "(" << plane.getNormal() << "," << plane.getDistance() << ")";
}

std::ostream& operator<<(std::ostream& out, const VLLine3d& line) {
  return out << "(" << line.getPointOnLine() << "," << line.getDirection() << ")";
}

std::ostream& operator<<(std::ostream& out, const VLLineSegment3d& segment) {
  return out << "(" << segment.getP1() << "," << segment.getP2() << ")";
}

std::ostream& operator<<(std::ostream& out, const VLBox& box) {
  return out << "(" << box.getMin() << "," << box.getMax() << ")";
}

std::ostream& operator<<(std::ostream& out, const VLRay& ray) {
  return out << "(" << (ray.isValid() ? "Valid" : "Not Valid") << ray.origin << "," << ray.direction << ")";
}

std::ostream& operator<<(std::ostream& out, const VLTriangle& triangle) {
  return out << "(" << triangle.getPoint(0) << "," << triangle.getPoint(1) << "," << triangle.getPoint(2) << ")";
}

std::ostream& operator<<(std::ostream& out, const VLSphere& sphere) {
  return out << "(" << sphere.center << "," << sphere.radius << ")";
}

std::ostream& operator<<(std::ostream& out, const VLRotationMatrix& rotation) {
  double entries[9];
  rotation.toColumnMajor(entries);
  out << "(" << entries[0];
  for (int i = 1; i < 9; ++i) {
    out << "," << entries[i];
  }
  return out << ")";
}

}  // namespace Orvane::Vistrel::Common
