/*
 * Runs formula texts through CFormula and compares the results with values worked out by hand. Int
 * and Float build a new formula and new variables on each call, so neither parse state nor read
 * counts pass from one case to the next; the tests that look at read counts or repeated evaluation
 * hold their own CVars. Variables reach the evaluator as indexes, so kNames and the arrays in
 * CVars must keep the same order. Errors are expected as LogicalErrorException, whether the text
 * fails to parse or the evaluation has no usable result.
 */
#include "GenICam/GenApi/Formula.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "GenICam/GCBase.h"

using GenApi::CFormula;

namespace {

// X = 10, Y = -3, Z = 0, F = 2.5; counts reads so tests see what ?: && || skip.
class CVars final : public GenApi::IFormulaVariables {
 public:
  int64_t GetIntVariable(size_t i) override {
    // Integer and float reads share one counter, so a count is the total for that variable. The
    // index is not checked and must stay below 4.
    ++reads[i];
    return kInts[i];
  }
  double GetFloatVariable(size_t i) override {
    ++reads[i];
    return kFloats[i];
  }
  static constexpr int64_t kInts[] = {10, -3, 0, 2};
  // F is 2 as an integer and 2.5 as a float, so a result shows which getter was used: "F * 2"
  // gives 4 through Int and 5 through Float.
  static constexpr double kFloats[] = {10, -3, 0, 2.5};
  int reads[4] = {};
};

const std::vector<std::string> kNames = {"X", "Y", "Z", "F"};

int64_t Int(const std::string& text) {
  CFormula f;
  f.Parse(text, kNames);
  CVars v;
  return f.EvaluateInt(v);
}

double Float(const std::string& text) {
  CFormula f;
  f.Parse(text, kNames);
  CVars v;
  return f.EvaluateFloat(v);
}

}  // namespace

TEST(Formula, IntegerSemantics) {
  struct Case {
    const char* text;
    int64_t value;
  };
  // Power groups from the right and binds tighter than unary minus: 2 ** 3 ** 2 is 2 ** 9 = 512,
  // and -2 ** 2 is -(4). Division truncates toward zero, so -7 / 2 is -3 and -7 % 3 is -1. Shift
  // counts of 64 or below zero give 0, and signed overflow wraps to INT64_MIN instead of failing.
  const Case cases[] = {
      {"1 + 2 * 3", 7},        {"(1 + 2) * 3", 9},       {"7 / 2", 3},          {"-7 / 2", -3},
      {"7 % 3", 1},            {"-7 % 3", -1},           {"2 ** 10", 1024},     {"2 ** 3 ** 2", 512},
      {"-2 ** 2", -4},         {"2 ** -1", 0},           {"1 ** -5", 1},        {"0x10 | 0x01", 17},
      {"0xFF & 0x0F", 15},     {"6 ^ 3", 5},             {"~0", -1},            {"1 << 4", 16},
      {"256 >> 4", 16},        {"-16 >> 2", -4},         {"1 << 64", 0},        {"1 << -1", 0},
      {"X = 10", 1},           {"X <> 10", 1 - 1},       {"X == 10", 1},        {"X != 9", 1},
      {"Y < 0", 1},            {"X <= 10", 1},           {"X >= 11", 0},        {"X > Y", 1},
      {"X && Y", 1},           {"X && Z", 0},            {"Z || Y", 1},         {"Z || Z", 0},
      {"X || Y", 1},           {"X || Z", 1},            {"(X || Z) + 1", 2},   {"10 - 3 - 2", 5},
      {"64 / 4 / 2", 8},       {"2 - 1 + 1", 2},         {"1 << 2 << 1", 8},
      {"X ? 1 : 2", 1},        {"Z ? 1 : 2", 2},         {"Z ? 1 : Y ? 3 : 4", 3},
      {"1 + 2 = 3 && 4 > 3", 1}, {"-X", -10},           {"+X", 10},            {"!Z", 1},
      {"ABS(Y)", 3},           {"SGN(Y)", -1},           {"SGN(Z)", 0},         {"NEG(X)", -10},
      {"SQRT(X * X)", 10},     {"TRUNC(X)", 10},         {"ROUND(X, 2)", 10},   {"abs(Y)", 3},
      {"PI", 3},               {"E", 2},                 {"2.9", 2},            {"0xFFFFFFFFFFFFFFFF", -1},
      {"9223372036854775807 + 1", INT64_MIN},            {"(-9223372036854775807 - 1) / -1", INT64_MIN},
      {"X * 1000000000000", 10000000000000},             {"F * 2", 4},
      {"(X=10)?((Y=-3)?((Z=0)?((F=2)?1:0):0):0):0", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Int(c.text), c.value) << c.text;
}

TEST(Formula, FloatSemantics) {
  struct Case {
    const char* text;
    double value;
  };
  const double pi = std::acos(-1.0);
  // The integer operators truncate their operands here too: 7.9 & 3 is 7 & 3 = 3, where rounding
  // to 8 would give 0. ROUND takes halves away from zero, 2.5 to 3, and a negative digit count
  // rounds left of the point, 1234.5 to 1200.
  const Case cases[] = {
      {"7 / 2", 3.5},         {"F * 2", 5},           {"2 ** 0.5", std::sqrt(2.0)}, {"1.5e3", 1500},
      {".5 + .25", 0.75},     {"PI", pi},             {"E", std::exp(1.0)},         {"SQRT(16)", 4},
      {"EXP(0)", 1},          {"LN(E)", 1},           {"LG(1000)", 3},              {"SIN(0)", 0},
      {"COS(0)", 1},          {"TAN(0)", 0},          {"ASIN(1)", pi / 2},          {"ACOS(1)", 0},
      {"ATAN(1)", pi / 4},    {"TRUNC(-2.7)", -2},    {"FLOOR(-2.5)", -3},          {"CEIL(2.1)", 3},
      {"ROUND(2.5)", 3},      {"ROUND(3.14159, 2)", 3.14}, {"ROUND(1234.5, -2)", 1200},
      {"NEG(F)", -2.5},       {"ABS(-F)", 2.5},       {"SGN(-F)", -1},              {"F > 2", 1},
      {"5 % 3", 2},           {"7.9 & 3", 3},         {"F = 2.5 ? 1.5 : 0", 1.5},   {"-F ** 2", -6.25},
      {"0x10 / 4", 4},
  };
  for (const Case& c : cases) EXPECT_NEAR(Float(c.text), c.value, 1e-12) << c.text;
}

TEST(Formula, ShortCircuitReadsOnlyWhatItNeeds) {
  struct Case {
    const char* text;
    int64_t value;
    int reads[4];  // of X Y Z F
  };
  // && binds tighter than ||, so "Z || X && Y" reads Z, then X and Y. "X ? X : Y" reads X twice,
  // once as the condition and once as the result. The last case must leave X unread, which shows
  // that the division by zero is not reached.
  const Case cases[] = {
      {"Z ? X : Y", -3, {0, 1, 1, 0}},  {"X ? X : Y", 10, {2, 0, 0, 0}},
      {"Z && X", 0, {0, 0, 1, 0}},      {"X || Y", 1, {1, 0, 0, 0}},
      {"X || Z", 1, {1, 0, 0, 0}},      {"(X || Z) + 1", 2, {1, 0, 0, 0}},
      {"Z || X && Y", 1, {1, 1, 1, 0}}, {"(Z = 0) ? 1 : X / Z", 1, {0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    CFormula f;
    f.Parse(c.text, kNames);
    CVars v;
    EXPECT_EQ(f.EvaluateInt(v), c.value) << c.text;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v.reads[i], c.reads[i]) << c.text << " variable " << kNames[i];
  }
}

TEST(Formula, FloatResultsTooLargeAreInfinityAndNotANumberIsAnError) {
  for (const char* text : {"EXP(1000)", "1e308 * 10", "10 ** 400", "-(10 ** 400)", "-EXP(1000)"}) {
    const double v = Float(text);
    EXPECT_TRUE(std::isinf(v)) << text << " gives " << v;
    // The sign of the infinity must survive: texts that start with a minus give negative infinity,
    // the others positive.
    EXPECT_EQ(v > 0, text[0] != '-') << text;
  }
  for (const char* text : {"SQRT(0 - 1)", "LN(0 - 1)", "EXP(1000) - EXP(1000)", "ASIN(2)"})
    EXPECT_THROW(Float(text), GenICam::LogicalErrorException) << text;
  // An integer formula takes the saturated value.
  EXPECT_EQ(Int("EXP(1000)"), INT64_MAX);
}

TEST(Formula, DivisionByZeroIsAnError) {
  // Zero to a negative power counts as a division by zero, while 2 ** -1 is simply 0.
  for (const char* text : {"X / Z", "X % Z", "Z ** -1", "1 / (X - 10)"}) {
    EXPECT_THROW(Int(text), GenICam::LogicalErrorException) << text;
  }
  for (const char* text : {"X / Z", "X % Z"}) EXPECT_THROW(Float(text), GenICam::LogicalErrorException) << text;
}

TEST(Formula, SyntaxErrorsNameTheFormula) {
  const char* bad[] = {"", "1 +", "(1", "1)", "X Y", "FOO(1)", "Q + 1", "1 ? 2", "0x", "0xG", "ROUND()", "1 # 2",
                       "99999999999999999999", "SIN(1, 2)"};
  for (const char* text : bad) {
    CFormula f;
    try {
      f.Parse(text, kNames);
      ADD_FAILURE() << "parsed: " << text;
    } catch (const GenICam::LogicalErrorException& e) {
      EXPECT_NE(std::string(e.GetDescription()).find("Formula"), std::string::npos) << e.GetDescription();
    }
  }
  // Deep nesting is refused, not a stack overflow.
  CFormula f;
  EXPECT_THROW(f.Parse(std::string(5000, '(') + "1" + std::string(5000, ')'), kNames), GenICam::LogicalErrorException);
  // A run of unary minus nests as deeply as parentheses do, so the depth limit must cover it too.
  EXPECT_THROW(f.Parse(std::string(5000, '-') + "1", kNames), GenICam::LogicalErrorException);
  // A long flat formula is fine: real files chain hundreds of terms.
  std::string chain = "0";
  for (int i = 0; i < 1000; ++i) chain += " + X";
  EXPECT_EQ(Int(chain), 10000);
  std::string ternary;
  // Each else branch opens a parenthesis, so 60 levels must pass the depth limit. X is 10, so the
  // eleventh condition matches and yields 10; -1 would mean that none did.
  for (int i = 0; i < 60; ++i) ternary += "(X = " + std::to_string(i) + ") ? " + std::to_string(i) + " : (";
  ternary += "-1" + std::string(60, ')');
  EXPECT_EQ(Int(ternary), 10);
}

TEST(Formula, ParsedOnceEvaluatedMany) {
  CFormula f;
  f.Parse("X * F + Y", kNames);
  CVars v;
  for (int i = 0; i < 3; ++i) {
    // 10 * 2 - 3 = 17 with the integer F, and 10 * 2.5 - 3 = 22 with the float one, from the same
    // parsed formula.
    EXPECT_EQ(f.EvaluateInt(v), 17);
    EXPECT_DOUBLE_EQ(f.EvaluateFloat(v), 22);
  }
  // Three rounds of two evaluations read X once each, so values are fetched afresh and not kept
  // from an earlier evaluation.
  EXPECT_EQ(v.reads[0], 6);
  EXPECT_EQ(CFormula::ToInt64(1e300), INT64_MAX);
  EXPECT_EQ(CFormula::ToInt64(-1e300), INT64_MIN);
  EXPECT_EQ(CFormula::ToInt64(std::nan("")), 0);
}
