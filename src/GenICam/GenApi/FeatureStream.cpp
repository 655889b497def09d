#include "GenICam/GenApi/FeatureStream.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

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

class CSaver {
 public:
  CSaver(IFeatures& f, std::vector<SFeatureProblem>* leftOut) : m_f(f), m_leftOut(leftOut) {}

  gcstring SaveAll(const gcstring_vector& header) {
    gcstring out = gcstring("# ") + kFeatureStreamMarker + "\n";
    for (const gcstring& line : header) out += "# " + line + "\n";
    m_out = &out;
    const std::vector<SStreamableFeature> all = m_f.GetStreamableFeatures();
    // Selectors of a group are written with the group; features are grouped by their selector list.
    std::set<gcstring> selectors;
    std::map<gcstring_vector, std::vector<gcstring>> groups;
    std::vector<gcstring_vector> groupOrder;
    for (const SStreamableFeature& s : all) {
      for (const gcstring& sel : s.Selectors) selectors.insert(sel);
      if (s.Selectors.empty()) continue;
      auto [it, fresh] = groups.try_emplace(s.Selectors);
      if (fresh) groupOrder.push_back(s.Selectors);
      it->second.push_back(s.Name);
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
    return out;
  }

 private:
  // One "Name<TAB>Value" line, when the feature can be read and written now.
  void SaveLine(const gcstring& name) {
    try {
      if (m_f.GetAccessMode(name) != EAccessMode::RW) return;
      const gcstring value = ValueText(m_f, name);
      if (value.find_first_of("\r\n") != gcstring::npos) {
        if (m_leftOut) m_leftOut->push_back({name, "its value holds a line break"});
        return;
      }
      *m_out += name + "\t" + value + "\n";
    } catch (const GenICam::GenericException& e) {
      if (PortFailure(e)) throw;
    }
  }

  // Every combination of the selectors' values, each followed by the group's features; then the
  // selectors as they were.
  void SaveGroup(const gcstring_vector& selectors, const std::vector<gcstring>& features) {
    std::vector<gcstring> original;
    try {
      for (const gcstring& sel : selectors) original.push_back(m_f.GetAsText(sel));
    } catch (const GenICam::GenericException& e) {
      if (PortFailure(e)) throw;
      // A selector that cannot be read now: what it selects cannot be saved either.
      if (m_leftOut)
        for (const gcstring& name : features) m_leftOut->push_back({name, gcstring("its selector cannot be read: ") + e.GetDescription()});
      return;
    }
    SaveEachSelection(selectors, 0, features);
    for (size_t i = 0; i < selectors.size(); ++i) {
      m_f.SetFromText(selectors[i], original[i]);
      *m_out += selectors[i] + "\t" + original[i] + "\n";
      m_selectorsWritten.insert(selectors[i]);
    }
  }

  void SaveEachSelection(const gcstring_vector& selectors, size_t depth, const std::vector<gcstring>& features) {
    if (depth == selectors.size()) {
      for (const gcstring& name : features) SaveLine(name);
      return;
    }
    std::vector<gcstring> values;
    try {
      values = SelectorValues(m_f, selectors[depth]);
    } catch (const GenICam::GenericException& e) {
      if (PortFailure(e)) throw;
    }
    for (const gcstring& value : values) {
      try {
        m_f.SetFromText(selectors[depth], value);
      } catch (const GenICam::GenericException& e) {
        if (PortFailure(e)) throw;
        continue;  // a value the selector does not take now
      }
      *m_out += selectors[depth] + "\t" + value + "\n";
      SaveEachSelection(selectors, depth + 1, features);
    }
  }

  IFeatures& m_f;
  std::vector<SFeatureProblem>* m_leftOut;
  gcstring* m_out = nullptr;
  std::set<gcstring> m_selectorsWritten;
};

gcstring Trim(const gcstring& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Whether what reads back is what was written: the same text, or for floats the same number up to
// the last digits a camera may round away.
bool SameValue(IFeatures& f, const gcstring& name, const gcstring& wrote, gcstring* reads) {
  if (f.GetType(name) == EFeatureType::Float) {
    const double now = f.GetFloat(name);
    *reads = FloatText(now);
    char* end = nullptr;
    const double want = std::strtod(wrote.c_str(), &end);
    if (end == wrote.c_str()) return *reads == wrote;
    return std::fabs(now - want) <= 1e-9 * std::fmax(1.0, std::fabs(want));
  }
  *reads = f.GetAsText(name);
  if (*reads == wrote) return true;
  // Another spelling of the same value (hex for decimal, "true" for "1").
  const gcstring w = Trim(wrote);
  if (f.GetType(name) == EFeatureType::Integer) {
    char* end = nullptr;
    const long long want = std::strtoll(w.c_str(), &end, 0);
    return end != w.c_str() && *end == '\0' && want == f.GetInteger(name);
  }
  if (f.GetType(name) == EFeatureType::Boolean) {
    const bool now = f.GetBoolean(name);
    return (now && (w == "1" || w == "true" || w == "True")) || (!now && (w == "0" || w == "false" || w == "False"));
  }
  return false;
}

}  // namespace

gcstring FloatText(double value) {
  char text[40];
  for (int precision = 6; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

gcstring SaveFeatureStream(IFeatures& features, const gcstring_vector& headerLines,
                           std::vector<SFeatureProblem>* leftOut) {
  CFeatureLock lock(features);
  // What is saved is what the camera holds now, not what was cached earlier.
  features.InvalidateAll();
  return CSaver(features, leftOut).SaveAll(headerLines);
}

std::vector<SFeatureProblem> LoadFeatureStream(IFeatures& features, const gcstring& text, size_t* applied) {
  CFeatureLock lock(features);
  std::vector<SFeatureProblem> problems;
  size_t done = 0;
  size_t lineNumber = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == gcstring::npos) end = text.size();
    gcstring line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Trim(line).empty() || Trim(line)[0] == '#') continue;
    const size_t tab = line.find('\t');
    if (tab == gcstring::npos) {
      problems.push_back({Trim(line), "line " + std::to_string(lineNumber) + " has no tab between name and value"});
      continue;
    }
    const gcstring name = Trim(line.substr(0, tab));
    const gcstring value = line.substr(tab + 1);
    try {
      if (!features.HasFeature(name)) {
        problems.push_back({name, "the camera has no such feature"});
        continue;
      }
      features.SetFromText(name, value);
      gcstring reads;
      if (!SameValue(features, name, value, &reads)) {
        problems.push_back({name, "wrote " + value + ", reads back " + reads});
        continue;
      }
      ++done;
    } catch (const GenICam::GenericException& e) {
      problems.push_back({name, e.GetDescription()});
    }
  }
  if (applied) *applied = done;
  return problems;
}

}  // namespace GenApi
