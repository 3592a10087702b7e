/*
 * Prints sample geometry values, then builds a cube and a tetrahedron inside a solid body manager
 * and prints each body and the manager through the library's stream operators. The helpers add
 * vertices and faces to a body they are given and keep nothing themselves.
 */
#include "Tour.h"

#include <Utility/Output/VLGeometryOutput.h>
#include <Utility/Output/VLSolidBodyOutput.h>

#include <iostream>
#include <vector>

namespace tour {

namespace Common = Orvane::Vistrel::Common;
namespace SolidModeling = Orvane::Vistrel::SolidModeling;

namespace {

// Unit cube with rings counter-clockwise seen from outside; vertex i sits at
// (i & 1, i >> 1 & 1, i >> 2 & 1).
void addCube(SolidModeling::Body& body) {
  std::vector<SolidModeling::Vertex*> v;
  v.reserve(8);
  for (int i = 0; i < 8; ++i) {
    // The shift binds tighter than the mask, so i = 6 gives (0, 1, 1).
    v.push_back(body.addVertex(i & 1, i >> 1 & 1, i >> 2 & 1));
  }
  // The numbers index v. The first ring runs (0,0,0), (0,1,0), (1,1,0), (1,0,0), which is
  // counter-clockwise seen from below, the outer side of the bottom face.
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces) {
    body.addFace({v[f[0]], v[f[1]], v[f[2]], v[f[3]]});
  }
}

void addTetrahedron(SolidModeling::Body& body) {
  SolidModeling::Vertex* o = body.addVertex(0, 0, 0);
  SolidModeling::Vertex* x = body.addVertex(1, 0, 0);
  SolidModeling::Vertex* y = body.addVertex(0, 1, 0);
  SolidModeling::Vertex* z = body.addVertex(0, 0, 1);
  body.addFace({o, y, x});
  body.addFace({o, x, z});
  body.addFace({o, z, y});
  body.addFace({x, y, z});
}

}  // namespace

void output() {
  printSection("Diagnostic output");
  std::fflush(stdout);  // the tour mixes printf and iostream

  // The second ray has a zero direction, so a degenerate value is printed too.
  std::cout << "vector   " << Common::VLVector3d(1, 2.5, -3) << "\n"
            << "plane    " << Common::VLPlane({0, 0, 1}, 2) << "\n"
            << "ray      " << Common::VLRay({0, 0, 0}, {0, 0, 1}) << "  " << Common::VLRay({0, 0, 0}, {0, 0, 0}) << "\n"
            << "sphere   " << Common::VLSphere({1, 2, 3}, 0.5) << "\n"
            << "rotation " << Common::VLRotationMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1) << "  (quarter turn about z)\n";

  SolidModeling::VLSolidBodyManager manager;
  manager.fileNames = {Common::VLString("cube.obj"), Common::VLString("tetrahedron.obj")};
  manager.fileValues = {0, 1};
  // The order of these two calls decides which body is solidBodies[0] and which is solidBodies[1]
  // below.
  addCube(manager.addSolidBody().model.addBody());
  addTetrahedron(manager.addSolidBody().model.addBody());

  std::cout << "solid bodies: ((F:faces V:vertices E:edges B:bodies),(volume),(bounds))\n"
            << "cube        " << manager.solidBodies[0] << "\n"
            << "tetrahedron " << manager.solidBodies[1] << "\n"
            << "manager     " << manager << "\n";
  // Counterpart of the fflush above: the stream's text goes out before later output through
  // printf.
  std::cout.flush();
}

}  // namespace tour
