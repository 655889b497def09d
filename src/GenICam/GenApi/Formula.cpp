/*
 * Compiles a formula into a flat postfix program and runs it on a small value stack in 64-bit
 * integer or double arithmetic. CFormula::Parse stores the text and hands over to CFormulaParser,
 * a recursive descent that reads one token ahead and emits operations as it goes. Forward jumps
 * for ?:, && and || are patched once their target is known. Run then measures the stack depth by
 * which Evaluate sizes its buffer, so a successful Parse must come before an evaluation. Evaluate
 * takes its arithmetic from SIntMath or SFloatMath, chosen by the value type.
 */
#include "GenICam/GenApi/Formula.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "GenICam/GCBase.h"

namespace GenApi {

namespace {

// Run's depth count and the first switch of Evaluate take a code they don't list as binary: two
// values popped, one pushed. A new operation with another stack effect must be added in both
// places.
enum Code : uint8_t {
  kConst, kVar, kNeg, kBitNot, kLogNot, kAdd, kSub, kMul, kDiv, kMod, kPow, kShl, kShr, kAnd, kOr, kXor,
  kEq, kNe, kLt, kGt, kLe, kGe, kToBool,
  kJumpIfZeroKeep,     // && : top is zero -> jump, keeping it; else pop
  kJumpIfNonZeroKeep,  // || : top is non-zero -> jump, keeping it; else pop
  kJumpIfZeroPop,      // ?: : pop; zero -> jump
  kJump, kFunc, kRound2,
};

enum Func : uint8_t { fSgn, fNeg, fAbs, fSqrt, fExp, fLn, fLg, fSin, fCos, fTan, fAsin, fAcos, fAtan, fTrunc, fFloor, fCeil, fRound };

struct SFuncName {
  const char* name;
  Func func;
};
const SFuncName kFuncs[] = {{"SGN", fSgn},   {"NEG", fNeg},   {"ABS", fAbs},     {"SQRT", fSqrt},   {"EXP", fExp},
                            {"LN", fLn},     {"LG", fLg},     {"SIN", fSin},     {"COS", fCos},     {"TAN", fTan},
                            {"ASIN", fAsin}, {"ACOS", fAcos}, {"ATAN", fAtan},   {"TRUNC", fTrunc}, {"FLOOR", fFloor},
                            {"CEIL", fCeil}, {"ROUND", fRound}};

// Folds only the ASCII letters of a and leaves b as it is, so b must be given in upper case, as in
// kFuncs.
bool SameNoCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if ((a[i] >= 'a' && a[i] <= 'z' ? a[i] - 32 : a[i]) != b[i]) return false;
  return true;
}

constexpr double kPi = 3.14159265358979323846;
constexpr double kE = 2.71828182845904523536;

}  // namespace

// Casting a double outside the int64_t range is undefined in C++, hence the tests before the cast.
// The literal 9223372036854775807.0 rounds to 2^63, so >= catches the first double that is too
// large, while the next smaller one still fits.
int64_t CFormula::ToInt64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// Lives for one Parse call and refers to the formula, its text and the variable names without
// copying them. m_tok is the token not yet consumed: each grammar method starts on its first token
// and leaves m_tok on the one behind its last.
class CFormulaParser {
 public:
  CFormulaParser(CFormula& f, const std::vector<std::string>& vars) : m_f(f), m_vars(vars), m_s(f.m_text) {}

  void Run() {
    Next();
    Ternary();
    if (m_tok != kEnd) Fail("unexpected text");
    // Stack depth: every op's effect is known, jumps only skip balanced code.
    size_t depth = 0, max = 0;
    // The scan runs straight through both branches of ?:, so the result is an upper bound. For a ?
    // b : c the depth goes 1, 0, 1, 1, 2, although at run time only one of the branches leaves its
    // value.
    for (const auto& op : m_f.m_program) {
      switch (op.code) {
        case kConst: case kVar: ++depth; break;
        case kNeg: case kBitNot: case kLogNot: case kToBool: case kFunc: case kJump: break;
        case kJumpIfZeroKeep: case kJumpIfNonZeroKeep: case kJumpIfZeroPop: case kRound2: default: --depth; break;
      }
      if (depth > max) max = depth;
    }
    m_f.m_maxStack = max + 1;
  }

 private:
  enum Tok { kEnd, kNumber, kName, kOp, kLParen, kRParen, kComma, kQuestion, kColon };

  [[noreturn]] void Fail(const char* what) {
    GC_THROW_LOGICAL_ERROR("Formula \"%s\": %s at position %llu", m_s.c_str(), what,
                           static_cast<unsigned long long>(m_tokStart + 1));
  }

  void Emit(uint8_t code, uint32_t arg = 0, int64_t i = 0, double d = 0, uint8_t func = 0) {
    m_f.m_program.push_back(CFormula::SOp{code, func, arg, i, d});
  }
  // Taken just before Emit, this is the index of the operation about to be added, kept for
  // patching; taken after a branch, it is the target to patch in.
  uint32_t Here() const { return static_cast<uint32_t>(m_f.m_program.size()); }

  // strchr also finds the terminating zero of its set, so the extra test on the character keeps an
  // embedded zero byte from passing as blank space.
  void Next() {
    while (m_pos < m_s.size() && std::strchr(" \t\r\n", m_s[m_pos]) && m_s[m_pos]) ++m_pos;
    m_tokStart = m_pos;
    if (m_pos >= m_s.size()) {
      m_tok = kEnd;
      return;
    }
    const char c = m_s[m_pos];
    // A leading sign is never part of a number: -5 is the prefix operator applied to 5, and 3-2
    // stays a subtraction.
    if ((c >= '0' && c <= '9') || (c == '.' && m_pos + 1 < m_s.size() && m_s[m_pos + 1] >= '0' && m_s[m_pos + 1] <= '9')) {
      Number();
      return;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
      size_t end = m_pos + 1;
      for (; end < m_s.size(); ++end) {
        const char d = m_s[end];
        const bool word = (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') || (d >= '0' && d <= '9') || d == '_';
        // A dot joins a name to a following name part (Node.Max), never to a number.
        const bool dot = d == '.' && end + 1 < m_s.size() &&
                         ((m_s[end + 1] >= 'a' && m_s[end + 1] <= 'z') || (m_s[end + 1] >= 'A' && m_s[end + 1] <= 'Z') ||
                          m_s[end + 1] == '_');
        if (!word && !dot) break;
      }
      m_name.assign(m_s, m_pos, end - m_pos);
      m_pos = end;
      m_tok = kName;
      return;
    }
    // The first match wins, so a two-character operator must stand before the one-character
    // operator it begins with. With * ahead of **, 2**3 would be read as a multiplication followed
    // by a stray *.
    static const char* const kOps[] = {"**", "<<", ">>", "<=", ">=", "<>", "==", "!=", "&&", "||",
                                       "+",  "-",  "*",  "/",  "%",  "&",  "|",  "^",  "~",  "!", "=", "<", ">"};
    for (const char* op : kOps) {
      const size_t n = std::strlen(op);
      if (m_s.compare(m_pos, n, op) == 0) {
        m_op = op;
        m_pos += n;
        m_tok = kOp;
        return;
      }
    }
    ++m_pos;
    switch (c) {
      case '(': m_tok = kLParen; return;
      case ')': m_tok = kRParen; return;
      case ',': m_tok = kComma; return;
      case '?': m_tok = kQuestion; return;
      case ':': m_tok = kColon; return;
      default: Fail("unknown character");
    }
  }

  // Fills both m_int and m_dbl, because the program can be run with either semantics and kConst
  // carries the two values. 2.9 gives 2 and 2.9.
  void Number() {
    const char* begin = m_s.c_str() + m_pos;
    char* end = nullptr;
    if (begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
      // strtoull itself would skip blanks and accept a sign, so a hexadecimal digit is required
      // right behind the prefix.
      if (!std::isxdigit(static_cast<unsigned char>(begin[2]))) Fail("bad hexadecimal number");
      errno = 0;
      const unsigned long long v = std::strtoull(begin + 2, &end, 16);
      if (end == begin + 2 || errno == ERANGE) Fail("bad hexadecimal number");
      // Hexadecimal may use all 64 bits: 0xFFFFFFFFFFFFFFFF gives -1 here, while m_dbl gets the
      // unsigned value, about 1.8e19.
      m_int = static_cast<int64_t>(v);
      m_dbl = static_cast<double>(v);
    } else {
      size_t n = 0;
      bool isFloat = false;
      while (begin[n] >= '0' && begin[n] <= '9') ++n;
      // For .5 the run of digits is empty and the dot alone makes it a float. strtod then decides
      // how far the number reaches.
      if (begin[n] == '.' || begin[n] == 'e' || begin[n] == 'E') isFloat = true;
      if (isFloat) {
        m_dbl = std::strtod(begin, &end);
        m_int = CFormula::ToInt64(m_dbl);
      } else {
        errno = 0;
        const unsigned long long v = std::strtoull(begin, &end, 10);
        // The limit applies before any minus sign, which is a separate operator, so
        // 9223372036854775807 is the largest decimal integer literal.
        if (errno == ERANGE || v > static_cast<unsigned long long>(INT64_MAX)) Fail("number too large");
        m_int = static_cast<int64_t>(v);
        m_dbl = static_cast<double>(v);
      }
    }
    m_pos = static_cast<size_t>(end - m_s.c_str());
    m_tok = kNumber;
  }

  bool IsOp(const char* op) const { return m_tok == kOp && std::strcmp(m_op, op) == 0; }

  // Counted where the grammar can nest without bound (parentheses and ?: pass Ternary, prefix
  // operators Unary); each level costs up to fifteen small stack frames. Real files nest ?: some
  // twenty deep.
  void Enter() {
    if (++m_depth > 160) Fail("nested too deeply");
  }

  // a ? 1 : 2 becomes 0 kVar, 1 kJumpIfZeroPop to 4, 2 kConst 1, 3 kJump to 5, 4 kConst 2. Neither
  // target is known when its jump is emitted, so the index is kept and arg is filled in later. The
  // else branch calls Ternary again, which makes ?: right-associative.
  void Ternary() {
    Enter();
    Binary(0);
    if (m_tok == kQuestion) {
      Next();
      const uint32_t jElse = Here();
      Emit(kJumpIfZeroPop);
      Ternary();
      if (m_tok != kColon) Fail("':' expected");
      Next();
      const uint32_t jEnd = Here();
      Emit(kJump);
      m_f.m_program[jElse].arg = Here();
      Ternary();
      m_f.m_program[jEnd].arg = Here();
    }
    --m_depth;
  }

  // Binary levels, loosest first; below the last come the prefix operators and **.
  struct SLevel {
    // ops[i] belongs to codes[i]. Unused entries are null, and the first null ends the search in
    // Binary.
    const char* ops[6];
    uint8_t codes[6];
  };

  // Operands are parsed one level tighter, so tighter operators are emitted first. From level 2
  // on, the loop emits right after each right operand, which makes these operators
  // left-associative: 8-3-2 becomes 8 3 kSub 2 kSub, giving 3.
  void Binary(int level) {
    static const SLevel kLevels[] = {
        {{"||"}, {0}},
        {{"&&"}, {0}},
        {{"|"}, {kOr}},
        {{"^"}, {kXor}},
        {{"&"}, {kAnd}},
        {{"=", "==", "<>", "!="}, {kEq, kEq, kNe, kNe}},
        {{"<", ">", "<=", ">="}, {kLt, kGt, kLe, kGe}},
        {{"<<", ">>"}, {kShl, kShr}},
        {{"+", "-"}, {kAdd, kSub}},
        {{"*", "/", "%"}, {kMul, kDiv, kMod}},
    };
    if (level == 10) {
      Unary();
      return;
    }
    Binary(level + 1);
    // These two levels must be able to skip their right side, so they use jumps instead of the
    // codes in kLevels. In a && b && c both jumps lead to one kToBool, which turns the deciding
    // value into 0 or 1: 5 && 7 gives 1. Without an operator nothing is added and a plain 5 stays
    // 5.
    if (level <= 1) {
      const char* op = level == 0 ? "||" : "&&";
      if (IsOp(op)) {
        std::vector<uint32_t> jumps;
        while (IsOp(op)) {
          Next();
          jumps.push_back(Here());
          Emit(level == 0 ? kJumpIfNonZeroKeep : kJumpIfZeroKeep);
          Binary(level + 1);
        }
        for (uint32_t j : jumps) m_f.m_program[j].arg = Here();
        Emit(kToBool);
      }
      return;
    }
    for (;;) {
      const SLevel& l = kLevels[level];
      int found = -1;
      for (int i = 0; i < 6 && l.ops[i]; ++i)
        if (IsOp(l.ops[i])) found = i;
      if (found < 0) break;
      Next();
      Binary(level + 1);
      Emit(l.codes[found]);
    }
  }

  // Prefix operators bind looser than **, because Power is reached below them: -2**2 is -(2**2),
  // which is -4. Each is emitted after its operand, so the innermost one applies first. A plus
  // sign emits nothing.
  void Unary() {
    if (IsOp("-") || IsOp("+") || IsOp("~") || IsOp("!")) {
      // Kept in a local because Next overwrites m_op.
      const char sign = m_op[0];
      Enter();
      Next();
      Unary();
      --m_depth;
      if (sign == '-') Emit(kNeg);
      else if (sign == '~') Emit(kBitNot);
      else if (sign == '!') Emit(kLogNot);
    } else {
      Power();
    }
  }

  // The right operand passes through Unary and from there back to this method, so 2**3**2 is 2**9,
  // which is 512.
  void Power() {
    Primary();
    if (IsOp("**")) {
      Next();
      Unary();  // right-associative; 2**-1 is allowed
      Emit(kPow);
    }
  }

  void Primary() {
    if (m_tok == kNumber) {
      Emit(kConst, 0, m_int, m_dbl);
      Next();
    } else if (m_tok == kLParen) {
      Next();
      Ternary();
      if (m_tok != kRParen) Fail("')' expected");
      Next();
    } else if (m_tok == kName) {
      // Copied because Next reuses m_name when the following token is a name too.
      const std::string name = m_name;
      Next();
      // Variables are tried first, so one named E or PI hides the constant. Variable names must
      // match in case; function names and PI match in any case, and the constant E only in upper
      // case.
      for (size_t i = 0; i < m_vars.size(); ++i)
        if (m_vars[i] == name) {
          Emit(kVar, static_cast<uint32_t>(i));
          return;
        }
      if (m_tok == kLParen) {
        Func func = fSgn;
        bool known = false;
        for (const auto& f : kFuncs)
          if (SameNoCase(name, f.name)) {
            func = f.func;
            known = true;
          }
        if (!known) Fail(("unknown function " + name).c_str());
        Next();
        Ternary();
        // ROUND alone takes a second argument. For another function the comma stays in m_tok and
        // ends in the missing parenthesis error below.
        if (m_tok == kComma && func == fRound) {
          Next();
          Ternary();
          Emit(kRound2);
        } else {
          Emit(kFunc, 0, 0, 0, func);
        }
        if (m_tok != kRParen) Fail("')' expected");
        Next();
      } else if (SameNoCase(name, "PI")) {
        // The integer argument is the truncated constant, so integer evaluation sees PI as 3 and,
        // below, E as 2.
        Emit(kConst, 0, 3, kPi);
      } else if (name == "E") {
        Emit(kConst, 0, 2, kE);
      } else {
        Fail(("unknown name " + name).c_str());
      }
    } else {
      Fail(m_tok == kEnd ? "unexpected end" : "value expected");
    }
  }

  CFormula& m_f;
  const std::vector<std::string>& m_vars;
  const std::string& m_s;
  size_t m_pos = 0, m_tokStart = 0;
  Tok m_tok = kEnd;
  const char* m_op = "";
  std::string m_name;
  int64_t m_int = 0;
  double m_dbl = 0;
  int m_depth = 0;
};

void CFormula::Parse(const std::string& text, const std::vector<std::string>& variables) {
  // The parser reads this member through a reference, so the text must be stored before the parser
  // is built. Errors during evaluation quote it as well.
  m_text = text;
  m_program.clear();
  CFormulaParser(*this, variables).Run();
}

namespace {

[[noreturn]] void DivideByZero(const std::string& text) {
  GC_THROW_LOGICAL_ERROR("Formula \"%s\": division by zero", text.c_str());
}

// Arithmetic of each semantics: integers wrap like the 64-bit registers they model, never overflow
// into undefined behaviour.
struct SIntMath {
  using T = int64_t;
  static T Add(T a, T b) { return static_cast<T>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
  static T Sub(T a, T b) { return static_cast<T>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
  static T Mul(T a, T b) { return static_cast<T>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
  static T Neg(T a) { return static_cast<T>(0 - static_cast<uint64_t>(a)); }
  static T Div(T a, T b, const std::string& f) {
    if (b == 0) DivideByZero(f);
    // INT64_MIN / -1 does not fit in 64 bits and is undefined in C++; Neg wraps it back to
    // INT64_MIN. Mod avoids the same division and can return 0, since -1 divides every integer.
    if (b == -1) return Neg(a);
    return a / b;
  }
  static T Mod(T a, T b, const std::string& f) {
    if (b == 0) DivideByZero(f);
    if (b == -1) return 0;
    return a % b;
  }
  // A negative exponent gives the truncated fraction: 2**-1 is 0, only 1 and -1 keep their
  // magnitude, and 0 counts as a division by zero. Otherwise the base is squared once per bit of
  // b: for 3**5 the bits of 5 select 3 and 81, giving 243. Even a huge b takes at most 63 rounds.
  static T Pow(T a, T b, const std::string& f) {
    if (b < 0) {
      if (a == 0) DivideByZero(f);
      if (a == 1) return 1;
      if (a == -1) return (b & 1) ? -1 : 1;
      return 0;
    }
    uint64_t result = 1, base = static_cast<uint64_t>(a);
    for (uint64_t e = static_cast<uint64_t>(b); e; e >>= 1) {
      if (e & 1) result *= base;
      base *= base;
    }
    return static_cast<T>(result);
  }
  static int64_t I(T a) { return a; }
  static T FromI(int64_t a) { return a; }
  static double D(T a) { return static_cast<double>(a); }
  static T FromD(double d) { return CFormula::ToInt64(d); }
  static T Const(const int64_t i, double) { return i; }
  static T Func(uint8_t func, T a) {
    switch (func) {
      case fSgn: return a > 0 ? 1 : a < 0 ? -1 : 0;
      case fNeg: return Neg(a);
      case fAbs: return a < 0 ? Neg(a) : a;
      case fTrunc: case fFloor: case fCeil: case fRound: return a;
      // The remaining functions have no exact integer form, so they are computed as double and
      // truncated: SQRT(17) gives 4. A NaN comes back as 0, so SQRT(-1) is 0 here, whereas float
      // evaluation reports an error.
      default: return FromD(SFloatFunc(func, D(a)));
    }
  }
  static T Round2(T a, T) { return a; }
  static double SFloatFunc(uint8_t func, double a);
};

// Serves both semantics: SFloatMath::Func forwards here as well, so a change affects integer and
// float formulas.
double SIntMath::SFloatFunc(uint8_t func, double a) {
  switch (func) {
    case fSgn: return a > 0 ? 1 : a < 0 ? -1 : 0;
    case fNeg: return -a;
    case fAbs: return std::fabs(a);
    case fSqrt: return std::sqrt(a);
    case fExp: return std::exp(a);
    case fLn: return std::log(a);
    case fLg: return std::log10(a);
    case fSin: return std::sin(a);
    case fCos: return std::cos(a);
    case fTan: return std::tan(a);
    case fAsin: return std::asin(a);
    case fAcos: return std::acos(a);
    case fAtan: return std::atan(a);
    case fTrunc: return std::trunc(a);
    case fFloor: return std::floor(a);
    case fCeil: return std::ceil(a);
    case fRound: return std::round(a);
  }
  return a;
}

struct SFloatMath {
  using T = double;
  static T Add(T a, T b) { return a + b; }
  static T Sub(T a, T b) { return a - b; }
  static T Mul(T a, T b) { return a * b; }
  static T Neg(T a) { return -a; }
  static T Div(T a, T b, const std::string& f) {
    // -0.0 compares equal to 0 and is refused too. Without this test IEEE 754 division would
    // silently give an infinity or NaN.
    if (b == 0) DivideByZero(f);
    return a / b;
  }
  static T Mod(T a, T b, const std::string& f) {
    if (b == 0) DivideByZero(f);
    return std::fmod(a, b);
  }
  static T Pow(T a, T b, const std::string&) { return std::pow(a, b); }
  static int64_t I(T a) { return CFormula::ToInt64(a); }
  static T FromI(int64_t a) { return static_cast<double>(a); }
  static double D(T a) { return a; }
  static T FromD(double d) { return d; }
  static T Const(const int64_t, double d) { return d; }
  static T Func(uint8_t func, T a) { return SIntMath::SFloatFunc(func, a); }
  // n is cut to a whole number of decimals. ROUND(3.14159, 2) scales to 314.159, rounds to 314 and
  // gives 3.14; halves round away from zero.
  static T Round2(T a, T n) {
    const double scale = std::pow(10.0, std::trunc(n));
    return std::round(a * scale) / scale;
  }
};

template <typename T>
struct SMathOf;
template <>
struct SMathOf<int64_t> {
  using M = SIntMath;
};
template <>
struct SMathOf<double> {
  using M = SFloatMath;
};

// C++ leaves shifts by a negative count or by 64 and more undefined, so both functions settle
// these cases first. A negative count gives 0. From 64 on, a left shift has pushed out every bit,
// while a right shift leaves only copies of the sign: -8 shifted by 70 gives -1.
int64_t Shl(int64_t a, int64_t n) { return n < 0 || n >= 64 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(a) << n); }
int64_t Shr(int64_t a, int64_t n) {
  if (n < 0) return 0;
  if (n >= 64) return a < 0 ? -1 : 0;
  return a >> n;
}

}  // namespace

// Changes no member and keeps its stack local, so one parsed program can be run again and again,
// even from inside a variable's own evaluation. One-operand operations and jumps end in continue;
// what falls out of the first switch is binary.
template <typename T>
T CFormula::Evaluate(IFormulaVariables& variables) const {
  using M = typename SMathOf<T>::M;
  T local[32];
  std::vector<T> heap;
  T* stack = local;
  // Up to 32 slots no heap memory is needed. Pushes are not checked against the buffer, so
  // m_maxStack has to be at least the depth reached at run time.
  if (m_maxStack > 32) {
    heap.resize(m_maxStack);
    stack = heap.data();
  }
  size_t sp = 0;  // next free slot
  const size_t n = m_program.size();
  for (size_t pc = 0; pc < n; ++pc) {
    const SOp& op = m_program[pc];
    switch (op.code) {
      case kConst: stack[sp++] = M::Const(op.i, op.d); continue;
      case kVar:
        if constexpr (std::is_same_v<T, int64_t>) stack[sp++] = variables.GetIntVariable(op.arg);
        else stack[sp++] = variables.GetFloatVariable(op.arg);
        continue;
      case kNeg: stack[sp - 1] = M::Neg(stack[sp - 1]); continue;
      case kBitNot: stack[sp - 1] = M::FromI(~M::I(stack[sp - 1])); continue;
      case kLogNot: stack[sp - 1] = stack[sp - 1] == T(0) ? T(1) : T(0); continue;
      case kToBool: stack[sp - 1] = stack[sp - 1] != T(0) ? T(1) : T(0); continue;
      case kFunc: stack[sp - 1] = M::Func(op.func, stack[sp - 1]); continue;
      // The loop still adds one after continue, hence the target minus one. Targets lie behind
      // their jump, so arg is at least 1, and a target equal to n ends the loop.
      case kJump: pc = op.arg - 1; continue;
      case kJumpIfZeroKeep:
        if (stack[sp - 1] == T(0)) pc = op.arg - 1;
        else --sp;
        continue;
      case kJumpIfNonZeroKeep:
        if (stack[sp - 1] != T(0)) pc = op.arg - 1;
        else --sp;
        continue;
      case kJumpIfZeroPop:
        if (stack[--sp] == T(0)) pc = op.arg - 1;
        continue;
      default: break;
    }
    // b is the right operand and leaves the stack; a refers to the slot of the left operand, which
    // receives the result in place.
    const T b = stack[--sp];
    T& a = stack[sp - 1];
    switch (op.code) {
      case kAdd: a = M::Add(a, b); break;
      case kSub: a = M::Sub(a, b); break;
      case kMul: a = M::Mul(a, b); break;
      case kDiv: a = M::Div(a, b, m_text); break;
      case kMod: a = M::Mod(a, b, m_text); break;
      case kPow: a = M::Pow(a, b, m_text); break;
      // Shifts and bitwise operators work on integers in both semantics. In float evaluation the
      // operands are truncated first: 6.7 & 3 becomes 6 & 3, giving 2.
      case kShl: a = M::FromI(Shl(M::I(a), M::I(b))); break;
      case kShr: a = M::FromI(Shr(M::I(a), M::I(b))); break;
      case kAnd: a = M::FromI(M::I(a) & M::I(b)); break;
      case kOr: a = M::FromI(M::I(a) | M::I(b)); break;
      case kXor: a = M::FromI(M::I(a) ^ M::I(b)); break;
      case kEq: a = a == b ? T(1) : T(0); break;
      case kNe: a = a != b ? T(1) : T(0); break;
      case kLt: a = a < b ? T(1) : T(0); break;
      case kGt: a = a > b ? T(1) : T(0); break;
      case kLe: a = a <= b ? T(1) : T(0); break;
      case kGe: a = a >= b ? T(1) : T(0); break;
      case kRound2: a = M::Round2(a, b); break;
      default: break;
    }
  }
  // An empty program, as before the first Parse, evaluates to 0.
  const T result = sp ? stack[sp - 1] : T(0);
  if constexpr (std::is_same_v<T, double>) {
    if (std::isnan(result)) GC_THROW_LOGICAL_ERROR("Formula \"%s\": the result is not a number", m_text.c_str());
  }
  return result;
}

// These two calls instantiate the template for its two value types, which lets its body stay out
// of the header.
int64_t CFormula::EvaluateInt(IFormulaVariables& variables) const { return Evaluate<int64_t>(variables); }
double CFormula::EvaluateFloat(IFormulaVariables& variables) const { return Evaluate<double>(variables); }

}  // namespace GenApi
