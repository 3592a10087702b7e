/*
 * Checks the text form of the geometry types: nested parentheses and commas around numbers that
 * are formatted by the stream's own state. Fixed tables give the expected text for each type.
 * Further tests show that precision and flags reach the inner numbers and stay set, that a width
 * is used up by the first character, and that a stream which fails before or during the output
 * behaves as it does with standard insertion.
 */
#include <Utility/Output/VLGeometryOutput.h>

#include <gtest/gtest.h>

#include <functional>
#include <iomanip>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>

using namespace Orvane::Vistrel::Common;

namespace {

// Writes to a fresh stream, so the default format with six significant digits applies and no state
// carries over from another case.
template <typename T>
std::string text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

TEST(VLGeometryOutputTest, WritesEveryTypeInItsTemplate) {
  const VLVector3d origin(0, 0, 0);
  struct Case {
    const char* what;
    std::string written;
    const char* expected;
  };
  // The rotation takes its entries row by row but is written column by column: with the arguments
  // 1 to 9, the second number written is 4. A ray with a zero direction is the one marked as not
  // valid, and its origin is printed all the same.
  const Case cases[] = {
      {"vector", text(VLVector3d(1, 2.5, -3)), "(1,2.5,-3)"},
      {"vector, six significant digits", text(VLVector3d(1234567, 0.0001, 1e-7)), "(1.23457e+06,0.0001,1e-07)"},
      {"plane", text(VLPlane({0, 0, 1}, 2)), "((0,0,1),2)"},
      {"line", text(VLLine3d(origin, {1, 0, 0})), "((0,0,0),(1,0,0))"},
      {"segment", text(VLLineSegment3d(origin, {1, 1, 1})), "((0,0,0),(1,1,1))"},
      {"box", text(VLBox({-1, -1, -1}, {1, 1, 1})), "((-1,-1,-1),(1,1,1))"},
      {"valid ray", text(VLRay(origin, {0, 0, 1})), "(Valid(0,0,0),(0,0,1))"},
      {"invalid ray", text(VLRay(origin, origin)), "(Not Valid(0,0,0),(0,0,0))"},
      {"invalid ray keeps its vectors", text(VLRay({1, 2, 3}, origin)), "(Not Valid(1,2,3),(0,0,0))"},
      {"triangle", text(VLTriangle(origin, {1, 0, 0}, {0, 1, 0})), "((0,0,0),(1,0,0),(0,1,0))"},
      {"sphere", text(VLSphere({1, 2, 3}, 0.5)), "((1,2,3),0.5)"},
      {"identity rotation", text(VLRotationMatrix()), "(1,0,0,0,1,0,0,0,1)"},
      {"quarter turn about z, column after column", text(VLRotationMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1)),
       "(0,1,0,-1,0,0,0,0,1)"},
      {"rotation entries in column order", text(VLRotationMatrix(1, 2, 3, 4, 5, 6, 7, 8, 9)), "(1,4,7,2,5,8,3,6,9)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.written, c.expected);
  }
}

TEST(VLGeometryOutputTest, NumbersFollowTheStreamStateWhichIsLeftInPlace) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(2);
  out << VLVector3d(1, 2, 3);
  EXPECT_EQ(out.str(), "(1.00,2.00,3.00)");
  EXPECT_EQ(out.precision(), 2);
  EXPECT_TRUE(out.flags() & std::ios_base::fixed);

  // This empties the text but leaves precision and flags alone, so the next two objects are
  // written with two decimals as well.
  out.str("");
  out << VLSphere({0, 0, 0}, 0.25) << VLPlane({0, 1, 0}, -1.5);
  EXPECT_EQ(out.str(), "((0.00,0.00,0.00),0.25)((0.00,1.00,0.00),-1.50)");

  std::ostringstream showpos;
  showpos << std::showpos << VLLineSegment3d({0, 0, 0}, {1, -1, 1});
  EXPECT_EQ(showpos.str(), "((+0,+0,+0),(+1,-1,+1))");
}

TEST(VLGeometryOutputTest, WidthSetBeforeTheCallPadsOnlyTheOpeningParenthesis) {
  struct Case {
    const char* what;
    std::function<void(std::ostream&)> write;
    const char* expected;
  };
  const Case cases[] = {
      {"vector", [](std::ostream& out) { out << VLVector3d(1, 2, 3); }, "    (1,2,3)"},
      {"box",
       [](std::ostream& out) {
         out << VLBox({0, 0, 0}, {1, 1, 1});
       },
       "    ((0,0,0),(1,1,1))"},
      {"ray",
       [](std::ostream& out) {
         out << VLRay({0, 0, 0}, {0, 0, 1});
       },
       "    (Valid(0,0,0),(0,0,1))"},
      {"rotation", [](std::ostream& out) { out << VLRotationMatrix(); }, "    (1,0,0,0,1,0,0,0,1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream out;
    // Width 5 puts four blanks before the single parenthesis. Applied to the whole of "(1,2,3)",
    // which has seven characters, it would add none.
    out << std::setw(5);
    c.write(out);
    EXPECT_EQ(out.str(), c.expected);
    // The first insertion resets the width to zero, so later output on the stream is not padded
    // either.
    EXPECT_EQ(out.width(), 0);
  }
}

TEST(VLGeometryOutputTest, NonFiniteComponentsPrintAsTheStreamPrintsThem) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Built from the stream's own output for single numbers, because the spelling of infinity and
  // NaN can differ between standard libraries.
  const std::string expected = "(" + text(inf) + "," + text(-inf) + "," + text(nan) + ")";
  EXPECT_EQ(text(VLVector3d(inf, -inf, nan)), expected);
  // A box that holds no point prints its corners as they stand.
  EXPECT_EQ(text(VLBox()), "((" + text(inf) + "," + text(inf) + "," + text(inf) + "),(" + text(-inf) + "," +
                               text(-inf) + "," + text(-inf) + "))");
}

// A buffer that accepts a fixed number of characters and refuses the rest.
class LimitedBuffer : public std::streambuf {
 public:
  explicit LimitedBuffer(std::size_t capacity) : m_capacity(capacity) {}
  const std::string& written() const { return m_written; }

 protected:
  // No put area is ever set up, so each character arrives here and the capacity is exact to the
  // character. Returning eof tells the stream that the write failed.
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof()) || m_written.size() >= m_capacity) {
      return traits_type::eof();
    }
    m_written.push_back(traits_type::to_char_type(ch));
    return ch;
  }

 private:
  std::size_t m_capacity;
  std::string m_written;
};

TEST(VLGeometryOutputTest, StreamFailuresFollowTheStandardInsertion) {
  std::ostringstream failed;
  failed.setstate(std::ios_base::failbit);
  std::ostream& returned = failed << VLTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  EXPECT_EQ(&returned, &failed);
  // On a stream that has already failed, not even the opening parenthesis is written.
  EXPECT_EQ(failed.str(), "");

  LimitedBuffer buffer(4);
  std::ostream limited(&buffer);
  EXPECT_EQ(&(limited << VLVector3d(1, 2, 3)), &limited);
  // The four characters that fit are the parenthesis, 1, the comma and 2. The second comma is
  // refused, which sets badbit and keeps the rest from being written.
  EXPECT_EQ(buffer.written(), "(1,2");
  EXPECT_TRUE(limited.bad());
}

}  // namespace
