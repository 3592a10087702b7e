// Statistics of arbitrary polyhedral models: up to three bodies of up to 16
// vertices and 16 faces, each face a ring of 0-8 corners that may repeat, lie
// on a line or coincide, at coordinates from subnormal to near overflow.
// The counts equal an independent count of what was built, the bounds are
// exactly the extremes of the vertices, every face gets a plane record with
// a unit or zero normal, a second computation gives the same record, and the
// model with every ring reversed has the same counts and bounds and the
// negated volume, within the rounding the corners' magnitudes allow.
#include "FuzzInput.h"

#include <Utility/Output/VLSolidBodyOutput.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

namespace {

using Orvane::Vistrel::Common::VLVector3d;
using Orvane::Vistrel::SolidModeling::Body;
using Orvane::Vistrel::SolidModeling::Face;
using Orvane::Vistrel::SolidModeling::Vertex;
using Orvane::Vistrel::SolidModeling::VLSolidBody;
using Orvane::Vistrel::SolidModeling::VLSolidBodyStatistics;

// Reads the input front to back; past its end every byte is 0.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

  std::uint8_t byte() { return m_position < m_size ? m_data[m_position++] : 0; }

  // A coordinate; the tag byte picks the kind, so that small integers (and
  // with them repeated and collinear points) stay cheap to reach.
  double coordinate() {
    const std::uint8_t tag = byte();
    double value = 0.0;
    switch (tag % 8) {
      case 4: {  // mantissa and binary exponent, subnormal to near overflow
        const auto mantissa = static_cast<std::int8_t>(byte());
        value = std::ldexp(mantissa, byte() * 8 - 1080);
        break;
      }
      case 5: {  // a fraction in 1/64 steps
        const std::uint8_t low = byte();
        const auto raw = static_cast<std::int16_t>(low | (byte() << 8));
        value = raw / 64.0;
        break;
      }
      case 6: {  // any finite double
        std::uint8_t bits[sizeof(double)];
        for (std::uint8_t& b : bits) {
          b = byte();
        }
        std::memcpy(&value, bits, sizeof value);
        if (!std::isfinite(value)) {
          value = 0.0;
        }
        break;
      }
      case 7:  // the previous coordinate again
        value = m_last;
        break;
      default:  // a small integer
        value = static_cast<std::int8_t>(byte());
        break;
    }
    m_last = value;
    return value;
  }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_position = 0;
  double m_last = 0.0;
};

// What was built, counted independently of the library.
struct Blueprint {
  std::vector<std::vector<VLVector3d>> vertices;     // per body
  std::vector<std::vector<std::vector<int>>> faces;  // per body: corner indices per face
};

Blueprint readBlueprint(Reader& in) {
  Blueprint blueprint;
  const int bodies = 1 + in.byte() % 3;
  for (int b = 0; b < bodies; ++b) {
    std::vector<VLVector3d>& vertices = blueprint.vertices.emplace_back();
    std::vector<std::vector<int>>& faces = blueprint.faces.emplace_back();
    const int vertexCount = in.byte() % 17;
    for (int v = 0; v < vertexCount; ++v) {
      const double x = in.coordinate();
      const double y = in.coordinate();
      const double z = in.coordinate();
      vertices.emplace_back(x, y, z);
    }
    const int faceCount = in.byte() % 17;
    for (int f = 0; f < faceCount; ++f) {
      std::vector<int>& corners = faces.emplace_back();
      const int cornerCount = vertexCount == 0 ? 0 : in.byte() % 9;
      for (int c = 0; c < cornerCount; ++c) {
        corners.push_back(in.byte() % vertexCount);
      }
    }
  }
  return blueprint;
}

// Builds the blueprint into `solid`, each ring in the given or reversed order.
void build(const Blueprint& blueprint, bool reversed, VLSolidBody& solid) {
  for (std::size_t b = 0; b < blueprint.vertices.size(); ++b) {
    Body& body = solid.model.addBody();
    std::vector<Vertex*> vertices;
    for (const VLVector3d& p : blueprint.vertices[b]) {
      vertices.push_back(body.addVertex(p.x, p.y, p.z));
    }
    for (const std::vector<int>& corners : blueprint.faces[b]) {
      std::vector<Vertex*> ring;
      ring.reserve(corners.size());
      for (const int index : corners) {
        ring.push_back(vertices[static_cast<std::size_t>(index)]);
      }
      if (reversed) {
        std::reverse(ring.begin(), ring.end());
      }
      body.addFace(ring);
    }
  }
}

double maxAbs(const VLVector3d& p) { return std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}); }

// Bound on |volume + reversed volume|. A face's share of the volume is
// N . mean / 6, with N of order k^2 M^2 and the mean of order M for k corners
// of magnitude at most M; its rounding is a few units in the last place of
// that. A face whose |N| lies near the 1e-12 cut-off may count in one order
// and not in the other, which moves the volume by at most 1e-12 M.
double volumeTolerance(const Blueprint& blueprint) {
  constexpr double eps = std::numeric_limits<double>::epsilon();
  double tolerance = 0.0;
  for (std::size_t b = 0; b < blueprint.vertices.size(); ++b) {
    for (const std::vector<int>& corners : blueprint.faces[b]) {
      double m = 0.0;
      for (const int index : corners) {
        m = std::max(m, maxAbs(blueprint.vertices[b][static_cast<std::size_t>(index)]));
      }
      const auto k = static_cast<double>(corners.size());
      tolerance += 64.0 * eps * (k * k + 1.0) * m * m * m + 1e-12 * m;
    }
  }
  return tolerance;
}

// The same value, NaNs alike: a repeated computation must give the identical record.
bool sameBits(double a, double b) {
  return a == b ? std::signbit(a) == std::signbit(b) : std::isnan(a) && std::isnan(b);
}

bool sameRecord(const VLSolidBodyStatistics& a, const VLSolidBodyStatistics& b) {
  return a.faceCount == b.faceCount && a.vertexCount == b.vertexCount && a.edgeCount == b.edgeCount &&
         a.bodyCount == b.bodyCount && sameBits(a.volume, b.volume) && a.bounds.getMin() == b.bounds.getMin() &&
         a.bounds.getMax() == b.bounds.getMax();
}

void checkCounts(const Blueprint& blueprint, const VLSolidBodyStatistics& statistics) {
  std::int32_t faces = 0;
  std::int32_t vertices = 0;
  std::int32_t edges = 0;
  for (std::size_t b = 0; b < blueprint.vertices.size(); ++b) {
    vertices += static_cast<std::int32_t>(blueprint.vertices[b].size());
    faces += static_cast<std::int32_t>(blueprint.faces[b].size());
    for (const std::vector<int>& corners : blueprint.faces[b]) {
      edges += static_cast<std::int32_t>(corners.size());
    }
  }
  if (statistics.faceCount != faces) {
    fuzzing::fail("faceCount differs from the faces built");
  }
  if (statistics.vertexCount != vertices) {
    fuzzing::fail("vertexCount differs from the vertices built");
  }
  if (statistics.edgeCount != edges) {
    fuzzing::fail("edgeCount differs from the corners of the rings built");
  }
  if (statistics.bodyCount != static_cast<std::int32_t>(blueprint.vertices.size())) {
    fuzzing::fail("bodyCount differs from the bodies built");
  }
}

void checkBounds(const Blueprint& blueprint, const VLSolidBodyStatistics& statistics) {
  const VLVector3d& low = statistics.bounds.getMin();
  const VLVector3d& high = statistics.bounds.getMax();
  bool any = false;
  VLVector3d lowest;
  VLVector3d highest;
  for (const std::vector<VLVector3d>& vertices : blueprint.vertices) {
    for (const VLVector3d& p : vertices) {
      if (p.x < low.x || p.y < low.y || p.z < low.z || p.x > high.x || p.y > high.y || p.z > high.z) {
        fuzzing::fail("a vertex lies outside the bounds");
      }
      if (!any) {
        lowest = highest = p;
        any = true;
      }
      lowest = {std::min(lowest.x, p.x), std::min(lowest.y, p.y), std::min(lowest.z, p.z)};
      highest = {std::max(highest.x, p.x), std::max(highest.y, p.y), std::max(highest.z, p.z)};
    }
  }
  if (!any) {
    if (!statistics.bounds.isEmpty()) {
      fuzzing::fail("the bounds of a model without vertices hold a point");
    }
  } else if (!(low == lowest) || !(high == highest)) {
    fuzzing::fail("the bounds are not the extremes of the vertices");
  }
}

// Every face has its plane now: a unit normal, or the zero plane.
void checkPlanes(const VLSolidBody& solid) {
  for (const Body& body : solid.model.bodies) {
    for (const Face& face : body.faces) {
      if (face.plane == nullptr) {
        fuzzing::fail("a face has no plane record after the statistics");
      }
      const VLVector3d& n = face.plane->normal;
      const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
      if (!std::isfinite(length) || !std::isfinite(face.plane->offset)) {
        continue;  // |N| overflowed (corners beyond about 1e77): no plane to expect
      }
      if (length == 0.0) {
        if (face.plane->offset != 0.0) {
          fuzzing::fail("a zero normal with a nonzero offset");
        }
      } else if (std::fabs(length - 1.0) > 1e-9) {
        fuzzing::fail("a face's normal is neither unit nor zero");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const Blueprint blueprint = readBlueprint(in);

  VLSolidBody forward;
  VLSolidBody backward;
  build(blueprint, false, forward);
  build(blueprint, true, backward);

  VLSolidBodyStatistics there;
  forward.model.computeStatistics(there);
  checkCounts(blueprint, there);
  checkBounds(blueprint, there);
  checkPlanes(forward);

  VLSolidBodyStatistics again;
  forward.model.computeStatistics(again);
  if (!sameRecord(there, again)) {
    fuzzing::fail("a second computation gives a different record");
  }

  VLSolidBodyStatistics back;
  backward.model.computeStatistics(back);
  checkCounts(blueprint, back);
  checkBounds(blueprint, back);
  checkPlanes(backward);
  if (std::isfinite(there.volume) && std::isfinite(back.volume)) {
    const double tolerance = volumeTolerance(blueprint);
    if (!(std::fabs(there.volume + back.volume) <= tolerance)) {
      std::fprintf(stderr, "volume %.17g, reversed %.17g, tolerance %.3g\n", there.volume, back.volume, tolerance);
      fuzzing::fail("reversing every ring does not negate the volume");
    }
  }

  // The text is written from the same record.
  std::ostringstream text;
  text << forward;
  if (text.str().rfind("((F:", 0) != 0) {
    fuzzing::fail("the body's text does not start with its counts");
  }
  return 0;
}
