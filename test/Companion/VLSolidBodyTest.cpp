/*
 * Checks how the parts of a solid body hang together: a face's edges form a circular list in
 * corner order, the body's face and vertex lists iterate in insertion order, and the model refers
 * back to its owner. It also checks that solid bodies keep their address while the manager grows,
 * and that a body with very many faces can be destroyed.
 */
#include <SolidModeling/VLSolidBody.h>

#include <gtest/gtest.h>

#include <vector>

using namespace Orvane::Vistrel::SolidModeling;

namespace {

TEST(VLSolidBodyTest, FaceRingVisitsCornersInOrderAndCloses) {
  VLSolidBody solid;
  EXPECT_EQ(&solid.model.owner, &solid);
  Body& body = solid.model.addBody();
  Vertex* a = body.addVertex(0, 0, 0);
  Vertex* b = body.addVertex(1, 0, 0);
  Vertex* c = body.addVertex(0, 1, 0);
  Face* face = body.addFace({a, b, c});
  ASSERT_NE(face->ring, nullptr);
  EXPECT_EQ(face->ring->vertex, a);
  EXPECT_EQ(face->ring->next->vertex, b);
  EXPECT_EQ(face->ring->next->next->vertex, c);
  EXPECT_EQ(face->ring->next->next->next, face->ring);
  EXPECT_EQ(face->plane, nullptr);

  Face* empty = body.addFace({});
  EXPECT_EQ(empty->ring, nullptr);

  std::vector<Face*> faces;
  for (Face& f : body.faces) {
    faces.push_back(&f);
  }
  EXPECT_EQ(faces, (std::vector<Face*>{face, empty}));
  std::vector<double> xs;
  for (Vertex& v : body.vertices) {
    xs.push_back(v.position.x);
  }
  EXPECT_EQ(xs, (std::vector<double>{0, 1, 0}));
  EXPECT_EQ(body.faces.size(), 2U);
  EXPECT_EQ(body.vertices.size(), 3U);
}

TEST(VLSolidBodyTest, ManagerKeepsBodiesInPlaceAsItGrows) {
  VLSolidBodyManager manager;
  VLSolidBody& first = manager.addSolidBody();
  // `first` and the owner link both depend on the address staying the same; storage that moved its
  // elements on growth would leave them dangling.
  for (int i = 0; i < 1000; ++i) {
    manager.addSolidBody();
  }
  EXPECT_EQ(&manager.solidBodies.front(), &first);
  EXPECT_EQ(&first.model.owner, &first);
}

TEST(VLSolidBodyTest, LargeBodiesAreDestroyedWithoutDeepRecursion) {
  VLSolidBody solid;
  Body& body = solid.model.addBody();
  Vertex* a = body.addVertex(0, 0, 0);
  Vertex* b = body.addVertex(1, 0, 0);
  Vertex* c = body.addVertex(0, 1, 0);
  // The destructor runs at the end of the scope. If each face destroyed the next one from its own
  // destructor, this would nest 300000 calls deep.
  for (int i = 0; i < 300000; ++i) {
    body.addFace({a, b, c});
  }
  EXPECT_EQ(body.faces.size(), 300000U);
}

}  // namespace
