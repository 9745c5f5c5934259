// Reading and writing model variables through the host interface of a loaded library:
// the test model, which has arrays, strings, a string array and every datatype.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HostLibrary.h"
#include "tests/testmodel/testmodel.h"

namespace tmd = testmodel;

namespace {

// The exact status text an out-of-range subscript produces; tests compare the first message of a
// failed call against it whole.
const char kInvalidIndex[] = "Error: Invalid array index.";

// Kept at file scope so the plain callback function can reach it; SetUp empties it, so each test
// sees only the texts of its own calls.
std::vector<std::string> statusTexts;
void RecordStatus(uint32_t, uint32_t, const char* text) { statusTexts.push_back(text); }

// Each test gets its own HostLibrary, loaded from the test model's path before SetUp runs. SetUp
// initialises it, creates the one instance and registers the status recorder on it.
class ValueAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    statusTexts.clear();
    PLIM(lib, PlimInitialize)();
    instance = PLIM(lib, PlimCreate)();
    ASSERT_EQ(instance, 1u);
    PLIM(lib, PlimAddStatusCallback)(instance, 0, RecordStatus);
  }
  // Tests clear this between calls so that a count such as two messages belongs to one pair of
  // calls only.
  static std::vector<std::string>& messages() { return statusTexts; }

  HostLibrary lib{PLIM_TESTMODEL_PATH};
  uint32_t instance = 0;
};

// Initial values of the test model: k = 0.5, n = 7, s = -3, f = 1.5, b true, name "hello".
TEST_F(ValueAccess, TypedAccessorsReadTheirOwnDatatypeOnly) {
  EXPECT_EQ(PLIM(lib, PlimGetDouble)(instance, tmd::k), 0.5);
  EXPECT_EQ(PLIM(lib, PlimGetLong)(instance, tmd::n), 7);
  EXPECT_EQ(PLIM(lib, PlimGetShort)(instance, tmd::s), -3);
  EXPECT_EQ(PLIM(lib, PlimGetFloat)(instance, tmd::f), 1.5f);
  EXPECT_TRUE(PLIM(lib, PlimGetBool)(instance, tmd::b));
  EXPECT_STREQ(PLIM(lib, PlimGetString)(instance, tmd::name), "hello");

  // Never a conversion: another datatype reads as the zero answer and is never written.
  EXPECT_EQ(PLIM(lib, PlimGetDouble)(instance, tmd::n), 0.0);
  EXPECT_EQ(PLIM(lib, PlimGetLong)(instance, tmd::k), 0);
  EXPECT_EQ(PLIM(lib, PlimGetString)(instance, tmd::k), nullptr);
  PLIM(lib, PlimSetLong)(instance, tmd::k, 3);
  // Six zero subscripts; the temporary vector lives until the call returns. n is a long, so the
  // double write is refused and n stays 7.
  PLIM(lib, PlimSetDoubleIndexed)(instance, tmd::n, 2.0, std::vector<uint32_t>(6, 0).data());
  EXPECT_EQ(PLIM(lib, PlimGetDouble)(instance, tmd::k), 0.5);
  EXPECT_EQ(PLIM(lib, PlimGetLong)(instance, tmd::n), 7);
  // Datatype codes: 4 for a double, 1 for a long. The same codes go in as the datatype argument of
  // the symbol-value setters below, with 5 for a bool and 6 for a string.
  EXPECT_EQ(PLIM(lib, PlimGetSymbolDatatype)(tmd::k), 4u);
  EXPECT_EQ(PLIM(lib, PlimGetSymbolDatatype)(tmd::n), 1u);
  EXPECT_TRUE(messages().empty());
}

TEST_F(ValueAccess, InvalidInstanceOrSymbolGivesTheFailureAnswers) {
  // Only instance 1 exists: 0, a never-created 2 and 100 must all give the zero, false or null
  // answers.
  for (uint32_t inst : {0u, 2u, 100u}) {
    EXPECT_EQ(PLIM(lib, PlimGetDouble)(inst, tmd::k), 0.0);
    EXPECT_EQ(PLIM(lib, PlimGetLong)(inst, tmd::n), 0);
    EXPECT_FALSE(PLIM(lib, PlimGetBool)(inst, tmd::b));
    EXPECT_EQ(PLIM(lib, PlimGetString)(inst, tmd::name), nullptr);
    EXPECT_EQ(PLIM(lib, PlimGetDouble1)(inst, tmd::x, 1), 0.0);
    // Since all instances share one data block, a write through a bad instance would reach
    // instance 1's k; the check that k is still 0.5 after the loop rules that out.
    PLIM(lib, PlimSetDouble)(inst, tmd::k, 9.0);
  }
  const uint32_t n = PLIM(lib, PlimGetNumberSymbols)();
  // The indices just below and just past the symbol table; valid symbols run from 1 to n.
  for (uint32_t sym : {0u, n + 1}) {
    EXPECT_EQ(PLIM(lib, PlimGetDouble)(instance, sym), 0.0);
    // The out-parameters are preset to 99 and 9 so that any write to them on failure would show.
    PlimDataType dt = 99;
    PlimSymbolValue v{};
    uint32_t extents[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(PLIM(lib, PlimGetSymbolValue)(instance, sym, &dt, &v, extents));
    EXPECT_EQ(dt, 99u);
    EXPECT_EQ(extents[0], 9u);
  }
  EXPECT_EQ(PLIM(lib, PlimGetDouble)(instance, tmd::k), 0.5);
  // A missing instance still reports the symbol's description, but no value.
  PlimDataType dt = 99;
  PlimSymbolValue v{};
  uint32_t extents[6];
  // Instance 7 does not exist, yet dt and the extents are still filled from the symbol: m is a
  // double (4) and its second extent is 3. Only the value is withheld, and the answer is false.
  EXPECT_FALSE(PLIM(lib, PlimGetSymbolValue)(7, tmd::m, &dt, &v, extents));
  EXPECT_EQ(dt, 4u);
  EXPECT_EQ(extents[1], 3u);
  EXPECT_TRUE(messages().empty());
}

TEST_F(ValueAccess, SubscriptsAreOneBasedFirstFastestAndChecked) {
  // m has extents (2, 3) and holds 1..6 in storage order.
  EXPECT_EQ(PLIM(lib, PlimGetDouble2)(instance, tmd::m, 1, 1), 1.0);
  EXPECT_EQ(PLIM(lib, PlimGetDouble2)(instance, tmd::m, 2, 1), 2.0);
  EXPECT_EQ(PLIM(lib, PlimGetDouble2)(instance, tmd::m, 1, 2), 3.0);
  EXPECT_EQ(PLIM(lib, PlimGetDouble2)(instance, tmd::m, 2, 3), 6.0);  // offset (2-1) + (3-1)*2
  EXPECT_TRUE(messages().empty());

  // All six subscripts are always passed, with unused ones zero. Cases: m's first subscript past
  // 2, a zero subscript, m's second past 3, a third subscript on two-dimensional m, two subscripts
  // on one-dimensional x, and one on scalar k.
  struct Case {
    uint32_t symbol;
    uint32_t subs[6];
  } invalid[] = {
      {tmd::m, {3, 1, 0, 0, 0, 0}}, {tmd::m, {0, 1, 0, 0, 0, 0}}, {tmd::m, {1, 4, 0, 0, 0, 0}},
      {tmd::m, {1, 1, 1, 0, 0, 0}}, {tmd::x, {1, 1, 0, 0, 0, 0}}, {tmd::k, {1, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : invalid) {
    messages().clear();
    EXPECT_EQ(PLIM(lib, PlimGetDoubleIndexed)(instance, c.symbol, c.subs), 0.0);
    PLIM(lib, PlimSetDoubleIndexed)(instance, c.symbol, 99.0, c.subs);
    // One message from the failed get and one from the failed set: each refused call reports once.
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_EQ(messages()[0], kInvalidIndex);
  }
  // The refused set on k with subscript 1 left k unchanged.
  EXPECT_EQ(PLIM(lib, PlimGetDouble)(instance, tmd::k), 0.5);
  EXPECT_EQ(PLIM(lib, PlimGetDouble1)(instance, tmd::k, 0), 0.5);  // a scalar takes zero subscripts
  EXPECT_EQ(PLIM(lib, PlimGetDouble)(instance, tmd::m), 1.0);       // plain form: first element

  // A datatype mismatch is refused before the subscripts are looked at: no message.
  messages().clear();
  // Subscripts 9, 9 are far out of m's range, but the long write to a double is refused first.
  PLIM(lib, PlimSetLong2)(instance, tmd::m, 1, 9, 9);
  EXPECT_TRUE(messages().empty());
}

// m(2,3) sits at offset 5 and m(1,3) at offset 4, which keeps its 5; x(3) keeps its 3 next to the
// written x(2).
TEST_F(ValueAccess, IndexedWritesLandOnTheirElement) {
  PLIM(lib, PlimSetDouble2)(instance, tmd::m, 60.0, 2, 3);
  PLIM(lib, PlimSetDouble1)(instance, tmd::x, 20.0, 2);
  EXPECT_EQ(PLIM(lib, PlimGetDouble2)(instance, tmd::m, 2, 3), 60.0);
  EXPECT_EQ(PLIM(lib, PlimGetDouble2)(instance, tmd::m, 1, 3), 5.0);
  EXPECT_EQ(PLIM(lib, PlimGetDouble1)(instance, tmd::x, 2), 20.0);
  EXPECT_EQ(PLIM(lib, PlimGetDouble1)(instance, tmd::x, 3), 3.0);
}

// For an array the union carries a pointer to its elements in storage order; element 5 is m(2,3).
TEST_F(ValueAccess, WholeArraysTravelThroughThePointerMember) {
  PlimDataType dt = 99;
  PlimSymbolValue v{};
  uint32_t extents[6];
  ASSERT_TRUE(PLIM(lib, PlimGetSymbolValue)(instance, tmd::m, &dt, &v, extents));
  EXPECT_EQ(dt, 4u);
  const uint32_t expectedExtents[6] = {2, 3, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(extents, expectedExtents, sizeof extents), 0);
  const double* elements = static_cast<const double*>(v.pointerValue);
  EXPECT_EQ(elements[5], 6.0);

  double replacement[6] = {10, 20, 30, 40, 50, 60};
  PlimSymbolValue in{};
  in.pointerValue = replacement;
  const uint32_t bogusExtents[6] = {1, 0, 0, 0, 0, 0};  // not used: the symbol's own extents count
  // Datatype 4 with six doubles taken in storage order: offset 0 becomes m(1,1) = 10 and offset 5
  // becomes m(2,3) = 60.
  PLIM(lib, PlimSetSymbolValue)(instance, tmd::m, 4, in, bogusExtents);
  EXPECT_EQ(PLIM(lib, PlimGetDouble2)(instance, tmd::m, 2, 3), 60.0);
  EXPECT_EQ(PLIM(lib, PlimGetDouble2)(instance, tmd::m, 1, 1), 10.0);
  uint32_t after[6];
  // The symbol's extents are still (2, 3) after the write, whatever extents were passed in.
  PLIM(lib, PlimGetSymbolDimensions)(tmd::m, 0, after);
  EXPECT_EQ(std::memcmp(after, expectedExtents, sizeof after), 0);

  // A scalar value comes in the union itself; only its own member is written.
  PlimSymbolValue scalar;
  // Every byte is set to 0x7f so that bytes past the written member show. Byte 4 still being 0x7f
  // means the long occupied at most the first four bytes of the union.
  std::memset(&scalar, 0x7f, sizeof scalar);
  ASSERT_TRUE(PLIM(lib, PlimGetSymbolValue)(instance, tmd::n, &dt, &scalar, extents));
  EXPECT_EQ(scalar.longValue, 7);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&scalar)[4], 0x7f);
}

TEST_F(ValueAccess, StringsStayInsideTheirStorage) {
  PLIM(lib, PlimSetString)(instance, tmd::name, "fifteen chars!!");  // 15 + terminator = 16 fits
  EXPECT_STREQ(PLIM(lib, PlimGetString)(instance, tmd::name), "fifteen chars!!");
  PLIM(lib, PlimSetString)(instance, tmd::name, "sixteen chars!!!");  // refused whole
  EXPECT_STREQ(PLIM(lib, PlimGetString)(instance, tmd::name), "fifteen chars!!");

  EXPECT_STREQ(PLIM(lib, PlimGetString1)(instance, tmd::labels, 2), "bb");
  // A label cell holds eight bytes: seven characters and the terminator fit. Eight characters are
  // refused, and cell 1 keeps "a".
  PLIM(lib, PlimSetString1)(instance, tmd::labels, "1234567", 3);
  EXPECT_STREQ(PLIM(lib, PlimGetString1)(instance, tmd::labels, 3), "1234567");
  PLIM(lib, PlimSetString1)(instance, tmd::labels, "12345678", 1);
  EXPECT_STREQ(PLIM(lib, PlimGetString1)(instance, tmd::labels, 1), "a");
  EXPECT_STREQ(PLIM(lib, PlimGetString1)(instance, tmd::labels, 2), "bb");  // the neighbour is untouched

  PlimSymbolValue text{};
  text.pointerValue = const_cast<char*>("much too long for a cell");
  const uint32_t subs[6] = {2, 0, 0, 0, 0, 0};
  // The indexed setter takes the union by pointer. The text is longer than a cell, so cell 2 keeps
  // "bb".
  PLIM(lib, PlimSetSymbolValueIndexed)(instance, tmd::labels, 6, &text, subs);
  EXPECT_STREQ(PLIM(lib, PlimGetString1)(instance, tmd::labels, 2), "bb");
  EXPECT_STREQ(PLIM(lib, PlimGetString)(instance, tmd::labels), "a");  // plain form: the first cell
}

// A whole string array comes as the caller's cells, each of the symbol's cell length:
// every cell must end within itself, or nothing of the array is written.
TEST_F(ValueAccess, AWholeStringArrayWriteNeedsEveryCellTerminated) {
  // Each case gives three cells of eight bytes, the label symbol's cell length; written tells
  // whether the array should take them.
  struct Case {
    const char* what;
    char cells[3][8];
    bool written;
  };
  const Case cases[] = {
      {"every cell ends", {"one", "two", "seven77"}, true},
      {"no cell ends", {{'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'},
                        {'y', 'y', 'y', 'y', 'y', 'y', 'y', 'y'},
                        {'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z'}}, false},
      {"only the last cell runs over", {"p", "q", {'r', 'r', 'r', 'r', 'r', 'r', 'r', 'r'}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The labels are reset before each case, so the unwritten expectation compares against known
    // texts.
    const char* before[3] = {"a", "bb", "c"};
    for (uint32_t i = 0; i < 3; ++i) PLIM(lib, PlimSetString1)(instance, tmd::labels, before[i], i + 1);
    char buffer[3][8];
    // c is const, so its cells are copied into a writable buffer for the union's pointer.
    std::memcpy(buffer, c.cells, sizeof buffer);
    PlimSymbolValue v{};
    v.pointerValue = buffer;
    // The extents are null; the symbol's own three cells decide how much is read from the buffer.
    PLIM(lib, PlimSetSymbolValue)(instance, tmd::labels, 6, v, nullptr);
    for (uint32_t i = 0; i < 3; ++i) {
      const char* cell = PLIM(lib, PlimGetString1)(instance, tmd::labels, i + 1);
      ASSERT_NE(cell, nullptr);
      // The length is bounded at eight, so a cell that was written without its terminator is
      // caught, not read past.
      ASSERT_LT(strnlen(cell, 8), 8u);  // never a text that runs past its cell
      EXPECT_EQ(std::string(cell), c.written ? std::string(c.cells[i]) : std::string(before[i]));
    }
  }
}

// Each call below gets one null host pointer. Each must refuse without touching the model or the
// other outputs, and without any status text.
TEST_F(ValueAccess, NullHostPointersWriteNothing) {
  PlimDataType dt = 99;
  PlimSymbolValue v{};
  uint32_t extents[6] = {};
  EXPECT_FALSE(PLIM(lib, PlimGetSymbolValue)(instance, tmd::k, nullptr, &v, extents));
  EXPECT_FALSE(PLIM(lib, PlimGetSymbolValue)(instance, tmd::k, &dt, nullptr, extents));
  EXPECT_FALSE(PLIM(lib, PlimGetSymbolValue)(instance, tmd::k, &dt, &v, nullptr));
  EXPECT_EQ(dt, 99u);
  PLIM(lib, PlimGetSymbolValueIndexed)(instance, tmd::k, &dt, &v, nullptr);
  PLIM(lib, PlimGetSymbolValueIndexed)(instance, tmd::k, nullptr, &v, extents);
  PLIM(lib, PlimSetSymbolValueIndexed)(instance, tmd::k, 4, nullptr, extents);
  PLIM(lib, PlimSetSymbolValueIndexed)(instance, tmd::k, 4, &v, nullptr);
  EXPECT_EQ(PLIM(lib, PlimGetDoubleIndexed)(instance, tmd::k, nullptr), 0.0);
  PLIM(lib, PlimSetDoubleIndexed)(instance, tmd::k, 1.0, nullptr);
  PLIM(lib, PlimSetString)(instance, tmd::name, nullptr);
  PLIM(lib, PlimSetString1)(instance, tmd::labels, nullptr, 1);
  PlimSymbolValue none{};
  PLIM(lib, PlimSetSymbolValue)(instance, tmd::m, 4, none, nullptr);  // whole array from a null buffer
  PLIM(lib, PlimSetSymbolValue)(instance, tmd::name, 6, none, nullptr);
  // Asks for k's dimensions into a null buffer.
  PLIM(lib, PlimGetSymbolDimensions)(tmd::k, 0, nullptr);
  EXPECT_EQ(PLIM(lib, PlimGetDouble)(instance, tmd::k), 0.5);
  EXPECT_STREQ(PLIM(lib, PlimGetString)(instance, tmd::name), "hello");
  EXPECT_EQ(PLIM(lib, PlimGetDouble2)(instance, tmd::m, 2, 3), 6.0);
  EXPECT_EQ(dt, 99u);
  EXPECT_TRUE(messages().empty());
}

// Datatype 5 writes one byte; the value 2 still reads back as true.
TEST_F(ValueAccess, BooleansAreOneByteAndAnyNonZeroByteIsTrue) {
  PlimSymbolValue v{};
  v.boolValue = 2;
  PLIM(lib, PlimSetSymbolValue)(instance, tmd::b, 5, v, nullptr);
  EXPECT_TRUE(PLIM(lib, PlimGetBool)(instance, tmd::b));
  PLIM(lib, PlimSetBool)(instance, tmd::b, false);
  EXPECT_FALSE(PLIM(lib, PlimGetBool)(instance, tmd::b));
}

// Instance 2 sees a write made through instance 1, because the instances share one data block.
TEST_F(ValueAccess, AllInstancesShareTheModelsDataBlock) {
  const uint32_t second = PLIM(lib, PlimCreate)();
  ASSERT_EQ(second, 2u);
  PLIM(lib, PlimSetDouble)(instance, tmd::k, 0.25);
  EXPECT_EQ(PLIM(lib, PlimGetDouble)(second, tmd::k), 0.25);
}

}  // namespace
