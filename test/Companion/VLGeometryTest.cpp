/*
 * Checks the geometry value types through their constructors and accessors. Results are compared
 * exactly, without a tolerance, because the finite inputs are small integers or 0.5, which a
 * double holds exactly. Where cases run in a loop, a trace or a streamed index tells which entry
 * failed. Each test builds its own objects, so the tests can run in any order.
 */
#include <Common/VLGeometry.h>

#include <gtest/gtest.h>

#include <limits>

using namespace Orvane::Vistrel::Common;

namespace {

TEST(VLGeometryTest, DefaultBoxHoldsNoPointUntilTheFirstUpdate) {
  VLBox box;
  EXPECT_TRUE(box.isEmpty());
  box.updateBounds({1, 2, 3});
  EXPECT_FALSE(box.isEmpty());
  EXPECT_EQ(box.getMin(), VLVector3d(1, 2, 3));
  EXPECT_EQ(box.getMax(), VLVector3d(1, 2, 3));
  // Bounds grow per axis: x and z lower the minimum (1 to -1, 3 to 0), while y raises only the
  // maximum (2 to 5).
  box.updateBounds({-1, 5, 0});
  EXPECT_EQ(box.getMin(), VLVector3d(-1, 2, 0));
  EXPECT_EQ(box.getMax(), VLVector3d(1, 5, 3));
}

TEST(VLGeometryTest, VectorsAreEqualOnlyWhenAllThreeCoordinatesAre) {
  const VLVector3d base(1, 2, 3);
  EXPECT_TRUE(base == VLVector3d(1, 2, 3));
  // Each entry differs from base in one coordinate, so a comparison that skipped a coordinate
  // would fail on exactly one entry.
  const VLVector3d others[] = {{9, 2, 3}, {1, 9, 3}, {1, 2, 9}};
  for (const VLVector3d& other : others) {
    SCOPED_TRACE(testing::Message() << other.x << ", " << other.y << ", " << other.z);
    EXPECT_FALSE(base == other);
  }
}

TEST(VLGeometryTest, BoxInvertedOnAnyOneAxisIsEmpty) {
  struct Case {
    const char* name;
    VLVector3d min;
    VLVector3d max;
    bool empty;
  };
  // Equal corners still hold one point, so only min > max counts as inverted. The other rows
  // invert a single axis (2 > 1), which must be enough.
  const Case cases[] = {
      {"a single point", {1, 2, 3}, {1, 2, 3}, false},
      {"inverted in x", {2, 0, 0}, {1, 1, 1}, true},
      {"inverted in y", {0, 2, 0}, {1, 1, 1}, true},
      {"inverted in z", {0, 0, 2}, {1, 1, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VLBox(c.min, c.max).isEmpty(), c.empty);
  }
}

TEST(VLGeometryTest, RayIsValidForFiniteNonZeroDirections) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(VLRay({0, 0, 0}, {0, 0, 1}).isValid());
  EXPECT_FALSE(VLRay({0, 0, 0}, {0, 0, 0}).isValid());
  // An infinite direction is not zero, so a check for zero length alone would accept it.
  EXPECT_FALSE(VLRay({0, 0, 0}, {inf, 0, 0}).isValid());
  EXPECT_FALSE(VLRay({0, 0, 0}, {0, nan, 0}).isValid());
  EXPECT_FALSE(VLRay({0, 0, 0}, {1, 1, -inf}).isValid());
  EXPECT_FALSE(VLRay({0, 0, 0}, {1, 1, nan}).isValid());
}

TEST(VLGeometryTest, RotationMatrixWritesColumnMajor) {
  double out[9];
  VLRotationMatrix().toColumnMajor(out);
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(out[i], identity[i]) << i;
  }
  // The identity equals its own transpose and cannot reveal swapped indices. Here the arguments
  // are given row by row, so out[1] must be 4, the second row's first element.
  VLRotationMatrix(1, 2, 3, 4, 5, 6, 7, 8, 9).toColumnMajor(out);
  const double columns[9] = {1, 4, 7, 2, 5, 8, 3, 6, 9};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(out[i], columns[i]) << i;
  }
}

TEST(VLGeometryTest, AccessorsReturnWhatWasGiven) {
  const VLPlane plane({0, 0, 1}, 2);
  EXPECT_EQ(plane.getNormal(), VLVector3d(0, 0, 1));
  EXPECT_EQ(plane.getDistance(), 2);
  const VLLine3d line({1, 2, 3}, {0, 1, 0});
  EXPECT_EQ(line.getPointOnLine(), VLVector3d(1, 2, 3));
  EXPECT_EQ(line.getDirection(), VLVector3d(0, 1, 0));
  const VLTriangle triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  EXPECT_EQ(triangle.getPoint(2), VLVector3d(0, 1, 0));
  const VLSphere sphere({1, 2, 3}, 0.5);
  EXPECT_EQ(sphere.radius, 0.5);
}

}  // namespace
