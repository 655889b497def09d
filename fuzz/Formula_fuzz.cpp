// Formula parser and evaluator: any text either fails to parse with a LogicalErrorException or
// gives a program that evaluates in both semantics without a crash (a division by zero is the one
// error evaluation may raise).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "GenICam/GCBase.h"
#include "GenICam/GenApi/Formula.h"

namespace {

class CVariables final : public GenApi::IFormulaVariables {
 public:
  int64_t GetIntVariable(size_t index) override { return static_cast<int64_t>(index * 7) - 5; }
  double GetFloatVariable(size_t index) override { return static_cast<double>(index) * 1.5 - 2; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const std::vector<std::string> names = {"TO", "FROM", "X", "Y", "SEL"};
  GenApi::CFormula formula;
  try {
    formula.Parse(text, names);
  } catch (const GenICam::LogicalErrorException&) {
    return 0;
  }
  CVariables variables;
  try {
    (void)formula.EvaluateInt(variables);
  } catch (const GenICam::LogicalErrorException&) {
  }
  try {
    (void)formula.EvaluateFloat(variables);
  } catch (const GenICam::LogicalErrorException&) {
  }
  return 0;
}
