// GenICam formulas (SwissKnife, Converter, IntSwissKnife, address formulas): parsed once into a
// postfix program, evaluated many times with integer (Int nodes) or floating-point semantics.
//
// Grammar, loosest binding first: ?: (right), ||, &&, |, ^, &, = <> (also == !=), < > <= >=,
// << >>, + -, * / %, ** (right), unary - + ~ !, then literals (decimal, 0x hex, 1.5, 2e-3),
// variables, PI, E and the functions SGN NEG ABS SQRT EXP LN LG SIN COS TAN ASIN ACOS ATAN TRUNC
// FLOOR CEIL ROUND (ROUND(x, n) rounds to n decimals). && || ?: evaluate only what they need.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace GenApi {

// Supplies variable values by their index in the list given to Parse; asked only for the
// variables an evaluation reaches.
class IFormulaVariables {
 public:
  virtual int64_t GetIntVariable(size_t index) = 0;
  virtual double GetFloatVariable(size_t index) = 0;

 protected:
  ~IFormulaVariables() = default;
};

class CFormula {
 public:
  // Throws LogicalErrorException naming the formula and the position on a syntax error or an
  // unknown name.
  void Parse(const std::string& text, const std::vector<std::string>& variables);
  bool Empty() const { return m_program.empty(); }
  const std::string& Text() const { return m_text; }

  // Throws LogicalErrorException on a division (or modulo) by zero. Float results follow IEEE 754:
  // one too large for a double is +-inf (EXP(1000), 1e308 * 10, 10 ** 400 alike), and one that is
  // not a number (SQRT(-1), LN(-1), inf - inf) is an error. Integers wrap at 64 bits.
  int64_t EvaluateInt(IFormulaVariables& variables) const;
  double EvaluateFloat(IFormulaVariables& variables) const;

  // Saturating, NaN as 0: how a float result becomes an integer.
  static int64_t ToInt64(double v);

 private:
  struct SOp {
    uint8_t code;
    uint8_t func;
    uint32_t arg;  // variable index, jump target
    int64_t i;
    double d;
  };
  friend class CFormulaParser;
  template <typename T>
  T Evaluate(IFormulaVariables& variables) const;

  std::string m_text;
  std::vector<SOp> m_program;
  size_t m_maxStack = 0;
};

}  // namespace GenApi
