// Geometry value types of the SDK: box, plane, line, segment, ray, triangle,
// sphere and rotation matrix. All are plain values; const operations may run
// concurrently from any number of threads.
#ifndef ORVVL_COMMON_VLGEOMETRY_H
#define ORVVL_COMMON_VLGEOMETRY_H

#include <Common/CommonExport.h>
#include <Common/VLVector3T.h>

namespace Orvane::Vistrel::Common {

using VLVector3d = VLVector3T<double>;

// Axis-aligned bounding box. A default box holds no point: its minimum is
// +infinity and its maximum -infinity in every component, so the first
// updateBounds() makes min == max == that point.
class ORVVL_COMMON_EXPORT VLBox {
 public:
  VLBox();
  VLBox(const VLVector3d& min, const VLVector3d& max) : m_min(min), m_max(max) {}

  // Grows the box to include the point. Inline: statistics of large models
  // call it once per vertex.
  VLBox& updateBounds(const VLVector3d& point) {
    m_min = {point.x < m_min.x ? point.x : m_min.x, point.y < m_min.y ? point.y : m_min.y,
             point.z < m_min.z ? point.z : m_min.z};
    m_max = {point.x > m_max.x ? point.x : m_max.x, point.y > m_max.y ? point.y : m_max.y,
             point.z > m_max.z ? point.z : m_max.z};
    return *this;
  }
  // True while no point has been added (min above max in some component).
  bool isEmpty() const;

  const VLVector3d& getMin() const { return m_min; }
  const VLVector3d& getMax() const { return m_max; }

 private:
  VLVector3d m_min;
  VLVector3d m_max;
};

// Plane of points p with normal . p == distance.
class ORVVL_COMMON_EXPORT VLPlane {
 public:
  VLPlane(const VLVector3d& normal, double distance) : m_normal(normal), m_distance(distance) {}
  VLVector3d getNormal() const { return m_normal; }
  double getDistance() const { return m_distance; }

 private:
  VLVector3d m_normal;
  double m_distance;
};

class ORVVL_COMMON_EXPORT VLLine3d {
 public:
  VLLine3d(const VLVector3d& pointOnLine, const VLVector3d& direction)
      : m_pointOnLine(pointOnLine), m_direction(direction) {}
  VLVector3d getPointOnLine() const { return m_pointOnLine; }
  VLVector3d getDirection() const { return m_direction; }

 private:
  VLVector3d m_pointOnLine;
  VLVector3d m_direction;
};

class ORVVL_COMMON_EXPORT VLLineSegment3d {
 public:
  VLLineSegment3d(const VLVector3d& p1, const VLVector3d& p2) : m_p1(p1), m_p2(p2) {}
  const VLVector3d& getP1() const { return m_p1; }
  const VLVector3d& getP2() const { return m_p2; }

 private:
  VLVector3d m_p1;
  VLVector3d m_p2;
};

// Half-line from origin along direction.
class ORVVL_COMMON_EXPORT VLRay {
 public:
  VLVector3d origin;
  VLVector3d direction;

  VLRay(const VLVector3d& originPoint, const VLVector3d& directionVector)
      : origin(originPoint), direction(directionVector) {}
  // True when the direction is finite and not the zero vector.
  bool isValid() const;
};

class ORVVL_COMMON_EXPORT VLTriangle {
 public:
  VLTriangle(const VLVector3d& p0, const VLVector3d& p1, const VLVector3d& p2) : m_points{p0, p1, p2} {}
  // Corner 0, 1 or 2; any other index is undefined behaviour.
  const VLVector3d& getPoint(int index) const { return m_points[index]; }

 private:
  VLVector3d m_points[3];
};

class ORVVL_COMMON_EXPORT VLSphere {
 public:
  VLVector3d center;
  double radius;

  VLSphere(const VLVector3d& centerPoint, double sphereRadius) : center(centerPoint), radius(sphereRadius) {}
};

// 3x3 rotation matrix; the default is the identity.
class ORVVL_COMMON_EXPORT VLRotationMatrix {
 public:
  VLRotationMatrix();
  // The nine entries row by row.
  VLRotationMatrix(double m00, double m01, double m02, double m10, double m11, double m12, double m20, double m21,
                   double m22);

  // Writes exactly nine doubles to out, column after column.
  void toColumnMajor(double* out) const;

 private:
  double m_rows[3][3];
};

}  // namespace Orvane::Vistrel::Common

#endif  // ORVVL_COMMON_VLGEOMETRY_H
