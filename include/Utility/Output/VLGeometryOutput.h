// Stream output of the geometry value types: one compact line of text per
// value, for logs and diagnostics.
//
// Every value is written as parentheses, commas and numbers only, e.g. the
// vector (1, 2.5, -3) as "(1,2.5,-3)" and a box as "(<min>,<max>)". Numbers go
// through the stream's own floating-point insertion: the operators set no
// precision, notation, width or flag and restore none, so the stream's current
// state decides how each number looks. A width set before the call therefore
// pads only the opening "(".
//
// Thread safety: the operators take no lock; each reads its value and writes
// only to the stream it is given.
// Failure: nothing is checked or reported; a failed stream writes nothing
// further and a refusing buffer sets the stream's failure state, as with any
// insertion. Every operator returns its stream.
#ifndef ORVVL_UTILITY_OUTPUT_VLGEOMETRYOUTPUT_H
#define ORVVL_UTILITY_OUTPUT_VLGEOMETRYOUTPUT_H

#include <Utility/UtilityExport.h>

#include <Common/VLGeometry.h>
#include <Common/VLVector3T.h>

#include <iosfwd>

namespace Orvane::Vistrel::Common {

// "(x,y,z)"
ORVVL_UTILITY_EXPORT std::ostream& operator<<(std::ostream& out, const VLVector3T<double>& vector);

// "((nx,ny,nz),distance)"
ORVVL_UTILITY_EXPORT std::ostream& operator<<(std::ostream& out, const VLPlane& plane);

// "(<point on line>,<direction>)"
ORVVL_UTILITY_EXPORT std::ostream& operator<<(std::ostream& out, const VLLine3d& line);

// "(<p1>,<p2>)"
ORVVL_UTILITY_EXPORT std::ostream& operator<<(std::ostream& out, const VLLineSegment3d& segment);

// "(<min>,<max>)"; a box that holds no point prints its corners as they are.
ORVVL_UTILITY_EXPORT std::ostream& operator<<(std::ostream& out, const VLBox& box);

// "(Valid<origin>,<direction>)" or "(Not Valid<origin>,<direction>)"; both
// vectors are written whatever the validity.
ORVVL_UTILITY_EXPORT std::ostream& operator<<(std::ostream& out, const VLRay& ray);

// "(<p0>,<p1>,<p2>)"
ORVVL_UTILITY_EXPORT std::ostream& operator<<(std::ostream& out, const VLTriangle& triangle);

// "(<center>,radius)"
ORVVL_UTILITY_EXPORT std::ostream& operator<<(std::ostream& out, const VLSphere& sphere);

// The nine entries as one flat list, first column first:
// "(m00,m10,m20,m01,m11,m21,m02,m12,m22)".
ORVVL_UTILITY_EXPORT std::ostream& operator<<(std::ostream& out, const VLRotationMatrix& rotation);

}  // namespace Orvane::Vistrel::Common

#endif  // ORVVL_UTILITY_OUTPUT_VLGEOMETRYOUTPUT_H
