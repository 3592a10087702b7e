#include <Utility/Output/VLSolidBodyOutput.h>

#include <Utility/Output/VLGeometryOutput.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>

namespace Orvane::Vistrel::SolidModeling {

// Built during the library's static initialisation, before any client code
// can call in, and destroyed with its model when the library is unloaded.
// Nothing else in this library touches it during static initialisation.
VLSolidBody defaultBody;

namespace {

using Vector = Common::VLVector3T<double>;

Vector operator-(const Vector& a, const Vector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector operator+(const Vector& a, const Vector& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector cross(const Vector& a, const Vector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Normals shorter than this are taken as degenerate: the face gets the zero
// plane and no area.
constexpr double kMinNormalLength = 1e-12;

struct FaceMeasure {
  double area;
  double offset;
  std::int32_t edgeCount;
};

// Computes the face's plane, stores it on the face and returns its area, the
// plane's offset and the number of edges in its ring, all from one walk. N is
// twice the area vector and d places the plane through the mean corner.
inline FaceMeasure measureFace(Face& face) {
  Vector n;
  double d = 0.0;
  std::int32_t edgeCount = 0;
  if (const Edge* e0 = face.ring) {
    const Edge* e1 = e0->next;
    const Edge* e2 = e1->next;
    const Edge* e3 = e2->next;
    const Vector& p0 = e0->vertex->position;
    const Vector& p1 = e1->vertex->position;
    const Vector& p2 = e2->vertex->position;
    if (e3->next == e0) {
      // Four edges; rings of one or two edges land here too, with N = 0.
      const Vector& p3 = e3->vertex->position;
      n = cross(p2 - p0, p3 - p1);
      d = -dot(n, p0 + p1 + p2 + p3) * 0.25;
      edgeCount = e1 == e0 ? 1 : e2 == e0 ? 2 : 4;
    } else if (e3 == e0) {
      n = cross(p1 - p0, p2 - p0);
      d = -dot(n, p0 + p1 + p2) / 3.0;
      edgeCount = 3;
    } else {
      // Five or more edges: at each corner t, with s before and u after it,
      // add the cross terms of t with the chord from s to u.
      Vector sum;
      const Vector* s = &p0;
      const Vector* t = &p1;
      const Edge* edge = e2;
      do {
        const Vector& u = edge->vertex->position;
        n.x += (u.z - s->z) * t->y;
        n.y += (u.x - s->x) * t->z;
        n.z += (u.y - s->y) * t->x;
        sum = sum + u;
        ++edgeCount;
        s = t;
        t = &u;
        edge = edge->next;
      } while (edge != e2);
      d = -dot(n, sum) / edgeCount;
    }
  }

  const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  FacePlane plane;
  double area = 0.0;
  if (length > kMinNormalLength) {
    plane.normal = {n.x / length, n.y / length, n.z / length};
    plane.offset = d / length;
    area = length * 0.5;
  }
  if (face.plane == nullptr) {
    face.plane = std::make_unique<FacePlane>();
  }
  *face.plane = plane;
  return {area, plane.offset, edgeCount};
}

}  // namespace

double Face::area() { return measureFace(*this).area; }

void SolidModel::computeStatistics(VLSolidBodyStatistics& statistics) const {
  // Built aside and assigned at the end, so that a failed plane allocation
  // leaves `statistics` as it was.
  VLSolidBodyStatistics result;
  for (const Body& body : bodies) {
    result.faceCount += static_cast<std::int32_t>(body.faces.size());
    result.vertexCount += static_cast<std::int32_t>(body.vertices.size());
    double sum = 0.0;
    for (Face& face : body.faces) {
      const FaceMeasure measure = measureFace(face);
      result.edgeCount += measure.edgeCount;
      sum -= measure.offset * measure.area;
    }
    ++result.bodyCount;
    result.volume += sum / 3.0;
    for (const Vertex& vertex : body.vertices) {
      result.bounds.updateBounds(vertex.position);
    }
  }
  statistics = result;
}

const VLSolidBody& VLSolidBodyManager::getBody(std::size_t index) const {
  return index < solidBodies.size() ? solidBodies[index] : defaultBody;
}

std::ostream& operator<<(std::ostream& out, const VLSolidBodyStatistics& statistics) {
  return out << "("
             << "(F:" << statistics.faceCount << " V:" << statistics.vertexCount << " E:" << statistics.edgeCount
             << " B:" << statistics.bodyCount << "),"
             << "(" << statistics.volume << ")," << statistics.bounds << ")";
}

std::ostream& operator<<(std::ostream& out, const VLSolidBody& body) {
  VLSolidBodyStatistics statistics;
  body.model.computeStatistics(statistics);
  return out << statistics;
}

std::ostream& operator<<(std::ostream& out, const VLSolidBodyManager& manager) {
  const auto& names = manager.fileNames;
  out << "("
      << "(Files: " << names.size() << " Bodies: " << manager.solidBodies.size() << ")";

  out << "(";
  for (const Common::VLString& name : names) {
    out << "(" << name.c_str() << ",";
    // The value belongs to the first equal name. With fewer values than
    // names that position may have no value: print "ERR" rather than read
    // past the end.
    const auto position = static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    if (position < manager.fileValues.size()) {
      out << manager.fileValues[position];
    } else {
      out << "ERR";
    }
    out << ")";
  }
  out << ")";

  out << "(";
  const std::size_t bodyCount = manager.solidBodies.size();
  for (std::size_t i = 0; i < bodyCount; ++i) {
    out << "(" << i << "," << manager.getBody(i) << ")";
  }
  return out << "))";
}

}  // namespace Orvane::Vistrel::SolidModeling
