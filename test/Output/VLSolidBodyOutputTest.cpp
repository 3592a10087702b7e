/*
 * Checks the area and plane of single faces, the statistics of whole models, and the text written
 * for solids and their manager. Small helpers build bodies of known shape. Computing the
 * statistics counts faces, vertices and ring edges, sums signed volumes, spans one box over the
 * bodies and leaves a plane record in each face. The text tests write both a solid and its
 * statistics and expect the same string. Global operator new is replaced by a counting one, so
 * that a test can show how many allocations a computation makes.
 */
#include <Utility/Output/VLSolidBodyOutput.h>

#include <Utility/Output/VLGeometryOutput.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

using namespace Orvane::Vistrel::SolidModeling;
using Orvane::Vistrel::Common::VLBox;
using Orvane::Vistrel::Common::VLString;
using Vector = Orvane::Vistrel::Common::VLVector3T<double>;

// Every allocation of this process, the library's included, goes through
// these, so a test can count them. Kept out of line: GCC otherwise sees the
// free() of a pointer that came from operator new and warns.
namespace {
// Constant-initialized, so it is ready even for allocations made by the constructors of other
// static objects.
std::atomic<long> g_allocations{0};
}  // namespace

#if defined(__GNUC__)
#define ORVVL_TEST_NOINLINE __attribute__((noinline))
#else
#define ORVVL_TEST_NOINLINE
#endif

// malloc may return null for a size of zero, whereas operator new has to return a non-null
// pointer, so one byte is requested in that case. The default array form of new calls this
// function, so arrays are counted too.
ORVVL_TEST_NOINLINE void* operator new(std::size_t size) {
  // Relaxed order is enough, because no other data is passed between threads through the counter.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}
// The memory comes from malloc, so the plain and the sized form both have to return it with free.
ORVVL_TEST_NOINLINE void operator delete(void* memory) noexcept { std::free(memory); }
ORVVL_TEST_NOINLINE void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

constexpr double kPi = 3.14159265358979323846;

template <typename T>
std::string text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Adds one vertex per point, even where points are equal, and returns the pointers in the same
// order, ready to be used as a ring.
std::vector<Vertex*> cornersOf(Body& body, const std::vector<Vector>& points) {
  std::vector<Vertex*> corners;
  corners.reserve(points.size());
  for (const Vector& p : points) {
    corners.push_back(body.addVertex(p.x, p.y, p.z));
  }
  return corners;
}

// Adds one face with the given corners (fresh vertices) to the body.
Face* addPolygon(Body& body, const std::vector<Vector>& points) { return body.addFace(cornersOf(body, points)); }

// `corners` is a copy, so reversing it does not affect the caller. The reversed ring turns the
// normal round, and with it the sign of the face's share in the volume.
Face* addFaceReversed(Body& body, std::vector<Vertex*> corners, bool reversed) {
  if (reversed) {
    std::reverse(corners.begin(), corners.end());
  }
  return body.addFace(corners);
}

// Cube [0,1]^3 shifted by `shift`, rings counter-clockwise seen from outside
// unless reversed. Vertex i sits at the corner (i & 1, i >> 1 & 1, i >> 2 & 1).
void addCube(Body& body, bool reversed = false, Vector shift = {}) {
  std::vector<Vertex*> v;
  v.reserve(8);
  for (int i = 0; i < 8; ++i) {
    // The three bits of i are the coordinates: 5 is 101 in binary and gives the corner (1, 0, 1).
    // Shifts bind tighter than &, so `i >> 1 & 1` means (i >> 1) & 1.
    v.push_back(body.addVertex(shift.x + (i & 1), shift.y + (i >> 1 & 1), shift.z + (i >> 2 & 1)));
  }
  // The faces share the eight vertices by index. {0, 2, 3, 1} runs through (0,0,0), (0,1,0),
  // (1,1,0), (1,0,0), which gives a normal along -z, outward for the bottom face.
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces) {
    addFaceReversed(body, {v[f[0]], v[f[1]], v[f[2]], v[f[3]]}, reversed);
  }
}

// Tetrahedron (0,0,0), (1,0,0), (0,1,0), (0,0,1) shifted by `shift`, outward rings.
void addTetrahedron(Body& body, Vector shift = {}) {
  Vertex* o = body.addVertex(shift.x, shift.y, shift.z);
  Vertex* x = body.addVertex(shift.x + 1, shift.y, shift.z);
  Vertex* y = body.addVertex(shift.x, shift.y + 1, shift.z);
  Vertex* z = body.addVertex(shift.x, shift.y, shift.z + 1);
  // From o towards y and then x, the normal is y cross x = -z, which points away from z, the
  // corner that is not on this face.
  body.addFace({o, y, x});
  body.addFace({o, x, z});
  body.addFace({o, z, y});
  body.addFace({x, y, z});
}

VLSolidBodyStatistics statisticsOf(const SolidModel& model) {
  VLSolidBodyStatistics statistics;
  model.computeStatistics(statistics);
  return statistics;
}

// An edge is counted once for each face ring it occurs in: the cube's 12 edges give 6 * 4 = 24,
// the tetrahedron's 6 give 4 * 3 = 12. The volume 1/6 appears with the stream's default six
// digits.
const char* const kCubeText = "((F:6 V:8 E:24 B:1),(1),((0,0,0),(1,1,1)))";
const char* const kTetrahedronText = "((F:4 V:4 E:12 B:1),(0.166667),((0,0,0),(1,1,1)))";

// ---------------------------------------------------------------- Face::area

TEST(FaceAreaTest, ComputesPlaneAndAreaInEveryBranch) {
  const double s3 = std::sqrt(3.0);
  const Vector n122(1.0 / 3, 2.0 / 3, 2.0 / 3);
  // A regular octagon of circumradius 1 around c in the plane with normal n122,
  // spanned by the orthonormal a and b (a x b = n122).
  const Vector c(1, -2, 0.5);
  const Vector a(2.0 / 3, 1.0 / 3, -2.0 / 3);
  const Vector b(-2.0 / 3, 2.0 / 3, -1.0 / 3);
  std::vector<Vector> octagon;
  // Corner k sits at k * 45 degrees, measured from a towards b, so the ring runs counter-clockwise
  // around n122. The area of the octagon is 8 * 0.5 * sin(45 degrees) = 2 * sqrt(2).
  for (int k = 0; k < 8; ++k) {
    const double cs = std::cos(k * kPi / 4);
    const double sn = std::sin(k * kPi / 4);
    octagon.emplace_back(c.x + cs * a.x + sn * b.x, c.y + cs * a.y + sn * b.y, c.z + cs * a.z + sn * b.z);
  }
  std::vector<Vector> hexagon;  // regular, side 1, in the plane x = 2, counter-clockwise seen from +x
  hexagon.reserve(6);
  for (int k = 0; k < 6; ++k) {
    hexagon.emplace_back(2, std::cos(k * kPi / 3), std::sin(k * kPi / 3));
  }
  // A unit square with an extra corner in the middle of its top edge: five corners, two collinear
  // edges and still an area of 1.
  const std::vector<Vector> pentagon = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5, 1, 0}, {0, 1, 0}};
  const std::vector<Vector> pentagonReversed(pentagon.rbegin(), pentagon.rend());
  std::vector<Vector> pentagonLifted = pentagon;
  for (Vector& p : pentagonLifted) {
    p.z = 2;
  }

  struct Case {
    const char* what;
    std::vector<Vector> corners;
    Vector normal;
    double offset;
    double area;
  };
  // The offset makes normal . p + offset zero for points on the plane, so the triangle at z = 3
  // with normal +z has offset -3. The non-square quadrilateral is a trapezoid with parallel sides
  // 1 and 2 at distance 3: (1 + 2) / 2 * 3 = 4.5. The last triangle has |N| = 1e-6 * 0.5e-6 =
  // 5e-13 and is treated as degenerate, with zero area and a zero plane.
  const Case cases[] = {
      {"triangle", {{0, 0, 3}, {2, 0, 3}, {0, 2, 3}}, {0, 0, 1}, -3, 2},
      {"quadrilateral", {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}, {1, 0, 0}, -1, 1},
      {"non-square quadrilateral", {{0, 0, 0}, {0, 0, 1}, {0, 3, 2}, {0, 3, 0}}, {-1, 0, 0}, 0, 4.5},
      {"pentagon", pentagon, {0, 0, 1}, 0, 1},
      {"pentagon reversed", pentagonReversed, {0, 0, -1}, 0, 1},
      {"pentagon at z = 2", pentagonLifted, {0, 0, 1}, -2, 1},
      {"regular hexagon", hexagon, {1, 0, 0}, -2, 1.5 * s3},
      {"tilted regular octagon", octagon, n122, -(n122.x * c.x + n122.y * c.y + n122.z * c.z), 2 * std::sqrt(2.0)},
      {"collinear corners", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 0, 0}, 0, 0},
      {"coincident corners of a pentagon", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {0, 0, 0}, 0, 0},
      {"ring of one edge", {{1, 2, 3}}, {0, 0, 0}, 0, 0},
      {"ring of two edges", {{1, 2, 3}, {4, 5, 6}}, {0, 0, 0}, 0, 0},
      // |N| = 2e-12 lies above the threshold; a test of |N|^2 would drop it.
      {"tiny triangle above the threshold", {{0, 0, 0}, {2e-6, 0, 0}, {0, 1e-6, 0}}, {0, 0, 1}, 0, 1e-12},
      {"tiny triangle below the threshold", {{0, 0, 0}, {1e-6, 0, 0}, {0, 0.5e-6, 0}}, {0, 0, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Body body;
    Face* face = addPolygon(body, c.corners);
    const double area = face->area();
    // The tolerance scales with the expected area, so the degenerate cases demand exactly zero.
    EXPECT_NEAR(area, c.area, 1e-12 * c.area);
    // Computing the area also stores the plane, and a degenerate face gets a record as well,
    // filled with zeros.
    ASSERT_NE(face->plane, nullptr);
    EXPECT_NEAR(face->plane->normal.x, c.normal.x, 1e-12);
    EXPECT_NEAR(face->plane->normal.y, c.normal.y, 1e-12);
    EXPECT_NEAR(face->plane->normal.z, c.normal.z, 1e-12);
    EXPECT_NEAR(face->plane->offset, c.offset, 1e-12);
  }
}

TEST(FaceAreaTest, FaceWithoutRingGetsTheZeroPlane) {
  Body body;
  Face* face = body.addFace({});
  EXPECT_EQ(face->area(), 0.0);
  ASSERT_NE(face->plane, nullptr);
  EXPECT_EQ(face->plane->normal, Vector(0, 0, 0));
  EXPECT_EQ(face->plane->offset, 0.0);
}

TEST(FaceAreaTest, RecomputesThePlaneIntoTheSameRecordOnEveryCall) {
  Body body;
  Vertex* a = body.addVertex(0, 0, 0);
  Vertex* b = body.addVertex(1, 0, 0);
  Vertex* c = body.addVertex(0, 1, 0);
  Face* face = body.addFace({a, b, c});
  // The stale sevens show whether area() rewrites the entire record, and the address kept below
  // shows whether it reuses the record or allocates a new one.
  face->plane = std::make_unique<FacePlane>(FacePlane{{7, 7, 7}, 7});
  const FacePlane* record = face->plane.get();

  EXPECT_DOUBLE_EQ(face->area(), 0.5);
  EXPECT_EQ(face->plane.get(), record);
  EXPECT_EQ(face->plane->normal, Vector(0, 0, 1));
  EXPECT_EQ(face->plane->offset, 0.0);

  // Lift the triangle to z = 4 and flip it: the stored plane follows.
  a->position.z = b->position.z = c->position.z = 4;
  // Exchanging two corners reverses the direction of the ring, so the normal becomes -z and the
  // offset -(-1 * 4) = 4.
  std::swap(b->position, c->position);
  EXPECT_DOUBLE_EQ(face->area(), 0.5);
  EXPECT_EQ(face->plane.get(), record);
  EXPECT_EQ(face->plane->normal, Vector(0, 0, -1));
  EXPECT_DOUBLE_EQ(face->plane->offset, 4.0);

  // Collapse it: the plane drops back to zero, still in the same record.
  c->position = a->position;
  EXPECT_EQ(face->area(), 0.0);
  EXPECT_EQ(face->plane.get(), record);
  EXPECT_EQ(face->plane->normal, Vector(0, 0, 0));
  EXPECT_EQ(face->plane->offset, 0.0);
}

// ------------------------------------------------------ computeStatistics

TEST(ComputeStatisticsTest, ModelWithoutBodiesIsAllZeroWithAnEmptyBox) {
  VLSolidBody solid;
  VLSolidBodyStatistics statistics;
  // Filled with nines beforehand, so that results added to the old contents instead of replacing
  // them would show.
  statistics.faceCount = statistics.vertexCount = statistics.edgeCount = statistics.bodyCount = 9;
  statistics.volume = 9;
  statistics.bounds.updateBounds({9, 9, 9});
  solid.model.computeStatistics(statistics);
  EXPECT_EQ(statistics.faceCount, 0);
  EXPECT_EQ(statistics.vertexCount, 0);
  EXPECT_EQ(statistics.edgeCount, 0);
  EXPECT_EQ(statistics.bodyCount, 0);
  EXPECT_EQ(statistics.volume, 0.0);
  EXPECT_TRUE(statistics.bounds.isEmpty());
  EXPECT_EQ(text(solid), "((F:0 V:0 E:0 B:0),(0)," + text(VLBox()) + ")");
}

TEST(ComputeStatisticsTest, StoresTheOutwardPlaneOfEveryFace) {
  VLSolidBody solid;
  Body& body = solid.model.addBody();
  addCube(body);
  // The returned record is dropped; the call is made for the planes it stores in the faces.
  statisticsOf(solid.model);
  for (const Face& face : body.faces) {
    ASSERT_NE(face.plane, nullptr);
    const Vector& n = face.plane->normal;
    // Every face of the unit cube lies on a plane x, y or z = 0 or 1, with
    // the outward normal along that axis.
    const Vector& p = face.ring->vertex->position;
    EXPECT_DOUBLE_EQ(n.x * p.x + n.y * p.y + n.z * p.z + face.plane->offset, 0.0);
    EXPECT_DOUBLE_EQ(std::abs(n.x) + std::abs(n.y) + std::abs(n.z), 1.0);
    // The normal has a single nonzero component, and that axis selects the coordinate of the
    // face's plane. Outward means +1 on a plane at 1 and -1 on a plane at 0.
    const double coordinate = n.x != 0 ? p.x : n.y != 0 ? p.y : p.z;
    EXPECT_EQ(n.x + n.y + n.z, coordinate == 1.0 ? 1.0 : -1.0);
  }
}

TEST(ComputeStatisticsTest, AllocatesOnlyThePlaneRecordOfAFaceThatHasNone) {
  VLSolidBody solid;
  Body& body = solid.model.addBody();
  addCube(body);
  addTetrahedron(solid.model.addBody());
  // Gives one face its record in advance, which leaves 6 + 4 - 1 = 9 records to be allocated.
  body.faces.front()->area();
  VLSolidBodyStatistics statistics;

  // The counter covers the whole process, so nothing but the computation under test may stand
  // between the two readings. This is why `statistics` is created earlier and the assertions come
  // later.
  long before = g_allocations.load();
  solid.model.computeStatistics(statistics);
  EXPECT_EQ(g_allocations.load() - before, 9);  // ten faces, one of which has its record

  const FacePlane* record = body.faces.front()->plane.get();
  before = g_allocations.load();
  solid.model.computeStatistics(statistics);
  body.faces.front()->area();
  EXPECT_EQ(g_allocations.load() - before, 0);
  EXPECT_EQ(body.faces.front()->plane.get(), record);
}

TEST(ComputeStatisticsTest, CountsEveryRingEdgeWhateverTheFaceShape) {
  VLSolidBody solid;
  Body& body = solid.model.addBody();
  const Vector p(1, 1, 1);
  // One to seven corners, all at the same point, give 1 + 2 + ... + 7 = 28 edges and as many
  // separate vertices. The face without a ring raises the face count to 8 but adds no edge.
  for (int corners = 1; corners <= 7; ++corners) {
    addPolygon(body, std::vector<Vector>(static_cast<std::size_t>(corners), p));
  }
  body.addFace({});
  const VLSolidBodyStatistics statistics = statisticsOf(solid.model);
  EXPECT_EQ(statistics.faceCount, 8);
  EXPECT_EQ(statistics.vertexCount, 28);
  EXPECT_EQ(statistics.edgeCount, 28);
  EXPECT_EQ(statistics.bodyCount, 1);
  EXPECT_EQ(statistics.volume, 0.0);
}

TEST(ComputeStatisticsTest, TwoBodiesSumCountsAndVolumesAndShareOneBox) {
  VLSolidBody solid;
  addCube(solid.model.addBody());
  addTetrahedron(solid.model.addBody(), {2, -1, 0.5});
  const VLSolidBodyStatistics statistics = statisticsOf(solid.model);
  EXPECT_EQ(statistics.faceCount, 10);
  EXPECT_EQ(statistics.vertexCount, 12);
  EXPECT_EQ(statistics.edgeCount, 36);
  EXPECT_EQ(statistics.bodyCount, 2);
  EXPECT_NEAR(statistics.volume, 1.0 + 1.0 / 6, 1e-12);
  // The shifted tetrahedron spans (2,-1,0.5) to (3,0,1.5). Joined with the unit cube, that gives
  // the corners (0,-1,0) and (3,1,1.5).
  EXPECT_EQ(statistics.bounds.getMin(), Vector(0, -1, 0));
  EXPECT_EQ(statistics.bounds.getMax(), Vector(3, 1, 1.5));
}

// A UV sphere: `slices` meridians, `stacks` bands, triangles at the poles and
// planar trapezoids between. Counts and the exact volume of the polyhedron
// follow from its construction: each band is a frustum of a regular pyramid.
struct UvSphere {
  Vector center;
  double radius;
  int slices;
  int stacks;

  // Needs at least two stacks: with one there is no ring between the poles, and rings.front()
  // would refer to an element that does not exist. The vertices are shared between neighbouring
  // faces, so the surface is closed.
  void build(Body& body) const {
    std::vector<std::vector<Vertex*>> rings;
    Vertex* north = body.addVertex(center.x, center.y, center.z + radius);
    for (int i = 1; i < stacks; ++i) {
      const double theta = i * kPi / stacks;
      std::vector<Vertex*> ring;
      for (int j = 0; j < slices; ++j) {
        const double phi = 2 * kPi * j / slices;
        ring.push_back(body.addVertex(center.x + radius * std::sin(theta) * std::cos(phi),
                                      center.y + radius * std::sin(theta) * std::sin(phi),
                                      center.z + radius * std::cos(theta)));
      }
      rings.push_back(ring);
    }
    Vertex* south = body.addVertex(center.x, center.y, center.z - radius);
    for (int j = 0; j < slices; ++j) {
      // Wraps from the last meridian back to the first, so the seam reuses existing vertices.
      const int k = (j + 1) % slices;
      body.addFace({north, rings.front()[j], rings.front()[k]});
      for (std::size_t i = 0; i + 1 < rings.size(); ++i) {
        // Upper left, lower left, lower right, upper right as seen from outside:
        // counter-clockwise, so the normal points outwards.
        body.addFace({rings[i][j], rings[i + 1][j], rings[i + 1][k], rings[i][k]});
      }
      body.addFace({rings.back()[j], south, rings.back()[k]});
    }
  }

  int vertexCount() const { return slices * (stacks - 1) + 2; }
  // Two caps of `slices` triangles and stacks - 2 bands of `slices` trapezoids add up to slices *
  // stacks.
  int faceCount() const { return slices * stacks; }
  // Counted per face, as the statistics do: three for each triangle at the poles, four for each
  // trapezoid.
  int edgeCount() const { return 2 * slices * 3 + slices * (stacks - 2) * 4; }

  // Sums the bands with the frustum formula h / 3 * (A1 + A2 + sqrt(A1 * A2)). A regular polygon
  // with `slices` corners and circumradius r has the area polygonFactor * r^2. At the poles one of
  // the two areas vanishes and the formula becomes that of a pyramid.
  double exactVolume() const {
    const double polygonFactor = 0.5 * slices * std::sin(2 * kPi / slices);
    double volume = 0;
    for (int i = 0; i < stacks; ++i) {
      const double upper = radius * std::sin(i * kPi / stacks);
      const double lower = radius * std::sin((i + 1) * kPi / stacks);
      const double height = radius * (std::cos(i * kPi / stacks) - std::cos((i + 1) * kPi / stacks));
      const double a1 = polygonFactor * upper * upper;
      const double a2 = polygonFactor * lower * lower;
      volume += height / 3 * (a1 + a2 + std::sqrt(a1 * a2));
    }
    return volume;
  }
};

TEST(ComputeStatisticsTest, FinelyTessellatedSphereMatchesItsIndependentMeasures) {
  const UvSphere sphere{{1, -2, 3}, 2.5, 256, 128};
  VLSolidBody solid;
  sphere.build(solid.model.addBody());
  const VLSolidBodyStatistics statistics = statisticsOf(solid.model);

  EXPECT_EQ(statistics.faceCount, sphere.faceCount());
  EXPECT_EQ(statistics.vertexCount, sphere.vertexCount());
  EXPECT_EQ(statistics.edgeCount, sphere.edgeCount());
  EXPECT_EQ(statistics.bodyCount, 1);
  // Euler's formula for a closed surface of genus 0; every edge is shared by two faces.
  EXPECT_EQ(statistics.vertexCount - statistics.edgeCount / 2 + statistics.faceCount, 2);

  const double exact = sphere.exactVolume();
  EXPECT_NEAR(statistics.volume, exact, 1e-10 * exact);
  const double ball = 4.0 / 3.0 * kPi * std::pow(sphere.radius, 3);
  // The corners lie on the sphere, so the polyhedron is inside the ball and its volume has to be
  // smaller, here by less than a thousandth.
  EXPECT_LT(statistics.volume, ball);
  EXPECT_NEAR(statistics.volume, ball, 1e-3 * ball);

  const Vector& min = statistics.bounds.getMin();
  const Vector& max = statistics.bounds.getMax();
  // 256 slices are divisible by four and 128 stacks by two, so vertices fall on the x and y axes
  // through the centre, and the poles on the z axis. The box therefore reaches the full radius in
  // each direction.
  EXPECT_NEAR(min.x, sphere.center.x - sphere.radius, 1e-12);
  EXPECT_NEAR(min.y, sphere.center.y - sphere.radius, 1e-12);
  EXPECT_NEAR(min.z, sphere.center.z - sphere.radius, 1e-12);
  EXPECT_NEAR(max.x, sphere.center.x + sphere.radius, 1e-12);
  EXPECT_NEAR(max.y, sphere.center.y + sphere.radius, 1e-12);
  EXPECT_NEAR(max.z, sphere.center.z + sphere.radius, 1e-12);
}

// ------------------------------------------------------------------ text

TEST(SolidBodyOutputTest, WritesStatisticsOfBodiesInTheStreamState) {
  struct Case {
    const char* what;
    std::function<void(SolidModel&)> build;
    std::function<void(std::ostream&)> prepare;
    std::string expected;
  };
  const auto cube = [](SolidModel& model) { addCube(model.addBody()); };
  const auto none = [](std::ostream&) {};
  // Reversed rings turn the normals inward, so that cube has the volume -1 with the same counts
  // and box. Width 3 puts two blanks before the first parenthesis.
  const Case cases[] = {
      {"unit cube", cube, none, kCubeText},
      {"tetrahedron", [](SolidModel& model) { addTetrahedron(model.addBody()); }, none, kTetrahedronText},
      {"reversed cube", [](SolidModel& model) { addCube(model.addBody(), true); }, none,
       "((F:6 V:8 E:24 B:1),(-1),((0,0,0),(1,1,1)))"},
      {"fixed notation, precision 3", cube, [](std::ostream& out) { out << std::fixed << std::setprecision(3); },
       "((F:6 V:8 E:24 B:1),(1.000),((0.000,0.000,0.000),(1.000,1.000,1.000)))"},
      {"width pads the opening parenthesis only", cube, [](std::ostream& out) { out << std::setw(3); },
       std::string("  ") + kCubeText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VLSolidBody solid;
    c.build(solid.model);
    std::ostringstream out;
    c.prepare(out);
    out << solid;
    EXPECT_EQ(out.str(), c.expected);

    // The statistics on their own have to give the same text as the solid. A new stream is
    // prepared because the first output has already used up the width.
    std::ostringstream record;
    c.prepare(record);
    record << statisticsOf(solid.model);
    EXPECT_EQ(record.str(), c.expected);
  }
}

TEST(SolidBodyOutputTest, GetBodyOutOfRangeYieldsTheSharedDefaultBody) {
  VLSolidBodyManager manager;
  EXPECT_EQ(&manager.getBody(0), &defaultBody);
  VLSolidBody& first = manager.addSolidBody();
  EXPECT_EQ(&manager.getBody(0), &first);
  EXPECT_EQ(&manager.getBody(1), &defaultBody);
  // -1 converts to the largest index there is. A range check that computed index + 1 would wrap to
  // 0 and accept it.
  EXPECT_EQ(&manager.getBody(static_cast<std::size_t>(-1)), &defaultBody);

  EXPECT_EQ(&defaultBody.model.owner, &defaultBody);
  EXPECT_TRUE(defaultBody.model.bodies.empty());
  const VLSolidBodyStatistics statistics = statisticsOf(defaultBody.model);
  EXPECT_EQ(statistics.faceCount + statistics.vertexCount + statistics.edgeCount + statistics.bodyCount, 0);
  EXPECT_EQ(statistics.volume, 0.0);
  EXPECT_TRUE(statistics.bounds.isEmpty());
}

TEST(SolidBodyOutputTest, WritesTheManagerText) {
  struct Case {
    const char* what;
    std::vector<const char*> names;
    std::vector<std::uint32_t> values;
    int bodies;  // cube first, then tetrahedron
    std::string expected;
  };
  // Each body is printed with its index in front. A value is looked up by name, so the second "a"
  // in the list prints 5 and not its own 7. 4294967295 is the largest 32-bit unsigned value and
  // has to be printed without a sign.
  const Case cases[] = {
      {"files and bodies",
       {"a.obj", "b.obj"},
       {0, 1},
       2,
       std::string("((Files: 2 Bodies: 2)((a.obj,0)(b.obj,1))((0,") + kCubeText + ")(1," + kTetrahedronText + ")))"},
      {"empty manager", {}, {}, 0, "((Files: 0 Bodies: 0)()())"},
      {"bodies without files", {}, {}, 1, std::string("((Files: 0 Bodies: 1)()((0,") + kCubeText + ")))"},
      {"equal names print the value of the first",
       {"a", "b", "a"},
       {5, 6, 7},
       0,
       "((Files: 3 Bodies: 0)((a,5)(b,6)(a,5))())"},
      {"large values", {"x"}, {4294967295U}, 0, "((Files: 1 Bodies: 0)((x,4294967295))())"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VLSolidBodyManager manager;
    for (const char* name : c.names) {
      manager.fileNames.emplace_back(name);
    }
    manager.fileValues = c.values;
    for (int i = 0; i < c.bodies; ++i) {
      Body& body = manager.addSolidBody().model.addBody();
      i == 0 ? addCube(body) : addTetrahedron(body);
    }
    EXPECT_EQ(text(manager), c.expected);
  }
}

// Regression: with fewer file values than file names, the value of a name was
// read at its position in `fileValues`, past the end of the vector.
TEST(SolidBodyOutputTest, FewerValuesThanNamesPrintsErrInsteadOfReadingPastTheEnd) {
  VLSolidBodyManager manager;
  manager.fileNames = {VLString("a"), VLString("b"), VLString("a"), VLString("c")};
  // Only position 0 has a value. The second "a" resolves to the first one and prints 3, while "b"
  // at position 1 and "c" at position 3 lie past the end of the values and print ERR.
  manager.fileValues = {3};
  EXPECT_EQ(text(manager), "((Files: 4 Bodies: 0)((a,3)(b,ERR)(a,3)(c,ERR))())");
}

}  // namespace
