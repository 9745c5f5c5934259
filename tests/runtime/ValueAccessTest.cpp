// Reading and writing model variables through the host interface.
#include <cstring>

#include "TestModelFixture.h"

namespace tmd = testmodel;

namespace {

const char kInvalidIndex[] = "Error: Invalid array index.";

using ValueAccess = TestModel;

TEST_F(ValueAccess, TypedAccessorsReadTheirOwnDatatypeOnly) {
  EXPECT_EQ(PlimGetDouble(instance, tmd::k), 0.5);
  EXPECT_EQ(PlimGetLong(instance, tmd::n), 7);
  EXPECT_EQ(PlimGetShort(instance, tmd::s), -3);
  EXPECT_EQ(PlimGetFloat(instance, tmd::f), 1.5f);
  EXPECT_TRUE(PlimGetBool(instance, tmd::b));
  EXPECT_STREQ(PlimGetString(instance, tmd::name), "hello");

  // Never a conversion: another datatype reads as the zero answer and is never written.
  EXPECT_EQ(PlimGetDouble(instance, tmd::n), 0.0);
  EXPECT_EQ(PlimGetLong(instance, tmd::k), 0);
  EXPECT_EQ(PlimGetString(instance, tmd::k), nullptr);
  PlimSetLong(instance, tmd::k, 3);
  PlimSetDoubleIndexed(instance, tmd::n, 2.0, std::vector<uint32_t>(6, 0).data());
  EXPECT_EQ(PlimGetDouble(instance, tmd::k), 0.5);
  EXPECT_EQ(PlimGetLong(instance, tmd::n), 7);
  EXPECT_EQ(PlimGetSymbolDatatype(tmd::k), 4u);
  EXPECT_EQ(PlimGetSymbolDatatype(tmd::n), 1u);
  EXPECT_TRUE(messages().empty());
}

TEST_F(ValueAccess, InvalidInstanceOrSymbolGivesTheFailureAnswers) {
  for (uint32_t inst : {0u, 2u, 100u}) {
    EXPECT_EQ(PlimGetDouble(inst, tmd::k), 0.0);
    EXPECT_EQ(PlimGetLong(inst, tmd::n), 0);
    EXPECT_FALSE(PlimGetBool(inst, tmd::b));
    EXPECT_EQ(PlimGetString(inst, tmd::name), nullptr);
    EXPECT_EQ(PlimGetDouble1(inst, tmd::x, 1), 0.0);
    PlimSetDouble(inst, tmd::k, 9.0);
  }
  const uint32_t n = PlimGetNumberSymbols();
  for (uint32_t sym : {0u, n + 1}) {
    EXPECT_EQ(PlimGetDouble(instance, sym), 0.0);
    PlimDataType dt = 99;
    PlimSymbolValue v{};
    uint32_t extents[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(PlimGetSymbolValue(instance, sym, &dt, &v, extents));
    EXPECT_EQ(dt, 99u);
    EXPECT_EQ(extents[0], 9u);
  }
  EXPECT_EQ(PlimGetDouble(instance, tmd::k), 0.5);
  // A missing instance still reports the symbol's description, but no value.
  PlimDataType dt = 99;
  PlimSymbolValue v{};
  uint32_t extents[6];
  EXPECT_FALSE(PlimGetSymbolValue(7, tmd::m, &dt, &v, extents));
  EXPECT_EQ(dt, 4u);
  EXPECT_EQ(extents[1], 3u);
  EXPECT_TRUE(messages().empty());
}

TEST_F(ValueAccess, SubscriptsAreOneBasedFirstFastestAndChecked) {
  // m has extents (2, 3) and holds 1..6 in storage order.
  EXPECT_EQ(PlimGetDouble2(instance, tmd::m, 1, 1), 1.0);
  EXPECT_EQ(PlimGetDouble2(instance, tmd::m, 2, 1), 2.0);
  EXPECT_EQ(PlimGetDouble2(instance, tmd::m, 1, 2), 3.0);
  EXPECT_EQ(PlimGetDouble2(instance, tmd::m, 2, 3), 6.0);  // offset (2-1) + (3-1)*2
  EXPECT_TRUE(messages().empty());

  struct Case {
    uint32_t symbol;
    uint32_t subs[6];
  } invalid[] = {
      {tmd::m, {3, 1, 0, 0, 0, 0}}, {tmd::m, {0, 1, 0, 0, 0, 0}}, {tmd::m, {1, 4, 0, 0, 0, 0}},
      {tmd::m, {1, 1, 1, 0, 0, 0}}, {tmd::x, {1, 1, 0, 0, 0, 0}}, {tmd::k, {1, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : invalid) {
    messages().clear();
    EXPECT_EQ(PlimGetDoubleIndexed(instance, c.symbol, c.subs), 0.0);
    PlimSetDoubleIndexed(instance, c.symbol, 99.0, c.subs);
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_EQ(messages()[0], kInvalidIndex);
  }
  EXPECT_EQ(PlimGetDouble(instance, tmd::k), 0.5);
  EXPECT_EQ(PlimGetDouble1(instance, tmd::k, 0), 0.5);  // a scalar takes zero subscripts
  EXPECT_EQ(PlimGetDouble(instance, tmd::m), 1.0);       // plain form: first element

  // A datatype mismatch is refused before the subscripts are looked at: no message.
  messages().clear();
  PlimSetLong2(instance, tmd::m, 1, 9, 9);
  EXPECT_TRUE(messages().empty());
}

TEST_F(ValueAccess, IndexedWritesLandOnTheirElement) {
  PlimSetDouble2(instance, tmd::m, 60.0, 2, 3);
  PlimSetDouble1(instance, tmd::x, 20.0, 2);
  EXPECT_EQ(PlimGetDouble2(instance, tmd::m, 2, 3), 60.0);
  EXPECT_EQ(PlimGetDouble2(instance, tmd::m, 1, 3), 5.0);
  EXPECT_EQ(PlimGetDouble1(instance, tmd::x, 2), 20.0);
  EXPECT_EQ(PlimGetDouble1(instance, tmd::x, 3), 3.0);
}

TEST_F(ValueAccess, WholeArraysTravelThroughThePointerMember) {
  PlimDataType dt = 99;
  PlimSymbolValue v{};
  uint32_t extents[6];
  ASSERT_TRUE(PlimGetSymbolValue(instance, tmd::m, &dt, &v, extents));
  EXPECT_EQ(dt, 4u);
  const uint32_t expectedExtents[6] = {2, 3, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(extents, expectedExtents, sizeof extents), 0);
  const double* elements = static_cast<const double*>(v.pointerValue);
  EXPECT_EQ(elements[5], 6.0);

  double replacement[6] = {10, 20, 30, 40, 50, 60};
  PlimSymbolValue in{};
  in.pointerValue = replacement;
  const uint32_t bogusExtents[6] = {1, 0, 0, 0, 0, 0};  // not used: the symbol's own extents count
  PlimSetSymbolValue(instance, tmd::m, 4, in, bogusExtents);
  EXPECT_EQ(PlimGetDouble2(instance, tmd::m, 2, 3), 60.0);
  EXPECT_EQ(PlimGetDouble2(instance, tmd::m, 1, 1), 10.0);
  uint32_t after[6];
  PlimGetSymbolDimensions(tmd::m, 0, after);
  EXPECT_EQ(std::memcmp(after, expectedExtents, sizeof after), 0);

  // A scalar value comes in the union itself; only its own member is written.
  PlimSymbolValue scalar;
  std::memset(&scalar, 0x7f, sizeof scalar);
  ASSERT_TRUE(PlimGetSymbolValue(instance, tmd::n, &dt, &scalar, extents));
  EXPECT_EQ(scalar.longValue, 7);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&scalar)[4], 0x7f);
}

TEST_F(ValueAccess, StringsStayInsideTheirStorage) {
  PlimSetString(instance, tmd::name, "fifteen chars!!");  // 15 + terminator = 16 fits
  EXPECT_STREQ(PlimGetString(instance, tmd::name), "fifteen chars!!");
  PlimSetString(instance, tmd::name, "sixteen chars!!!");  // refused whole
  EXPECT_STREQ(PlimGetString(instance, tmd::name), "fifteen chars!!");

  EXPECT_STREQ(PlimGetString1(instance, tmd::labels, 2), "bb");
  PlimSetString1(instance, tmd::labels, "1234567", 3);
  EXPECT_STREQ(PlimGetString1(instance, tmd::labels, 3), "1234567");
  PlimSetString1(instance, tmd::labels, "12345678", 1);
  EXPECT_STREQ(PlimGetString1(instance, tmd::labels, 1), "a");
  EXPECT_STREQ(PlimGetString1(instance, tmd::labels, 2), "bb");  // the neighbour is untouched

  PlimSymbolValue text{};
  text.pointerValue = const_cast<char*>("much too long for a cell");
  const uint32_t subs[6] = {2, 0, 0, 0, 0, 0};
  PlimSetSymbolValueIndexed(instance, tmd::labels, 6, &text, subs);
  EXPECT_STREQ(PlimGetString1(instance, tmd::labels, 2), "bb");
  EXPECT_STREQ(PlimGetString(instance, tmd::labels), "a");  // plain form: the first cell
}

TEST_F(ValueAccess, NullHostPointersWriteNothing) {
  PlimDataType dt = 99;
  PlimSymbolValue v{};
  uint32_t extents[6] = {};
  EXPECT_FALSE(PlimGetSymbolValue(instance, tmd::k, nullptr, &v, extents));
  EXPECT_FALSE(PlimGetSymbolValue(instance, tmd::k, &dt, nullptr, extents));
  EXPECT_FALSE(PlimGetSymbolValue(instance, tmd::k, &dt, &v, nullptr));
  EXPECT_EQ(dt, 99u);
  PlimGetSymbolValueIndexed(instance, tmd::k, &dt, &v, nullptr);
  PlimGetSymbolValueIndexed(instance, tmd::k, nullptr, &v, extents);
  PlimSetSymbolValueIndexed(instance, tmd::k, 4, nullptr, extents);
  PlimSetSymbolValueIndexed(instance, tmd::k, 4, &v, nullptr);
  EXPECT_EQ(PlimGetDoubleIndexed(instance, tmd::k, nullptr), 0.0);
  PlimSetDoubleIndexed(instance, tmd::k, 1.0, nullptr);
  PlimSetString(instance, tmd::name, nullptr);
  PlimSetString1(instance, tmd::labels, nullptr, 1);
  PlimSymbolValue none{};
  PlimSetSymbolValue(instance, tmd::m, 4, none, nullptr);  // whole array from a null buffer
  PlimSetSymbolValue(instance, tmd::name, 6, none, nullptr);
  PlimGetSymbolDimensions(tmd::k, 0, nullptr);
  EXPECT_EQ(PlimGetDouble(instance, tmd::k), 0.5);
  EXPECT_STREQ(PlimGetString(instance, tmd::name), "hello");
  EXPECT_EQ(PlimGetDouble2(instance, tmd::m, 2, 3), 6.0);
  EXPECT_EQ(dt, 99u);
  EXPECT_TRUE(messages().empty());
}

TEST_F(ValueAccess, BooleansAreOneByteAndAnyNonZeroByteIsTrue) {
  PlimSymbolValue v{};
  v.boolValue = 2;
  PlimSetSymbolValue(instance, tmd::b, 5, v, nullptr);
  EXPECT_TRUE(PlimGetBool(instance, tmd::b));
  PlimSetBool(instance, tmd::b, false);
  EXPECT_FALSE(PlimGetBool(instance, tmd::b));
}

TEST_F(ValueAccess, AllInstancesShareTheModelsDataBlock) {
  const uint32_t second = PlimCreate();
  ASSERT_EQ(second, 2u);
  PlimSetDouble(instance, tmd::k, 0.25);
  EXPECT_EQ(PlimGetDouble(second, tmd::k), 0.25);
}

}  // namespace
