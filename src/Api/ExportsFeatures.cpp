// Feature and configuration exports: thin wrappers that reach the handle's device control through
// the call frame and run one feature call there (DeviceControl/FeatureCalls.h).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Api/ExportGuard.h"
#include "Api/ExportPath.h"
#include "Api/HandleRegistry.h"
#include "BrindleExt.h"
#include "DeviceControl/DeviceControl.h"
#include "DeviceControl/FeatureCalls.h"
#include "GenICam/GenApi/FeatureStream.h"
#include "Log/Logger.h"
#include "Manager/Manager.h"
#include "Platform/FileSystem.h"

using brindle::api::CallFrame;
using brindle::api::Guarded;
using brindle::feature::ERequiredType;
using GenApi::IFeatures;

namespace {

// Configuration files are text of a screenful or a few; this bounds what a load reads.
constexpr long kMaxConfigFile = 16L * 1024 * 1024;

// The way to the device control for the calls below. Since op runs inside the call frame, it may
// use the reference it is given, but must not store it. A handle without a device control gives
// CAML_STATUS_NOT_READY.
template <typename Op>
CAML_STATUS RunOnDeviceControl(const char* exportName, CAML_HANDLE hHandle, Op&& op) {
  return Guarded(exportName, [&] {
    return CallFrame(hHandle, [&](CManager& manager) {
      CDeviceControl* dc = manager.m_pDeviceControl;
      return dc != nullptr ? op(*dc) : CAML_STATUS_NOT_READY;
    });
  });
}

// One feature call of an export: the frame, then brindle::feature::RunFeatureCall.
template <typename Op>
CAML_STATUS Feature(const char* exportName, const char* call, CAML_HANDLE hHandle, const char* pName,
                    ERequiredType required, Op&& op) {
  // exportName is the name at the export boundary, while call is the short name given to
  // RunFeatureCall for its records. op gets the device control as well as the features, because
  // reporting a bad argument needs it.
  return RunOnDeviceControl(exportName, hHandle, [&](CDeviceControl& dc) {
    return brindle::feature::RunFeatureCall(dc, call, pName, required, [&](IFeatures& f) { return op(dc, f); });
  });
}

// Templated on the pointed-to type so that numbers, flags and whole structures share one check. It
// must run before the value is fetched: a null pointer then costs no access to the feature.
template <typename T>
CAML_STATUS CheckOutputPointer(CDeviceControl& dc, const char* call, const char* name, T* out) {
  return out == nullptr ? brindle::feature::BadArgument(dc, call, name, "the output pointer is null") : CAML_STATUS_OK;
}

// A typed read: checked output pointer, then *out = get(features).
template <typename T, typename Get>
CAML_STATUS GetValue(const char* exportName, const char* call, CAML_HANDLE hHandle, const char* pName,
                     ERequiredType required, T* out, Get&& get) {
  return Feature(exportName, call, hHandle, pName, required, [&](CDeviceControl& dc, IFeatures& f) {
    // The status is used as a condition, which works because CAML_STATUS_OK is zero; any other
    // status leaves at once. If get throws after this, the assignment never happens and the
    // caller's variable keeps its old value.
    if (const CAML_STATUS s = CheckOutputPointer(dc, call, pName, out)) return s;
    *out = get(f);
    return CAML_STATUS_OK;
  });
}

// A typed write: set(features).
template <typename Set>
CAML_STATUS SetValue(const char* exportName, const char* call, CAML_HANDLE hHandle, const char* pName,
                     ERequiredType required, Set&& set) {
  // set has no result that is looked at, so a setter can report failure only by throwing.
  // Returning normally counts as success.
  return Feature(exportName, call, hHandle, pName, required, [&](CDeviceControl&, IFeatures& f) {
    set(f);
    return CAML_STATUS_OK;
  });
}

// Writes the node itself, then its children one tab deeper, in their stored order. A root R
// holding category A, which holds feature B, gives "R", then tab and "A", then two tabs and "B",
// each on its own line. Unlike Flat, a feature found under two categories appears twice.
void Tree(const GenApi::SCategoryNode& node, int depth, std::string& out) {
  out.append(static_cast<size_t>(depth), '\t');
  out += node.Name;
  out += '\n';
  for (const GenApi::SCategoryNode& child : node.Children) Tree(child, depth + 1, out);
}

// Lists features without their categories: a category is entered but not written, and neither is
// the starting node. If A and B both hold Gain, the name appears once, at its first place. The
// search through seen is linear, so the cost grows with the square of the number of features.
void Flat(const GenApi::SCategoryNode& node, std::vector<std::string>& seen, std::string& out) {
  for (const GenApi::SCategoryNode& child : node.Children) {
    if (child.Type == GenApi::EFeatureType::Category) {
      // The same seen list goes down into the recursion; a fresh one per category would let
      // duplicates across categories through.
      Flat(child, seen, out);
    } else if (std::find(seen.begin(), seen.end(), child.Name) == seen.end()) {
      seen.push_back(child.Name);
      out += child.Name + '\n';
    }
  }
}

// The last item ends in a line break too, and an empty list gives an empty string.
std::string Lines(const GenICam::gcstring_vector& items) {
  std::string out;
  for (const auto& s : items) out += s + '\n';
  return out;
}

// The fields are fixed-size arrays that may be filled to the last byte with no zero. A 4-byte
// field holding "ABCD" gives four characters, one holding "AB" and two zeros gives two, and
// neither is read past its end.
std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// The camera's identity is taken from the device info kept in dc, not from its features, so
// building the header needs no access to the camera.
std::vector<std::string> SaveHeader(const CDeviceControl& dc) {
  const CamL_DEV_INFO& d = dc.m_stDevInfo;
  return {"GenApi persistence file (version 3.0.0)",
          "Device = " + FieldText(d.chManufacturerName, sizeof d.chManufacturerName) + "::" +
              FieldText(d.chModelName, sizeof d.chModelName) + " -- serial number " +
              FieldText(d.chSerialNumber, sizeof d.chSerialNumber) + " -- device version " +
              FieldText(d.chDeviceVersion, sizeof d.chDeviceVersion)};
}

// The report of the configuration exports: one line per item, "<kind>\t<name>\t<text>" (a
// difference: "differs\t<name>\t<camera value>\t<file value>"), cut after the last whole line that
// fits; *pnNeeded gets the whole report's size.
class CReport {
 public:
  // Add("differs", "Gain", "1", "2") gives four columns; without the last argument there are three
  // and no trailing tab. An empty name still keeps its column, so the text of a note stays in
  // third place.
  void Add(const char* kind, const std::string& name, const std::string& text, const std::string& more = {}) {
    m_text += std::string(kind) + '\t' + name + '\t' + text + (more.empty() ? "" : '\t' + more) + '\n';
    // The offset just past the line's end. Put cuts at these offsets and not at line breaks, so an
    // item whose text contains a line break is kept or dropped as a whole.
    m_lineEnds.push_back(m_text.size());
  }
  // Puts the report into the caller's buffer. A cut report is still a success: the caller sees the
  // cut by comparing *pnNeeded with the size it gave. dc is used for nothing but the refusal of a
  // null buffer, which the load exports depend on.
  CAML_STATUS Put(CDeviceControl& dc, const char* call, char* pReport, uint32_t nReportSize, uint32_t* pnNeeded) const {
    // Null with size 0 is allowed and is the way to ask for the needed size alone.
    if (pReport == nullptr && nReportSize != 0) return brindle::feature::BadArgument(dc, call, nullptr, "the report buffer is null");
    size_t fitting = 0;
    // The offsets rise, so the last one that passes is the largest. The strict comparison keeps a
    // byte for the closing zero: with ends at 10 and 25, a buffer of 25 gets 10 bytes and one of
    // 26 gets all 25.
    for (size_t end : m_lineEnds)
      if (end < nReportSize) fitting = end;
    // Counts the closing zero, so an empty report needs 1.
    if (pnNeeded != nullptr) *pnNeeded = static_cast<uint32_t>(m_text.size() + 1);
    // A size of 0 has no room even for the zero. With any other size the buffer ends up
    // terminated, as an empty string when not even the first line fits.
    if (nReportSize != 0) {
      std::memcpy(pReport, m_text.data(), fitting);
      pReport[fitting] = '\0';
    }
    return CAML_STATUS_OK;
  }
  // The older exports' form: "Name\treason" per line not set.
  std::string nameReasonLines;

 private:
  std::string m_text;
  // One entry per Add, in rising order; it must grow together with m_text, or Put would cut in the
  // wrong place.
  std::vector<size_t> m_lineEnds;
};

// "A: why; B: why" of the first problems, for a record that must stay short.
std::string ProblemList(const std::vector<GenApi::SFeatureProblem>& problems) {
  std::string list;
  for (const auto& p : problems) {
    // The length is tested before an entry is added, so the list can run past 400 by one entry. At
    // 390 characters another 50 still go in, making 442 with the separator, and the next problem
    // is replaced by "...".
    if (list.size() > 400) return list + "; ...";
    list += (list.empty() ? "" : "; ") + p.Feature + ": " + p.Explanation;
  }
  return list;
}

// Saves under the port lock; a GenICam failure gives its status. Left-out features are recorded in
// the report and logged: an Error when they make the save fail (not partial), else a Warning.
CAML_STATUS Save(CDeviceControl& dc, IFeatures& f, const char* call, bool partial, GenApi::SSaveResult* result,
                 CReport* report) {
  try {
    // The guard lives in the try block, so the port lock is free again before the failure is
    // reported or the records below are written. Keep the logging outside: other users of the port
    // would wait for it.
    brindle::rt::CLockGuard port(dc.m_csPortLock);
    *result = GenApi::SaveFeatureStream(f, SaveHeader(dc));
  } catch (const GenICam::GenericException& e) {
    return brindle::feature::Failed(dc, call, nullptr, e);
  }
  // Features that are not available don't make a save fail; they are reported and logged for
  // information only.
  for (const auto& p : result->NotAvailable) {
    report->Add("not available", p.Feature, p.Explanation);
    BRINDLE_LOG(LOG_LEVEL_INFO, "CDeviceControl::Feature", dc.m_chDevName, "[%s] Feature %s not saved: %s.", call,
                p.Feature.c_str(), p.Explanation.c_str());
  }
  // These do count. In a partial save each one is logged here; otherwise the single error below
  // names them together, so they are not logged twice.
  for (const auto& p : result->LeftOut) {
    report->Add("not saved", p.Feature, p.Explanation);
    if (partial)
      BRINDLE_LOG(LOG_LEVEL_WARNING, "CDeviceControl::Feature", dc.m_chDevName, "[%s] Feature %s not saved: %s.", call,
                  p.Feature.c_str(), p.Explanation.c_str());
  }
  // On the failing path result->Text may already hold the text of the features that could be read,
  // so callers must look at the status before using it.
  if (result->LeftOut.empty() || partial) return CAML_STATUS_OK;
  BRINDLE_LOG(LOG_LEVEL_ERROR, "CDeviceControl::Feature", dc.m_chDevName,
              "[%s] %u streamable features could not be saved, so nothing was saved (a partial save keeps the rest): "
              "%s.",
              call, static_cast<unsigned>(result->LeftOut.size()), ProblemList(result->LeftOut).c_str());
  return CAML_STATUS_DEVICE_ERROR;
}

// what completes the sentence "Cannot ... the file", so it has to be a verb phrase such as
// "write". The status is the same each time, which lets callers return this call directly.
CAML_STATUS FileFailed(CDeviceControl& dc, const char* call, const char* path, const char* what) {
  BRINDLE_LOG(LOG_LEVEL_ERROR, "CDeviceControl::Feature", dc.m_chDevName, "[%s] Cannot %s the file %s.", call, what,
              path);
  return CAML_STATUS_FILE_ERROR;
}

// Written to a new file of an unguessable name beside the target and renamed over it: an old
// configuration is never half replaced, and nothing planted beside it is written through.
CAML_STATUS WriteReplacing(CDeviceControl& dc, const char* call, const char* path, const std::string& text) {
  // Receives the name of the new file. It is needed for the rename and for removing the file on
  // each path that fails after its creation.
  std::string part;
  FILE* file = brindle::platform::CreateFileBeside(path, &part);
  if (file == nullptr) return FileFailed(dc, call, path, "create a new file beside");
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Closing writes out what is still buffered, so a full disk may show up only here. It stands on
  // its own line so that the file is closed even when the write fell short; folded into one
  // condition with &&, it would be skipped.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    brindle::platform::RemoveFile(part.c_str());
    return FileFailed(dc, call, part.c_str(), "write");
  }
  // Comes after the close, so the target gets the complete text. If the rename fails, the new file
  // is removed again and no stray copy stays beside the target.
  if (!brindle::platform::RenameReplacing(part.c_str(), path)) {
    brindle::platform::RemoveFile(part.c_str());
    return FileFailed(dc, call, path, "replace");
  }
  return CAML_STATUS_OK;
}

// The cheap refusals come first: name, flags, connection and target are all checked before the
// camera is read. The file is written last, and only after a save that returned CAML_STATUS_OK, so
// a failed save leaves an existing file as it was.
CAML_STATUS SaveToFile(CDeviceControl& dc, const char* call, brindle::api::ExportPath where, uint32_t flags,
                       uint32_t* pnLeftOut, CReport* report) {
  std::string utf8;
  if (!where.Null() && !where.Convert(&utf8)) return CAML_STATUS_BAD_PARAMETER;
  // Points into utf8, which therefore has to live until the file is written. An absent name and an
  // empty one are refused alike.
  const char* path = where.Null() ? nullptr : utf8.c_str();
  if (path == nullptr || path[0] == '\0') return brindle::feature::BadArgument(dc, call, nullptr, "no file name given");
  // Any bit besides BRINDLE_SAVE_PARTIAL is refused, so a caller learns that a flag has no effect
  // instead of getting a plain save.
  if ((flags & ~BRINDLE_SAVE_PARTIAL) != 0) return brindle::feature::BadArgument(dc, call, nullptr, "unknown save flags");
  IFeatures* f = brindle::feature::Connected(dc, call);
  if (f == nullptr) return CAML_STATUS_NOT_READY;
  // Checked before the camera is read: a folder, device, FIFO or link is never replaced by a file.
  if (!brindle::platform::IsReplaceable(path)) return FileFailed(dc, call, path, "replace (it is not a regular file)");
  GenApi::SSaveResult result;
  const CAML_STATUS saved = Save(dc, *f, call, (flags & BRINDLE_SAVE_PARTIAL) != 0, &result, report);
  // Stored before the status is looked at, so a save that failed over left-out features still
  // tells how many there were. If reading stopped with a GenICam exception the count is 0;
  // refusals further up leave the variable unwritten.
  if (pnLeftOut != nullptr) *pnLeftOut = static_cast<uint32_t>(result.LeftOut.size());
  if (saved != CAML_STATUS_OK) return saved;
  return WriteReplacing(dc, call, path, result.Text);
}

// Handles with a load running, and those asked to stop it; a process-wide table of handle values,
// so that a cancel needs neither the handle's lock (the load holds it) nor its manager.
std::mutex g_loadsLock;
// A multiset because a load lets other calls on its handle run between lines, so a second load can
// begin before the first has ended. Each one has its own entry. Guarded by g_loadsLock, like the
// set below.
std::multiset<CAML_HANDLE> g_runningLoads;
// Holds a handle at most once, so one cancel applies to all loads running on it.
std::set<CAML_HANDLE> g_cancelledLoads;

// Registers a load for as long as the object lives, so each way out of LoadWith, exceptions
// included, takes the entry out again.
class CRunningLoad {
 public:
  explicit CRunningLoad(CAML_HANDLE h) : m_h(h) {
    std::lock_guard<std::mutex> guard(g_loadsLock);
    g_runningLoads.insert(m_h);
  }
  ~CRunningLoad() {
    std::lock_guard<std::mutex> guard(g_loadsLock);
    // Erases one entry through its iterator. Erasing by value would drop the entries of all loads
    // on this handle, and a cancel would then find none running.
    g_runningLoads.erase(g_runningLoads.find(m_h));
    // The cancel mark goes with the last load. With two loads on one handle, the first to end
    // leaves the mark so that the second sees it too; if it stayed after both, the next load would
    // stop at once.
    if (g_runningLoads.count(m_h) == 0) g_cancelledLoads.erase(m_h);
  }
  bool Cancelled() const {
    std::lock_guard<std::mutex> guard(g_loadsLock);
    return g_cancelledLoads.count(m_h) != 0;
  }
  // A copy would remove an entry it never added, and the second destructor would erase an iterator
  // that find did not fill.
  CRunningLoad(const CRunningLoad&) = delete;
  CRunningLoad& operator=(const CRunningLoad&) = delete;

 private:
  CAML_HANDLE m_h;
};

// Applies (or with BRINDLE_LOAD_DRY_RUN compares) a configuration text and fills the report.
CAML_STATUS LoadWith(CAML_HANDLE h, CDeviceControl& dc, IFeatures& f, const char* call, const std::string& text,
                     uint32_t flags, uint32_t* pnFailed, CReport* report) {
  // Refused before the load is registered, so a call with wrong flags never shows up as running to
  // a cancel.
  if ((flags & ~(BRINDLE_LOAD_DRY_RUN | BRINDLE_LOAD_FORCE)) != 0)
    return brindle::feature::BadArgument(dc, call, nullptr, "unknown load flags");
  // Declared before options, whose Cancelled function refers to it, so it is destroyed after them.
  const CRunningLoad running(h);
  GenApi::SLoadOptions options;
  options.DryRun = (flags & BRINDLE_LOAD_DRY_RUN) != 0;
  options.Force = (flags & BRINDLE_LOAD_FORCE) != 0;
  options.CameraModel = FieldText(dc.m_stDevInfo.chModelName, sizeof dc.m_stDevInfo.chModelName);
  options.Cancelled = [&running] { return running.Cancelled(); };
  // Between lines the handle's lock and the port lock are handed over in arrival order: other
  // threads' calls on the handle, the heartbeat and an upgrade's progress readings get their turn.
  struct SInterrupted {
    bool handleGone;  // destroyed meanwhile: nothing of it may be touched
  };
  // Gives up both locks and takes them back. The port lock goes first, since a call that is let in
  // may need it. Each throw leaves that lock in a different state: not held when the handle is
  // gone, held when the features are gone. The handlers below rely on this.
  options.BetweenLines = [&] {
    dc.m_csPortLock.Leave();
    if (!brindle::api::LetOthersIn(h)) throw SInterrupted{true};
    dc.m_csPortLock.Enter();
    // Disconnected meanwhile: the node map is gone.
    if (dc.m_NodeMap.GetFeatures() != &f) throw SInterrupted{false};
  };
  // Stays empty when the load ends in an exception; those paths return before the report is filled
  // and leave *pnFailed unwritten.
  GenApi::SLoadResult result;
  // Entered and left by hand instead of with CLockGuard. BetweenLines releases the lock in the
  // middle, and once the handle is destroyed a guard's destructor would touch a lock that no
  // longer exists.
  dc.m_csPortLock.Enter();
  try {
    result = GenApi::LoadFeatureStream(f, text, options);
  } catch (const SInterrupted& interrupted) {
    // dc may be gone, so the record carries an empty device name and the port lock is not left
    // here; BetweenLines had already left it.
    if (interrupted.handleGone) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, "CDeviceControl::Feature", "", "[%s] The handle was destroyed during the load.", call);
      return CAML_STATUS_BAD_HANDLE;
    }
    // The features were found missing after the lock had been taken again, so it must be left
    // here, as in the handler below.
    dc.m_csPortLock.Leave();
    BRINDLE_LOG(LOG_LEVEL_ERROR, "CDeviceControl::Feature", dc.m_chDevName,
                "[%s] The handle was disconnected during the load.", call);
    return CAML_STATUS_NOT_READY;
  } catch (const GenICam::GenericException& e) {
    dc.m_csPortLock.Leave();
    return brindle::feature::Failed(dc, call, nullptr, e);
  }
  // From here on only the collected result is used, so the port is free while the report is built
  // and logged.
  dc.m_csPortLock.Leave();
  for (const std::string& note : result.Notes) {
    report->Add("note", "", note);
    BRINDLE_LOG(LOG_LEVEL_WARNING, "CDeviceControl::Feature", dc.m_chDevName, "[%s] %s.", call, note.c_str());
  }
  // Differences go into the report without a log record: they are what a comparison is asked for,
  // not failures.
  for (const auto& d : result.Differences) report->Add("differs", d.Feature, d.CameraValue, d.FileValue);
  for (const auto& p : result.Problems) {
    report->Add("not set", p.Feature, p.Explanation);
    // The same problem is kept in the older two-column form, which PutOldReport hands out. Notes
    // and differences are left out of it.
    report->nameReasonLines += p.Feature + '\t' + p.Explanation + '\n';
    BRINDLE_LOG(LOG_LEVEL_ERROR, "CDeviceControl::Feature", dc.m_chDevName, "[%s] Feature %s not set: %s.", call,
                p.Feature.c_str(), p.Explanation.c_str());
  }
  // Two problems and three differences give 5. It is stored before the outcomes below are sorted
  // out, so a refused or cancelled load reports its count as well.
  if (pnFailed != nullptr) *pnFailed = static_cast<uint32_t>(result.Problems.size() + result.Differences.size());
  // The order of these tests decides the status: a refused text is the caller's mistake, and it is
  // told apart before a cancel or single problems are considered.
  if (!result.Refused.empty()) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, "CDeviceControl::Feature", dc.m_chDevName, "[%s] Nothing was loaded: %s.", call,
                result.Refused.c_str());
    return CAML_STATUS_BAD_PARAMETER;
  }
  // Nothing here takes back the settings already applied, so the record says how many there were.
  if (result.Cancelled) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, "CDeviceControl::Feature", dc.m_chDevName,
                "[%s] The load was cancelled after %u settings had been applied.", call,
                static_cast<unsigned>(result.Applied));
    return CAML_STATUS_DEVICE_ERROR;
  }
  // Differences alone do not fail the call: a comparison that finds some returns CAML_STATUS_OK
  // and shows them through *pnFailed and the report.
  if (result.Problems.empty()) return CAML_STATUS_OK;
  // The total is what failed plus what was applied: 2 problems and 48 applied settings are logged
  // as "2 of 50".
  BRINDLE_LOG(LOG_LEVEL_ERROR, "CDeviceControl::Feature", dc.m_chDevName,
              "[%s] %u of %u settings could not be set.", call, static_cast<unsigned>(result.Problems.size()),
              static_cast<unsigned>(result.Problems.size() + result.Applied));
  return CAML_STATUS_DEVICE_ERROR;
}

// The old exports' report: "Name\treason" per line that failed.
CAML_STATUS PutOldReport(CDeviceControl& dc, const char* call, const std::string& report, char* pReport,
                         uint32_t nReportSize, uint32_t* pnNeeded) {
  if (pReport == nullptr && nReportSize != 0) return brindle::feature::BadArgument(dc, call, nullptr, "the report buffer is null");
  size_t fitting = 0;  // bytes of the whole lines that fit, with room for the zero
  // end is the index of a line break, so end + 1 is the length up to and including it. For two
  // lines of 4 bytes each, a buffer of 8 gets the first line, since 8 < 8 fails, and a buffer of 9
  // gets both.
  for (size_t end = report.find('\n'); end != std::string::npos; end = report.find('\n', end + 1))
    if (end + 1 < nReportSize) fitting = end + 1;
  if (pnNeeded != nullptr) *pnNeeded = static_cast<uint32_t>(report.size() + 1);
  if (nReportSize != 0) {
    std::memcpy(pReport, report.data(), fitting);
    pReport[fitting] = '\0';
  }
  return CAML_STATUS_OK;
}

// Reads a configuration file whole: regular files only, at most kMaxConfigFile bytes, text.
CAML_STATUS ReadConfigFile(CDeviceControl& dc, const char* call, brindle::api::ExportPath where, std::string* text) {
  std::string utf8;
  if (!where.Null() && !where.Convert(&utf8)) return CAML_STATUS_BAD_PARAMETER;
  const char* path = where.Null() ? nullptr : utf8.c_str();
  if (path == nullptr || path[0] == '\0') return brindle::feature::BadArgument(dc, call, nullptr, "no file name given");
  brindle::platform::OpenError why = brindle::platform::OpenError::kNone;
  FILE* file = brindle::platform::OpenFile(path, "rb", false, &why);
  if (file == nullptr)
    return FileFailed(dc, call, path, why == brindle::platform::OpenError::kNotRegular ? "open (it is not a regular file)" : "open");
  // A negative size is taken as a failure to find it out, and is refused below together with sizes
  // over the limit.
  const int64_t size = brindle::platform::FileSize(file);
  // The limit is tested before the buffer is sized, so a huge file costs no memory.
  if (size >= 0 && size <= kMaxConfigFile) {
    text->resize(static_cast<size_t>(size));
    // A short read empties the text. That is the sign tested after the close: an empty text from a
    // file whose size was not 0. An empty file skips the read and is accepted as an empty text.
    if (size > 0 && std::fread(&(*text)[0], 1, text->size(), file) != text->size()) text->clear(), text->shrink_to_fit();
  }
  std::fclose(file);
  if (size < 0 || size > kMaxConfigFile) return FileFailed(dc, call, path, "read (larger than 16 MiB?)");
  if (size > 0 && text->empty()) return FileFailed(dc, call, path, "read");
  // A zero byte marks content that is not text. It is looked for after the read failures, so those
  // get their own message.
  if (text->find('\0') != std::string::npos) return FileFailed(dc, call, path, "use (not a text file)");
  return CAML_STATUS_OK;
}

}  // namespace

extern "C" {

// Doesn't go through RunFeatureCall, as no single feature is named, so it checks the connection,
// takes the port lock and catches GenICam exceptions itself.
CAML_API CAML_STATUS CAML_CALL Brindle_ListFeatures(CAML_HANDLE hHandle, const char* pCategory, uint32_t nMode,
                                                    char* pText, uint32_t nSize, uint32_t* pnNeeded) {
  const char* call = "ListFeatures";
  // A null category and an empty one both mean the root of the tree.
  const bool root = pCategory == nullptr || pCategory[0] == '\0';
  return RunOnDeviceControl("Brindle_ListFeatures", hHandle, [&](CDeviceControl& dc) {
    // Relies on BRINDLE_LIST_NODES being the highest mode; a new mode above it needs this test
    // changed. The plain else further down takes the remaining mode as the flat list.
    if (nMode > BRINDLE_LIST_NODES) return brindle::feature::BadArgument(dc, call, pCategory, "unknown list mode");
    IFeatures* f = brindle::feature::Connected(dc, call);
    if (f == nullptr) return CAML_STATUS_NOT_READY;
    try {
      brindle::rt::CLockGuard port(dc.m_csPortLock);
      std::string out;
      // The list of nodes covers the whole description; pCategory does not narrow it and serves
      // only as the name given to PutText.
      if (nMode == BRINDLE_LIST_NODES) {
        out = Lines(f->GetNodeNames());
      } else {
        // A named category has to exist as a category before its tree is asked for. The root needs
        // no such check, but a description without one is refused with its own message.
        if (!root) {
          const CAML_STATUS checked = brindle::feature::CheckFeature(dc, *f, call, pCategory, ERequiredType::Category);
          if (checked != CAML_STATUS_OK) return checked;
        } else if (f->GetRootCategory().empty()) {
          return brindle::feature::BadArgument(dc, call, pCategory, "the description has no root category");
        }
        const GenApi::SCategoryNode tree = f->GetCategoryTree(root ? GenICam::gcstring() : GenICam::gcstring(pCategory));
        if (nMode == BRINDLE_LIST_TREE) {
          Tree(tree, 0, out);
        } else {
          std::vector<std::string> seen;
          Flat(tree, seen, out);
        }
      }
      return brindle::feature::PutText(dc, call, pCategory, out, pText, nSize, pnNeeded);
    } catch (const GenICam::GenericException& e) {
      return brindle::feature::Failed(dc, call, pCategory, e);
    }
  });
}

CAML_API CAML_STATUS CAML_CALL Brindle_DescribeFeature(CAML_HANDLE hHandle, const char* pName,
                                                       BRINDLE_FEATURE_INFO* pInfo) {
  return Feature("Brindle_DescribeFeature", "DescribeFeature", hHandle, pName, ERequiredType::Any,
                 [&](CDeviceControl& dc, IFeatures& f) {
                   // Checked before Describe, so a null pointer is refused without collecting the
                   // feature's properties.
                   if (const CAML_STATUS s = CheckOutputPointer(dc, "DescribeFeature", pName, pInfo)) return s;
                   const GenApi::SFeatureInfo d = f.Describe(pName);
                   // Filled as a local copy that starts out all zero and is assigned in one step
                   // at the end. If Describe throws, the caller's structure stays as it was.
                   BRINDLE_FEATURE_INFO info{};
                   info.nType = static_cast<uint32_t>(d.Type);
                   info.nAccessMode = static_cast<uint32_t>(d.AccessMode);
                   info.nVisibility = static_cast<uint32_t>(d.Visibility);
                   info.nRepresentation = static_cast<uint32_t>(d.Representation);
                   info.nDisplayNotation = static_cast<uint32_t>(d.DisplayNotation);
                   info.nDisplayPrecision = static_cast<int32_t>(d.DisplayPrecision);
                   // Each property adds its own bit. A streamable feature with a range that
                   // selects nothing and isn't selected gets just the first two, provided it has
                   // no float increment.
                   info.nFlags = (d.Streamable ? BRINDLE_FEATURE_STREAMABLE : 0u) |
                                 (d.HasRange ? BRINDLE_FEATURE_HAS_RANGE : 0u) |
                                 (d.FloatHasInc ? BRINDLE_FEATURE_HAS_FLOAT_INC : 0u) |
                                 (!d.Selected.empty() ? BRINDLE_FEATURE_SELECTOR : 0u) |
                                 (!d.Selecting.empty() ? BRINDLE_FEATURE_SELECTED : 0u);
                   info.nEntryCount = static_cast<uint32_t>(d.Entries.size());
                   // Integer and float limits are both copied whatever the type is, so a caller
                   // has to go by nType and the range flag to know which of them mean something.
                   info.nMin = d.IntMin;
                   info.nMax = d.IntMax;
                   info.nInc = d.IntInc;
                   info.dMin = d.FloatMin;
                   info.dMax = d.FloatMax;
                   // 0.0 stands for "no increment"; the flag BRINDLE_FEATURE_HAS_FLOAT_INC says
                   // the same.
                   info.dInc = d.FloatHasInc ? d.FloatInc : 0.0;
                   info.nPollingTimeMs = d.PollingTime;
                   *pInfo = info;
                   return CAML_STATUS_OK;
                 });
}

CAML_API CAML_STATUS CAML_CALL Brindle_GetFeatureText(CAML_HANDLE hHandle, const char* pName, uint32_t nWhich,
                                                      char* pText, uint32_t nSize, uint32_t* pnNeeded) {
  const char* call = "GetFeatureText";
  return Feature("Brindle_GetFeatureText", call, hHandle, pName, ERequiredType::Any,
                 [&](CDeviceControl& dc, IFeatures& f) {
    // The full description is fetched for each kind of text, even when a single field of it is
    // returned.
    const GenApi::SFeatureInfo d = f.Describe(pName);
    std::string out;
    switch (nWhich) {
      case BRINDLE_TEXT_DISPLAY_NAME: out = d.DisplayName; break;
      case BRINDLE_TEXT_DESCRIPTION: out = d.Description; break;
      case BRINDLE_TEXT_TOOLTIP: out = d.ToolTip; break;
      case BRINDLE_TEXT_UNIT: out = d.Unit; break;
      case BRINDLE_TEXT_NODE_TYPE: out = d.NodeType; break;
      case BRINDLE_TEXT_ENTRIES:
        // One line per entry: symbolic name, number, and 1 or 0 for available. Entry A with value
        // 3 that can be chosen now gives "A", "3", "1" separated by tabs. Entries that aren't
        // implemented are skipped, so there can be fewer lines than nEntryCount.
        for (const GenApi::SEnumEntryInfo& e : d.Entries)
          if (e.IsImplemented) out += e.Symbolic + '\t' + std::to_string(e.Value) + (e.IsAvailable ? "\t1\n" : "\t0\n");
        break;
      case BRINDLE_TEXT_SELECTED: out = Lines(d.Selected); break;
      case BRINDLE_TEXT_SELECTING: out = Lines(d.Selecting); break;
      case BRINDLE_TEXT_CHILDREN: out = Lines(d.Children); break;
      case BRINDLE_TEXT_ACCESS_REASON: out = d.AccessReason; break;
      // The one kind that is not part of the description; it is asked of the features in a second
      // call.
      case BRINDLE_TEXT_DISPLAY_VALUE: out = f.GetDisplayText(pName); break;
      case BRINDLE_TEXT_ALIAS: out = d.Alias; break;
      default: return brindle::feature::BadArgument(dc, call, pName, "unknown text kind");
    }
    return brindle::feature::PutText(dc, call, pName, out, pText, nSize, pnNeeded);
  });
}

CAML_API CAML_STATUS CAML_CALL Brindle_GetInteger(CAML_HANDLE hHandle, const char* pName, int64_t* pnValue) {
  return GetValue("Brindle_GetInteger", "GetInteger", hHandle, pName, ERequiredType::Integer, pnValue,
                  [&](IFeatures& f) { return f.GetInteger(pName); });
}

CAML_API CAML_STATUS CAML_CALL Brindle_SetInteger(CAML_HANDLE hHandle, const char* pName, int64_t nValue) {
  return SetValue("Brindle_SetInteger", "SetInteger", hHandle, pName, ERequiredType::Integer,
                  [&](IFeatures& f) { f.SetInteger(pName, nValue); });
}

CAML_API CAML_STATUS CAML_CALL Brindle_GetFloat(CAML_HANDLE hHandle, const char* pName, double* pdValue) {
  return GetValue("Brindle_GetFloat", "GetFloat", hHandle, pName, ERequiredType::Float, pdValue,
                  [&](IFeatures& f) { return f.GetFloat(pName); });
}

CAML_API CAML_STATUS CAML_CALL Brindle_SetFloat(CAML_HANDLE hHandle, const char* pName, double dValue) {
  return SetValue("Brindle_SetFloat", "SetFloat", hHandle, pName, ERequiredType::Float,
                  [&](IFeatures& f) { f.SetFloat(pName, dValue); });
}

CAML_API CAML_STATUS CAML_CALL Brindle_GetEnumeration(CAML_HANDLE hHandle, const char* pName, char* pText,
                                                      uint32_t nSize, uint32_t* pnNeeded) {
  // Text results don't fit GetValue, which assigns to a single variable; they go through PutText,
  // which takes the caller's buffer, its size and the needed size.
  return Feature("Brindle_GetEnumeration", "GetEnumeration", hHandle, pName, ERequiredType::Enumeration,
                 [&](CDeviceControl& dc, IFeatures& f) {
                   return brindle::feature::PutText(dc, "GetEnumeration", pName, f.GetEnumeration(pName), pText, nSize,
                                                    pnNeeded);
                 });
}

CAML_API CAML_STATUS CAML_CALL Brindle_SetEnumeration(CAML_HANDLE hHandle, const char* pName, const char* pSymbolic) {
  return Feature("Brindle_SetEnumeration", "SetEnumeration", hHandle, pName, ERequiredType::Enumeration,
                 [&](CDeviceControl& dc, IFeatures& f) {
                   // Refused here because the name is converted to a string object for
                   // SetEnumeration.
                   if (pSymbolic == nullptr)
                     return brindle::feature::BadArgument(dc, "SetEnumeration", pName, "the entry name is null");
                   f.SetEnumeration(pName, pSymbolic);
                   return CAML_STATUS_OK;
                 });
}

// Gives the entry's number, where Brindle_GetEnumeration gives its symbolic name.
CAML_API CAML_STATUS CAML_CALL Brindle_GetEnumerationValue(CAML_HANDLE hHandle, const char* pName, int64_t* pnValue) {
  return GetValue("Brindle_GetEnumerationValue", "GetEnumerationValue", hHandle, pName, ERequiredType::Enumeration,
                  pnValue,
                  [&](IFeatures& f) { return f.GetEnumerationValue(pName); });
}

CAML_API CAML_STATUS CAML_CALL Brindle_SetEnumerationValue(CAML_HANDLE hHandle, const char* pName, int64_t nValue) {
  return SetValue("Brindle_SetEnumerationValue", "SetEnumerationValue", hHandle, pName, ERequiredType::Enumeration,
                  [&](IFeatures& f) { f.SetEnumerationValue(pName, nValue); });
}

CAML_API CAML_STATUS CAML_CALL Brindle_GetBoolean(CAML_HANDLE hHandle, const char* pName, uint8_t* pbValue) {
  // The C interface has no bool, so the value is turned into exactly 0 or 1 in a byte.
  return GetValue("Brindle_GetBoolean", "GetBoolean", hHandle, pName, ERequiredType::Boolean, pbValue,
                  [&](IFeatures& f) { return static_cast<uint8_t>(f.GetBoolean(pName) ? 1 : 0); });
}

CAML_API CAML_STATUS CAML_CALL Brindle_SetBoolean(CAML_HANDLE hHandle, const char* pName, uint8_t bValue) {
  // Any value other than 0 means true, so 2 switches the feature on just as 1 does.
  return SetValue("Brindle_SetBoolean", "SetBoolean", hHandle, pName, ERequiredType::Boolean,
                  [&](IFeatures& f) { f.SetBoolean(pName, bValue != 0); });
}

CAML_API CAML_STATUS CAML_CALL Brindle_GetString(CAML_HANDLE hHandle, const char* pName, char* pText, uint32_t nSize,
                                                 uint32_t* pnNeeded) {
  return Feature("Brindle_GetString", "GetString", hHandle, pName, ERequiredType::String,
                 [&](CDeviceControl& dc, IFeatures& f) {
    return brindle::feature::PutText(dc, "GetString", pName, f.GetString(pName), pText, nSize, pnNeeded);
  });
}

CAML_API CAML_STATUS CAML_CALL Brindle_SetString(CAML_HANDLE hHandle, const char* pName, const char* pValue) {
  return Feature("Brindle_SetString", "SetString", hHandle, pName, ERequiredType::String,
                 [&](CDeviceControl& dc, IFeatures& f) {
    if (pValue == nullptr) return brindle::feature::BadArgument(dc, "SetString", pName, "the value is null");
    f.SetString(pName, pValue);
    return CAML_STATUS_OK;
  });
}

CAML_API CAML_STATUS CAML_CALL Brindle_ExecuteCommand(CAML_HANDLE hHandle, const char* pName) {
  // A command has no value, so it runs as a setter that passes nothing. Whether it has finished is
  // asked separately with Brindle_IsCommandDone.
  return SetValue("Brindle_ExecuteCommand", "ExecuteCommand", hHandle, pName, ERequiredType::Command,
                  [&](IFeatures& f) { f.Execute(pName); });
}

CAML_API CAML_STATUS CAML_CALL Brindle_IsCommandDone(CAML_HANDLE hHandle, const char* pName, uint8_t* pbDone) {
  return GetValue("Brindle_IsCommandDone", "IsCommandDone", hHandle, pName, ERequiredType::Command, pbDone,
                  [&](IFeatures& f) { return static_cast<uint8_t>(f.IsDone(pName) ? 1 : 0); });
}

CAML_API CAML_STATUS CAML_CALL Brindle_GetFeatureValue(CAML_HANDLE hHandle, const char* pName, char* pText,
                                                       uint32_t nSize, uint32_t* pnNeeded) {
  return Feature("Brindle_GetFeatureValue", "GetFeatureValue", hHandle, pName, ERequiredType::Value,
                 [&](CDeviceControl& dc, IFeatures& f) {
                   // Floats get their text from FloatText rather than GetAsText; the other types
                   // use their own text form. The explicit std::string gives both branches the
                   // same type.
                   const std::string text = f.GetType(pName) == GenApi::EFeatureType::Float
                                                ? GenApi::FloatText(f.GetFloat(pName))
                                                : std::string(f.GetAsText(pName));
                   return brindle::feature::PutText(dc, "GetFeatureValue", pName, text, pText, nSize, pnNeeded);
                 });
}

CAML_API CAML_STATUS CAML_CALL Brindle_SetFeatureValue(CAML_HANDLE hHandle, const char* pName, const char* pValue) {
  return Feature("Brindle_SetFeatureValue", "SetFeatureValue", hHandle, pName, ERequiredType::Value,
                 [&](CDeviceControl& dc, IFeatures& f) {
                   if (pValue == nullptr) return brindle::feature::BadArgument(dc, "SetFeatureValue", pName, "the value is null");
                   f.SetFromText(pName, pValue);
                   return CAML_STATUS_OK;
                 });
}

CAML_API CAML_STATUS CAML_CALL Brindle_InvalidateFeatures(CAML_HANDLE hHandle, const char* pName) {
  const char* call = "InvalidateFeatures";
  // No name means all features. That path has no feature for RunFeatureCall to work on, so it
  // checks the connection and takes the port lock itself.
  if (pName == nullptr || pName[0] == '\0') {
    return RunOnDeviceControl("Brindle_InvalidateFeatures", hHandle, [&](CDeviceControl& dc) {
      IFeatures* f = brindle::feature::Connected(dc, call);
      if (f == nullptr) return CAML_STATUS_NOT_READY;
      brindle::rt::CLockGuard port(dc.m_csPortLock);
      f->InvalidateAll();
      return CAML_STATUS_OK;
    });
  }
  return Feature("Brindle_InvalidateFeatures", call, hHandle, pName, ERequiredType::Any,
                 [&](CDeviceControl&, IFeatures& f) {
    f.Invalidate(pName);
    return CAML_STATUS_OK;
  });
}

CAML_API CAML_STATUS CAML_CALL Brindle_SaveFeaturesToText(CAML_HANDLE hHandle, char* pText, uint32_t nSize,
                                                          uint32_t* pnNeeded) {
  const char* call = "SaveFeaturesToText";
  return RunOnDeviceControl("Brindle_SaveFeaturesToText", hHandle, [&](CDeviceControl& dc) {
    IFeatures* f = brindle::feature::Connected(dc, call);
    if (f == nullptr) return CAML_STATUS_NOT_READY;
    GenApi::SSaveResult result;
    CReport report;
    // Saved with partial off, so one streamable feature that can't be read gives an error and no
    // text. The report is dropped here; the reasons are in the log.
    if (const CAML_STATUS s = Save(dc, *f, call, false, &result, &report)) return s;
    return brindle::feature::PutText(dc, call, nullptr, result.Text, pText, nSize, pnNeeded);
  });
}

CAML_API CAML_STATUS CAML_CALL Brindle_SaveFeatures(CAML_HANDLE hHandle, const char* pFilePath) {
  return RunOnDeviceControl("Brindle_SaveFeatures", hHandle, [&](CDeviceControl& dc) {
    CReport report;
    // The first member of the path holds the char* form and the second the wide form; one of the
    // two stays null. Flags of 0 mean that a feature left out makes the save fail without writing
    // a file.
    return SaveToFile(dc, "SaveFeatures", {pFilePath, nullptr}, 0, nullptr, &report);
  });
}

CAML_API CAML_STATUS CAML_CALL Brindle_SaveFeaturesW(CAML_HANDLE hHandle, const wchar_t* pFilePath) {
  return RunOnDeviceControl("Brindle_SaveFeaturesW", hHandle, [&](CDeviceControl& dc) {
    CReport report;
    // Uses the same call name as the char* version, so the records of both look alike.
    return SaveToFile(dc, "SaveFeatures", {nullptr, pFilePath}, 0, nullptr, &report);
  });
}

CAML_API CAML_STATUS CAML_CALL Brindle_SaveFeaturesWith(CAML_HANDLE hHandle, const char* pFilePath, uint32_t nFlags,
                                                        uint32_t* pnLeftOut, char* pReport, uint32_t nReportSize,
                                                        uint32_t* pnNeeded) {
  const char* call = "SaveFeaturesWith";
  return RunOnDeviceControl("Brindle_SaveFeaturesWith", hHandle, [&](CDeviceControl& dc) {
    // Put makes the same check, but by then the file would already have been replaced; a bad
    // buffer has to be refused before anything is saved.
    if (pReport == nullptr && nReportSize != 0) return brindle::feature::BadArgument(dc, call, nullptr, "the report buffer is null");
    CReport report;
    const CAML_STATUS saved = SaveToFile(dc, call, {pFilePath, nullptr}, nFlags, pnLeftOut, &report);
    // The report is filled in after a failed save too, since that is when the caller needs the
    // reasons. The save's own status wins over that of the report.
    const CAML_STATUS put = report.Put(dc, call, pReport, nReportSize, pnNeeded);
    return saved != CAML_STATUS_OK ? saved : put;
  });
}

CAML_API CAML_STATUS CAML_CALL Brindle_LoadFeaturesFromText(CAML_HANDLE hHandle, const char* pText, uint32_t* pnFailed,
                                                            char* pReport, uint32_t nReportSize, uint32_t* pnNeeded) {
  const char* call = "LoadFeaturesFromText";
  return RunOnDeviceControl("Brindle_LoadFeaturesFromText", hHandle, [&](CDeviceControl& dc) {
    if (pText == nullptr) return brindle::feature::BadArgument(dc, call, nullptr, "the text is null");
    // Checked before the load, because the settings it applies are not taken back if the report
    // then can't be delivered.
    if (pReport == nullptr && nReportSize != 0) return brindle::feature::BadArgument(dc, call, nullptr, "the report buffer is null");
    IFeatures* f = brindle::feature::Connected(dc, call);
    if (f == nullptr) return CAML_STATUS_NOT_READY;
    CReport report;
    // This older form has no flags argument; it passes BRINDLE_LOAD_FORCE and never compares only.
    // pText ends at its first zero when it becomes a string.
    const CAML_STATUS loaded = LoadWith(hHandle, dc, *f, call, pText, BRINDLE_LOAD_FORCE, pnFailed, &report);
    // dc may no longer exist here if the handle was destroyed during the load. PutOldReport uses
    // it only to refuse a null buffer with a size, and that was ruled out above, so its status can
    // be ignored too. Don't add another use of dc after LoadWith.
    PutOldReport(dc, call, report.nameReasonLines, pReport, nReportSize, pnNeeded);
    return loaded;
  });
}

}  // extern "C"

namespace {

// The older load exports' body, for the char* path and its wide twin.
CAML_STATUS LoadFeaturesAt(const char* exportName, CAML_HANDLE hHandle, brindle::api::ExportPath where,
                           uint32_t* pnFailed, char* pReport, uint32_t nReportSize, uint32_t* pnNeeded) {
  const char* call = "LoadFeatures";
  return RunOnDeviceControl(exportName, hHandle, [&](CDeviceControl& dc) {
    // Comes before the file is opened and before any setting is applied, for the same reason as in
    // Brindle_LoadFeaturesFromText.
    if (pReport == nullptr && nReportSize != 0) return brindle::feature::BadArgument(dc, call, nullptr, "the report buffer is null");
    IFeatures* f = brindle::feature::Connected(dc, call);
    if (f == nullptr) return CAML_STATUS_NOT_READY;
    std::string text;
    // The file is read whole before the load starts, so a read error can't leave the camera half
    // configured.
    if (const CAML_STATUS s = ReadConfigFile(dc, call, where, &text)) return s;
    CReport report;
    const CAML_STATUS loaded = LoadWith(hHandle, dc, *f, call, text, BRINDLE_LOAD_FORCE, pnFailed, &report);
    PutOldReport(dc, call, report.nameReasonLines, pReport, nReportSize, pnNeeded);
    return loaded;
  });
}

}  // namespace

extern "C" {

CAML_API CAML_STATUS CAML_CALL Brindle_LoadFeatures(CAML_HANDLE hHandle, const char* pFilePath, uint32_t* pnFailed,
                                                    char* pReport, uint32_t nReportSize, uint32_t* pnNeeded) {
  return LoadFeaturesAt("Brindle_LoadFeatures", hHandle, {pFilePath, nullptr}, pnFailed, pReport, nReportSize,
                        pnNeeded);
}

CAML_API CAML_STATUS CAML_CALL Brindle_LoadFeaturesW(CAML_HANDLE hHandle, const wchar_t* pFilePath, uint32_t* pnFailed,
                                                     char* pReport, uint32_t nReportSize, uint32_t* pnNeeded) {
  return LoadFeaturesAt("Brindle_LoadFeaturesW", hHandle, {nullptr, pFilePath}, pnFailed, pReport, nReportSize,
                        pnNeeded);
}

CAML_API CAML_STATUS CAML_CALL Brindle_LoadFeaturesWith(CAML_HANDLE hHandle, const char* pFilePath, uint32_t nFlags,
                                                        uint32_t* pnFailed, char* pReport, uint32_t nReportSize,
                                                        uint32_t* pnNeeded) {
  const char* call = "LoadFeaturesWith";
  return RunOnDeviceControl("Brindle_LoadFeaturesWith", hHandle, [&](CDeviceControl& dc) {
    if (pReport == nullptr && nReportSize != 0) return brindle::feature::BadArgument(dc, call, nullptr, "the report buffer is null");
    IFeatures* f = brindle::feature::Connected(dc, call);
    if (f == nullptr) return CAML_STATUS_NOT_READY;
    std::string text;
    if (const CAML_STATUS s = ReadConfigFile(dc, call, {pFilePath, nullptr}, &text)) return s;
    CReport report;
    // The caller's flags are passed on unchanged, so BRINDLE_LOAD_FORCE is not implied here as it
    // is in the older load calls. A dry run counts its differences in *pnFailed.
    const CAML_STATUS loaded = LoadWith(hHandle, dc, *f, call, text, nFlags, pnFailed, &report);
    // The report is delivered whatever the load returned. As above, dc may be gone by now, and Put
    // does not touch it once the buffer has passed the check at the top.
    const CAML_STATUS put = report.Put(dc, call, pReport, nReportSize, pnNeeded);
    return loaded != CAML_STATUS_OK ? loaded : put;
  });
}

// Takes no call frame, as the load may be holding the handle's lock and the cancel would then wait
// for its turn. It returns once the mark is set and does not wait for the load to stop.
CAML_API CAML_STATUS CAML_CALL Brindle_CancelFeatureLoad(CAML_HANDLE hHandle) {
  return Guarded("Brindle_CancelFeatureLoad", [&] {
    std::lock_guard<std::mutex> guard(g_loadsLock);
    // Without a running load the mark would have nobody to clear it and would stop the next load
    // on this handle. The test and the insertion happen under one lock, so the load can't end
    // between them.
    if (g_runningLoads.count(hHandle) == 0) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, "CDeviceControl::Feature", "", "[CancelFeatureLoad] No load is running on this handle.");
      return CAML_STATUS_NOT_READY;
    }
    g_cancelledLoads.insert(hHandle);
    return CAML_STATUS_OK;
  });
}

}  // extern "C"
