// README example: geometry values and a solid body printed for diagnostics.
// [readme]
#include <Utility/Output/VLGeometryOutput.h>
#include <Utility/Output/VLSolidBodyOutput.h>

#include <iostream>

namespace Common = Orvane::Vistrel::Common;
namespace SolidModeling = Orvane::Vistrel::SolidModeling;

int main() {
  std::cout << Common::VLBox({0, 0, 0}, {1, 2, 3}) << "\n";  // ((0,0,0),(1,2,3))

  // A tetrahedron; each ring runs counter-clockwise seen from outside.
  SolidModeling::VLSolidBody solid;
  SolidModeling::Body& body = solid.model.addBody();
  SolidModeling::Vertex* o = body.addVertex(0, 0, 0);
  SolidModeling::Vertex* x = body.addVertex(1, 0, 0);
  SolidModeling::Vertex* y = body.addVertex(0, 1, 0);
  SolidModeling::Vertex* z = body.addVertex(0, 0, 1);
  body.addFace({o, y, x});
  body.addFace({o, x, z});
  body.addFace({o, z, y});
  body.addFace({x, y, z});
  // Faces, vertices, edges counted once per face that has them (6 edges, 12 here), bodies; the volume, the bounds:
  std::cout << solid << "\n";  // ((F:4 V:4 E:12 B:1),(0.166667),((0,0,0),(1,1,1)))
}
// [readme end]
