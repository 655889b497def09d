// Camera features by name: the typed view of a node map that the feature exports, the configuration
// save/load and the command line are written on. Reached through INodeMap::GetFeatures().
//
// Every call takes the node map's lock (recursive, so a caller may hold it over several calls with
// CFeatureLock) and may throw GenICam::GenericException:
//   AccessException          - no such feature, the current access mode forbids the call, no port
//                              attached (after a port reset the map must be connected again);
//   OutOfRangeException      - a value outside Min/Max or off Inc (the text gives the range);
//   InvalidArgumentException - a text that is no value of the feature, an enum text or value that
//                              is no available entry;
//   LogicalErrorException    - the wrong type for the call, a formula dividing by zero, a cycle in
//                              the description, a broken reference, a camera value that is no
//                              entry of an enumeration (or neither OnValue nor OffValue);
//   what the port throws (TimeoutException, RuntimeException) passes through.
#pragma once

#include <cstdint>
#include <vector>

#include "GenICam/GCBase.h"

namespace GenApi {

// What a feature is to a user; the node's own element name is in SFeatureInfo::NodeType.
enum class EFeatureType { Integer, Float, Enumeration, Boolean, Command, String, Register, Category, Port, Other };

// Current access: not implemented, not available, write only, read only, read/write.
enum class EAccessMode { NI, NA, WO, RO, RW };

enum class EVisibility { Beginner, Expert, Guru, Invisible };

enum class ERepresentation { Linear, Logarithmic, Boolean, PureNumber, HexNumber, IPV4Address, MACAddress, Undefined };

enum class EDisplayNotation { Automatic, Fixed, Scientific };

// Names as the description spells them ("RW", "Expert", "HexNumber", ...).
const char* ToString(EFeatureType type);
const char* ToString(EAccessMode mode);
const char* ToString(EVisibility visibility);
const char* ToString(ERepresentation representation);

struct SEnumEntryInfo {
  GenICam::gcstring Symbolic;  // the entry's Symbolic, else its Name
  GenICam::gcstring Name;      // node name, e.g. "EnumEntry_PixelFormat_Mono8"
  GenICam::gcstring DisplayName;
  int64_t Value = 0;
  double NumericValue = 0;  // NumericValue when given, else Value
  bool IsImplemented = true;
  bool IsAvailable = true;
  EVisibility Visibility = EVisibility::Beginner;
};

struct SFeatureInfo {
  GenICam::gcstring Name;
  GenICam::gcstring NodeType;  // element name: "IntConverter", "MaskedIntReg", ...
  EFeatureType Type = EFeatureType::Other;
  EAccessMode AccessMode = EAccessMode::NI;  // now, with pIsImplemented/pIsAvailable/pIsLocked applied
  // Why AccessMode is not RW, naming the feature that makes it so and its value ("Width is locked:
  // TLParamsLocked = 1", "TriggerSoftware is not available: TriggerMode = Off (...)"); empty for RW.
  GenICam::gcstring AccessReason;
  EVisibility Visibility = EVisibility::Beginner;
  GenICam::gcstring DisplayName;  // the DisplayName, else the name
  GenICam::gcstring Description;
  GenICam::gcstring ToolTip;
  GenICam::gcstring Unit;
  ERepresentation Representation = ERepresentation::Undefined;
  EDisplayNotation DisplayNotation = EDisplayNotation::Automatic;
  int64_t DisplayPrecision = 6;
  bool Streamable = false;

  // Integer and Float: the range now. HasRange is false when it could not be read (RangeError says
  // why, e.g. the node is not available).
  bool HasRange = false;
  GenICam::gcstring RangeError;
  int64_t IntMin = 0, IntMax = 0, IntInc = 1;
  double FloatMin = 0, FloatMax = 0;
  bool FloatHasInc = false;
  double FloatInc = 0;

  std::vector<SEnumEntryInfo> Entries;  // Enumeration: every entry, available or not
  GenICam::gcstring_vector Selected;    // features this one selects (its pSelected)
  GenICam::gcstring_vector Selecting;   // selectors that select this one
  GenICam::gcstring_vector Children;    // Category: its pFeature names
  int64_t PollingTime = -1;             // ms, its own or its value node's; -1 when none
  GenICam::gcstring Alias;              // the node its pAlias names, empty when none
};

// One node of the category tree: a category with its children, or a feature (no children).
struct SCategoryNode {
  GenICam::gcstring Name;
  EFeatureType Type = EFeatureType::Other;
  std::vector<SCategoryNode> Children;
};

// A feature that belongs in a saved configuration, with the selectors it depends on (outermost
// first). Save writes it once per combination of its selectors' values, after setting them.
struct SStreamableFeature {
  GenICam::gcstring Name;
  GenICam::gcstring_vector Selectors;
};

class IFeatures {
 public:
  // Every node of the description, in document order.
  virtual GenICam::gcstring_vector GetNodeNames() = 0;
  // Every feature reachable from the root category, depth first, each once (categories included).
  virtual GenICam::gcstring_vector GetFeatureNames() = 0;
  // The root category's name ("Root"), empty when the description has none.
  virtual GenICam::gcstring GetRootCategory() = 0;
  // The tree below category (the root when empty). Cycles are cut at the repeated category.
  virtual SCategoryNode GetCategoryTree(const GenICam::gcstring& category = GenICam::gcstring()) = 0;
  virtual bool HasFeature(const GenICam::gcstring& name) = 0;
  virtual SFeatureInfo Describe(const GenICam::gcstring& name) = 0;
  virtual EFeatureType GetType(const GenICam::gcstring& name) = 0;
  virtual EAccessMode GetAccessMode(const GenICam::gcstring& name) = 0;

  virtual int64_t GetInteger(const GenICam::gcstring& name) = 0;
  virtual void SetInteger(const GenICam::gcstring& name, int64_t value) = 0;
  virtual double GetFloat(const GenICam::gcstring& name) = 0;
  virtual void SetFloat(const GenICam::gcstring& name, double value) = 0;
  // Enumeration: the current entry's symbolic name, or its integer value.
  virtual GenICam::gcstring GetEnumeration(const GenICam::gcstring& name) = 0;
  virtual int64_t GetEnumerationValue(const GenICam::gcstring& name) = 0;
  virtual void SetEnumeration(const GenICam::gcstring& name, const GenICam::gcstring& symbolic) = 0;
  virtual void SetEnumerationValue(const GenICam::gcstring& name, int64_t value) = 0;
  virtual bool GetBoolean(const GenICam::gcstring& name) = 0;
  virtual void SetBoolean(const GenICam::gcstring& name, bool value) = 0;
  virtual GenICam::gcstring GetString(const GenICam::gcstring& name) = 0;
  virtual void SetString(const GenICam::gcstring& name, const GenICam::gcstring& value) = 0;
  // Command: writes its CommandValue; IsDone reads back whether the camera has finished (a command
  // register that clears itself reads something other than the command value).
  virtual void Execute(const GenICam::gcstring& name) = 0;
  virtual bool IsDone(const GenICam::gcstring& name) = 0;
  // Register: raw bytes as the camera holds them.
  virtual std::vector<uint8_t> GetRegister(const GenICam::gcstring& name) = 0;
  virtual void SetRegister(const GenICam::gcstring& name, const std::vector<uint8_t>& bytes) = 0;

  // Any feature as text: Integer decimal (0x.. hex, dotted IPv4 or MAC by representation), Float
  // by its notation and precision, Enumeration its symbolic name, Boolean "1"/"0", String itself,
  // Register hexadecimal bytes. SetFromText takes the same forms (and true/false for Boolean, any
  // integer form for Integer).
  virtual GenICam::gcstring GetAsText(const GenICam::gcstring& name) = 0;
  virtual void SetFromText(const GenICam::gcstring& name, const GenICam::gcstring& text) = 0;
  // The value as the description says to show it: floats by their DisplayNotation and
  // DisplayPrecision, booleans "true"/"false", everything else as GetAsText.
  virtual GenICam::gcstring GetDisplayText(const GenICam::gcstring& name) = 0;

  // Forgets every cached register value (after raw memory writes).
  virtual void InvalidateAll() = 0;
  // Forgets what name and the nodes that depend on it have cached.
  virtual void Invalidate(const GenICam::gcstring& name) = 0;

  // The streamable features reachable from the root category (then the rest, document order), each
  // once, every selector before the features it selects.
  virtual std::vector<SStreamableFeature> GetStreamableFeatures() = 0;

  // The map's recursive lock, for callers that need several calls to see one state.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;

 protected:
  virtual ~IFeatures() = default;
};

class CFeatureLock {
 public:
  explicit CFeatureLock(IFeatures& features) : m_features(features) { m_features.Lock(); }
  ~CFeatureLock() { m_features.Unlock(); }
  CFeatureLock(const CFeatureLock&) = delete;
  CFeatureLock& operator=(const CFeatureLock&) = delete;

 private:
  IFeatures& m_features;
};

}  // namespace GenApi
