// Statistics of solid bodies (counts, enclosed volume, bounding box) and their
// stream output. Reach for `operator<<` on a VLSolidBody or a
// VLSolidBodyManager; SolidModel::computeStatistics gives the numbers alone.
//
// Texts, with numbers in the stream's current state (nothing is set or
// restored; see <Utility/Output/VLGeometryOutput.h>): the statistics as
// counts, then volume, then the box text of the bounds, and a manager as its
// file names and values, then the statistics of each body:
//
//     statistics  ((F:6 V:8 E:24 B:1),(1),((0,0,0),(1,1,1)))
//     manager     ((Files: 2 Bodies: 2)((a.obj,0)(b.obj,1))((0,<stats>)(1,<stats>)))
//
// Thread safety: the operators take no lock. Printing a body or a manager
// computes statistics, which stores the plane of every face it visits even
// though the body is passed as const: it must not run alongside another
// computation or any change on the same model.
// Failure: std::bad_alloc when a face's plane record cannot be created; a
// body's text is written only once its statistics are complete.
#ifndef ORVVL_UTILITY_OUTPUT_VLSOLIDBODYOUTPUT_H
#define ORVVL_UTILITY_OUTPUT_VLSOLIDBODYOUTPUT_H

#include <Utility/UtilityExport.h>

#include <Common/VLGeometry.h>
#include <SolidModeling/VLSolidBody.h>

#include <cstdint>
#include <iosfwd>

namespace Orvane::Vistrel::SolidModeling {

// What SolidModel::computeStatistics reports about a model.
struct VLSolidBodyStatistics {
  std::int32_t faceCount = 0;
  std::int32_t vertexCount = 0;
  std::int32_t edgeCount = 0;  // ring edges over all faces; a shared edge counts once per face
  std::int32_t bodyCount = 0;
  double volume = 0.0;   // divergence-theorem volume; reversed faces subtract
  Common::VLBox bounds;  // around every vertex; holds no point for a model without vertices
};

// Writes the statistics text of the record.
ORVVL_UTILITY_EXPORT std::ostream& operator<<(std::ostream& out, const VLSolidBodyStatistics& statistics);

// Computes the statistics of the body's model and writes their text.
ORVVL_UTILITY_EXPORT std::ostream& operator<<(std::ostream& out, const VLSolidBody& body);

// Writes the file names with their values and the statistics of every body.
// A name that occurs more than once prints the value of its first
// occurrence; a file whose value is missing (fewer values than names) prints
// "ERR" in place of the value.
ORVVL_UTILITY_EXPORT std::ostream& operator<<(std::ostream& out, const VLSolidBodyManager& manager);

}  // namespace Orvane::Vistrel::SolidModeling

#endif  // ORVVL_UTILITY_OUTPUT_VLSOLIDBODYOUTPUT_H
