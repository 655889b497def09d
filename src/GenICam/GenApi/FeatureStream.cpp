#include "GenICam/GenApi/FeatureStream.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "GenICam/GenApi/ConfigurationText.h"

namespace GenApi {

using GenICam::gcstring;
using GenICam::gcstring_vector;

const char* const kFeatureStreamMarker = "{05D8C294-F295-4dfb-9D01-096BD04049F4}";

namespace {

// At most this many values of one integer selector are walked (a selector over a wide register
// would otherwise make a save endless).
constexpr int64_t kMaxSelectorValues = 256;

// The port's own failures end a save; everything else is about one feature at one selector value.
bool PortFailure(const GenICam::GenericException& e) {
  return dynamic_cast<const GenICam::TimeoutException*>(&e) != nullptr ||
         dynamic_cast<const GenICam::RuntimeException*>(&e) != nullptr;
}

gcstring ValueText(IFeatures& f, const gcstring& name) {
  // Floats at full precision: the display precision would lose what a load must restore.
  if (f.GetType(name) == EFeatureType::Float) return FloatText(f.GetFloat(name));
  return f.GetAsText(name);
}

// The values a selector walks through: the available entries of an enumeration, the range of an
// integer (bounded).
std::vector<gcstring> SelectorValues(IFeatures& f, const gcstring& selector) {
  std::vector<gcstring> values;
  const SFeatureInfo info = f.Describe(selector);
  if (info.Type == EFeatureType::Enumeration) {
    for (const SEnumEntryInfo& e : info.Entries)
      if (e.IsImplemented && e.IsAvailable) values.push_back(e.Symbolic);
  } else if (info.Type == EFeatureType::Integer && info.HasRange) {
    const int64_t inc = info.IntInc > 0 ? info.IntInc : 1;
    for (int64_t v = info.IntMin, n = 0; v <= info.IntMax && n < kMaxSelectorValues; v += inc, ++n) {
      values.push_back(std::to_string(v));
      if (v > INT64_MAX - inc) break;
    }
  } else if (info.Type == EFeatureType::Boolean) {
    values = {"0", "1"};
  }
  return values;
}

// "Name[Selector=Value,...]": a feature at the selector values a walk has set.
gcstring Label(const gcstring& name, const std::vector<std::pair<gcstring, gcstring>>& context) {
  if (context.empty()) return name;
  gcstring label = name + "[";
  for (size_t i = 0; i < context.size(); ++i) label += (i ? "," : "") + context[i].first + "=" + context[i].second;
  return label + "]";
}

class CSaver {
 public:
  CSaver(IFeatures& f, SSaveResult* result) : m_f(f), m_result(result) {}

  void SaveAll(const gcstring_vector& header) {
    gcstring& out = m_result->Text;
    out = gcstring("# ") + kFeatureStreamMarker + "\n";
    for (const gcstring& line : header) out += "# " + line + "\n";
    const std::vector<SStreamableFeature> all = m_f.GetStreamableFeatures();
    // Selectors of a group are written with the group; features are grouped by their selector list.
    std::set<gcstring> selectors;
    std::map<gcstring_vector, std::vector<gcstring>> groups;
    for (const SStreamableFeature& s : all) {
      for (const gcstring& sel : s.Selectors) selectors.insert(sel);
      if (!s.Selectors.empty()) groups[s.Selectors].push_back(s.Name);
    }
    std::set<gcstring_vector> written;
    for (const SStreamableFeature& s : all) {
      if (s.Selectors.empty()) {
        if (selectors.count(s.Name) == 0) SaveLine(s.Name);
        continue;
      }
      if (!written.insert(s.Selectors).second) continue;
      SaveGroup(s.Selectors, groups[s.Selectors]);
    }
    // A selector nothing streamable depends on after all is still a setting of its own.
    for (const SStreamableFeature& s : all)
      if (s.Selectors.empty() && selectors.count(s.Name) != 0 && m_selectorsWritten.count(s.Name) == 0) SaveLine(s.Name);
  }

 private:
  void LeaveOut(const gcstring& name, const gcstring& why) { m_result->LeftOut.push_back({Label(name, m_context), why}); }

  // One "Name<TAB>Value" line for a feature that can be read now, locked or not.
  void SaveLine(const gcstring& name) {
    try {
      switch (m_f.GetAccessMode(name)) {
        case EAccessMode::NI: return;  // no setting of this camera
        case EAccessMode::NA: m_result->NotAvailable.push_back({Label(name, m_context), "not available now"}); return;
        case EAccessMode::WO: LeaveOut(name, "it can be written but not read"); return;
        case EAccessMode::RO:
        case EAccessMode::RW: break;
      }
      const gcstring value = ValueText(m_f, name);
      if (value.find_first_of("\r\n") != gcstring::npos) {
        LeaveOut(name, "its value holds a line break");
        return;
      }
      m_result->Text += name + "\t" + value + "\n";
    } catch (const GenICam::GenericException& e) {
      if (PortFailure(e)) throw;
      LeaveOut(name, gcstring("it cannot be read: ") + e.GetDescription());
    }
  }

  // Every combination of the selectors' values, each followed by the group's features; then the
  // selectors as they were.
  void SaveGroup(const gcstring_vector& selectors, const std::vector<gcstring>& features) {
    // What a selector that is not implemented (or not available now) selects is not either.
    try {
      for (const gcstring& sel : selectors) {
        const EAccessMode mode = m_f.GetAccessMode(sel);
        if (mode == EAccessMode::NI) return;
        if (mode == EAccessMode::NA) {
          for (const gcstring& name : features)
            m_result->NotAvailable.push_back({Label(name, m_context), "its selector " + sel + " is not available now"});
          return;
        }
      }
    } catch (const GenICam::GenericException& e) {
      if (PortFailure(e)) throw;
    }
    std::vector<gcstring> original;
    try {
      for (const gcstring& sel : selectors) original.push_back(m_f.GetAsText(sel));
    } catch (const GenICam::GenericException& e) {
      if (PortFailure(e)) throw;
      // A selector that cannot be read now: what it selects cannot be saved either.
      for (const gcstring& name : features) LeaveOut(name, gcstring("its selector cannot be read: ") + e.GetDescription());
      return;
    }
    SaveEachSelection(selectors, 0, features);
    for (size_t i = 0; i < selectors.size(); ++i) {
      // A locked selector keeps its value: it need not (and cannot) be written back.
      if (m_f.GetAsText(selectors[i]) != original[i]) m_f.SetFromText(selectors[i], original[i]);
      m_result->Text += selectors[i] + "\t" + original[i] + "\n";
      m_selectorsWritten.insert(selectors[i]);
    }
  }

  void SaveEachSelection(const gcstring_vector& selectors, size_t depth, const std::vector<gcstring>& features) {
    if (depth == selectors.size()) {
      for (const gcstring& name : features) SaveLine(name);
      return;
    }
    const gcstring& selector = selectors[depth];
    std::vector<gcstring> values;
    try {
      values = SelectorValues(m_f, selector);
    } catch (const GenICam::GenericException& e) {
      if (PortFailure(e)) throw;
      for (const gcstring& name : features) LeaveOut(name, gcstring("the values of ") + selector + " cannot be read: " + e.GetDescription());
      return;
    }
    for (const gcstring& value : values) {
      m_context.emplace_back(selector, value);
      try {
        // A selector locked at this value selects it without a write.
        if (m_f.GetAsText(selector) != value) m_f.SetFromText(selector, value);
      } catch (const GenICam::GenericException& e) {
        if (PortFailure(e)) throw;
        for (const gcstring& name : features) LeaveOut(name, selector + " cannot be set to " + value + ": " + e.GetDescription());
        m_context.pop_back();
        continue;
      }
      m_result->Text += selector + "\t" + value + "\n";
      SaveEachSelection(selectors, depth + 1, features);
      m_context.pop_back();
    }
  }

  IFeatures& m_f;
  SSaveResult* m_result;
  std::set<gcstring> m_selectorsWritten;
  std::vector<std::pair<gcstring, gcstring>> m_context;  // selector values of the walk, outermost first
};

// Whether the camera's value is the file's: the same text, or for floats the same number up to the
// last digits a camera may round away, or another spelling of the same value (hex for decimal,
// "true" for "1").
bool SameValue(IFeatures& f, const gcstring& name, const gcstring& wanted, gcstring* reads) {
  if (f.GetType(name) == EFeatureType::Float) {
    const double now = f.GetFloat(name);
    *reads = FloatText(now);
    char* end = nullptr;
    const double want = std::strtod(wanted.c_str(), &end);
    if (end == wanted.c_str() || *end != '\0') return *reads == wanted;
    return std::fabs(now - want) <= 1e-9 * std::fmax(1.0, std::fabs(want));
  }
  *reads = f.GetAsText(name);
  if (*reads == wanted) return true;
  if (f.GetType(name) == EFeatureType::Integer) {
    char* end = nullptr;
    const long long want = std::strtoll(wanted.c_str(), &end, 0);
    return end != wanted.c_str() && *end == '\0' && want == f.GetInteger(name);
  }
  if (f.GetType(name) == EFeatureType::Boolean) {
    const bool now = f.GetBoolean(name);
    const gcstring& w = wanted;
    return (now && (w == "1" || w == "true" || w == "True")) || (!now && (w == "0" || w == "false" || w == "False"));
  }
  return false;
}

// A refusal that another feature's state may lift: a lock, a range of now, an entry not available.
bool StateRefusal(const GenICam::GenericException& e) {
  return dynamic_cast<const GenICam::AccessException*>(&e) != nullptr ||
         dynamic_cast<const GenICam::OutOfRangeException*>(&e) != nullptr ||
         dynamic_cast<const GenICam::InvalidArgumentException*>(&e) != nullptr;
}

class CLoader {
 public:
  CLoader(IFeatures& f, const SLoadOptions& options, SLoadResult* result) : m_f(f), m_options(options), m_result(result) {}

  void LoadAll(const std::vector<SConfigurationLine>& settings) {
    for (const SConfigurationLine& line : settings) {
      if (!NextTurn()) return;
      CFeatureLock lock(m_f);
      ApplyFirstTime(line);
    }
    for (const SDeferred& d : m_deferred) {
      if (!NextTurn()) return;
      CFeatureLock lock(m_f);
      ApplySecondTime(d);
    }
    if (!NextTurn()) return;
    CFeatureLock lock(m_f);
    PutSelectorsBack();
    std::stable_sort(m_problems.begin(), m_problems.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& p : m_problems) m_result->Problems.push_back(std::move(p.second));
  }

 private:
  using Context = std::vector<std::pair<gcstring, gcstring>>;
  struct SDeferred {
    const SConfigurationLine* line;
    gcstring value;
    Context context;  // the selector values the line was meant for
  };

  // False once the load is cancelled; otherwise gives other users their turn first.
  bool NextTurn() {
    if (m_options.Cancelled && m_options.Cancelled()) {
      m_result->Cancelled = true;
      return false;
    }
    if (m_started && m_options.BetweenLines) m_options.BetweenLines();
    m_started = true;
    return true;
  }

  void Problem(const SConfigurationLine& line, const gcstring& name, const gcstring& why) {
    m_problems.emplace_back(line.LineNumber, SFeatureProblem{name, why});
  }

  bool IsSelector(const gcstring& name) {
    auto it = m_isSelector.find(name);
    if (it == m_isSelector.end()) it = m_isSelector.emplace(name, !m_f.Describe(name).Selected.empty()).first;
    return it->second;
  }

  // The selector values in effect for name now, as the file set them.
  Context ContextOf(const gcstring& name) {
    Context context;
    for (const gcstring& sel : m_f.Describe(name).Selecting) {
      const auto it = m_selectorValues.find(sel);
      if (it != m_selectorValues.end()) context.emplace_back(sel, it->second);
    }
    return context;
  }

  void ApplyFirstTime(const SConfigurationLine& line) {
    if (!line.Problem.empty()) {
      Problem(line, line.Name, line.Problem);
      return;
    }
    try {
      if (!m_f.HasFeature(line.Name)) {
        Problem(line, line.Name, "the camera has no such feature");
        return;
      }
      if (IsLinkRateFeature(line.Name)) {
        if (m_skippedRate.insert(line.Name).second)
          m_result->Notes.push_back(line.Name + " was not written: it sets the serial link's rate");
        return;
      }
      // Strings are taken as the save wrote them; every other value without blanks around it.
      const gcstring value = m_f.GetType(line.Name) == EFeatureType::String ? line.Value : TrimBlanks(line.Value);
      if (m_options.DryRun) {
        Compare(line, value);
        return;
      }
      try {
        Write(line, line.Name, value);
      } catch (const GenICam::GenericException& e) {
        if (PortFailure(e) || !StateRefusal(e)) throw;
        m_deferred.push_back({&line, value, ContextOf(line.Name)});
      }
    } catch (const GenICam::GenericException& e) {
      if (PortFailure(e)) throw;
      Problem(line, Label(line.Name, ContextOf(line.Name)), e.GetDescription());
    }
  }

  void ApplySecondTime(const SDeferred& d) {
    const gcstring label = Label(d.line->Name, d.context);
    try {
      for (const auto& [sel, value] : d.context)
        if (m_f.GetAsText(sel) != value) m_f.SetFromText(sel, value);
      Write(*d.line, d.line->Name, d.value);
    } catch (const GenICam::GenericException& e) {
      if (PortFailure(e)) throw;
      Problem(*d.line, label, e.GetDescription());
    }
  }

  void Write(const SConfigurationLine& line, const gcstring& name, const gcstring& value) {
    m_f.SetFromText(name, value);
    gcstring reads;
    if (!SameValue(m_f, name, value, &reads)) {
      Problem(line, Label(name, ContextOf(name)), "wrote " + value + ", reads back " + reads);
      return;
    }
    if (IsSelector(name)) m_selectorValues[name] = value;
    ++m_result->Applied;
  }

  // Dry run: a selector is set to read what it selects (and put back at the end); any other line is
  // compared with the camera.
  void Compare(const SConfigurationLine& line, const gcstring& value) {
    const gcstring& name = line.Name;
    if (IsSelector(name)) {
      if (m_cameraSelectors.count(name) == 0) m_cameraSelectors.emplace(name, m_f.GetAsText(name));
      m_selectorOrder.push_back(name);
      if (m_f.GetAsText(name) != value) m_f.SetFromText(name, value);
      m_selectorValues[name] = value;
      return;
    }
    gcstring reads;
    if (SameValue(m_f, name, value, &reads)) ++m_result->Applied;
    else m_result->Differences.push_back({Label(name, ContextOf(name)), reads, value});
  }

  // A load ends with each selector at the file's last value for it; a dry run with the camera's own,
  // the file's last value being compared with it.
  void PutSelectorsBack() {
    if (!m_options.DryRun) {
      for (const auto& [sel, value] : m_selectorValues) {
        try {
          if (m_f.GetAsText(sel) != value) m_f.SetFromText(sel, value);
        } catch (const GenICam::GenericException& e) {
          if (PortFailure(e)) throw;
        }
      }
      return;
    }
    std::set<gcstring> compared;
    for (auto it = m_selectorOrder.rbegin(); it != m_selectorOrder.rend(); ++it) {
      if (!compared.insert(*it).second) continue;
      const gcstring& camera = m_cameraSelectors[*it];
      if (m_f.GetAsText(*it) != camera) m_f.SetFromText(*it, camera);
      const gcstring& file = m_selectorValues[*it];
      if (camera == file) ++m_result->Applied;
      else m_result->Differences.push_back({*it, camera, file});
    }
  }

  IFeatures& m_f;
  const SLoadOptions& m_options;
  SLoadResult* m_result;
  bool m_started = false;
  std::vector<SDeferred> m_deferred;
  std::vector<std::pair<size_t, SFeatureProblem>> m_problems;  // with their line numbers
  std::map<gcstring, bool> m_isSelector;
  std::map<gcstring, gcstring> m_selectorValues;   // the file's last value of each selector
  std::map<gcstring, gcstring> m_cameraSelectors;  // dry run: each selector's value before
  std::vector<gcstring> m_selectorOrder;
  std::set<gcstring> m_skippedRate;
};

// Why a whole file is refused before any line is applied; "" when it may be loaded. Notes get the
// warnings that do not stop it.
gcstring CheckFile(const SConfigurationText& parsed, const SLoadOptions& options, std::vector<gcstring>* notes) {
  if (parsed.TooLong)
    return "the file has " + std::to_string(parsed.LineCount) + " lines, more than a configuration may have (" +
           std::to_string(kMaxConfigurationLines) + ")";
  if (!parsed.HasDeviceLine) {
    notes->push_back("the file names no camera model: it was not checked against this camera");
    return "";
  }
  if (options.CameraModel.empty() || parsed.Model == options.CameraModel) return "";
  const gcstring other = "the file was saved from a camera of model " + parsed.Model + ", this camera is a " +
                         options.CameraModel;
  if (!options.Force) return other + " (force the load to apply it anyway)";
  notes->push_back(other + ": applied as forced");
  return "";
}

}  // namespace

bool IsLinkRateFeature(const gcstring& name) {
  gcstring lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("baud") != gcstring::npos;
}

gcstring FloatText(double value) {
  char text[40];
  for (int precision = 6; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

SSaveResult SaveFeatureStream(IFeatures& features, const gcstring_vector& headerLines) {
  CFeatureLock lock(features);
  // What is saved is what the camera holds now, not what was cached earlier.
  features.InvalidateAll();
  SSaveResult result;
  CSaver(features, &result).SaveAll(headerLines);
  return result;
}

SLoadResult LoadFeatureStream(IFeatures& features, const gcstring& text, const SLoadOptions& options) {
  SLoadResult result;
  const SConfigurationText parsed = ParseConfigurationText(text);
  result.Refused = CheckFile(parsed, options, &result.Notes);
  if (!result.Refused.empty()) return result;
  CLoader(features, options, &result).LoadAll(parsed.Settings);
  return result;
}

}  // namespace GenApi
