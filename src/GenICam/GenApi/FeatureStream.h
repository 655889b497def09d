// A camera's configuration as text, in the form GenICam tools exchange: comment lines starting with
// '#', then one "Name<TAB>Value" line per streamable feature, a selected feature once per value of
// its selectors, each group after the selector lines that pick it and followed by the selectors'
// values as they were. Loading applies the lines in order and reads back what it wrote.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "GenICam/GCBase.h"
#include "GenICam/GenApi/Features.h"

namespace GenApi {

// A feature that a save left out or a load could not set, and why.
struct SFeatureProblem {
  GenICam::gcstring Feature;
  GenICam::gcstring Explanation;
};

// The marker line GenICam tools look for at the top of such a file.
extern const char* const kFeatureStreamMarker;

struct SSaveResult {
  GenICam::gcstring Text;
  // Streamable features that are implemented but could not be written as a line (not readable, a
  // read that failed, a value with a line break), with the selector values in brackets.
  std::vector<SFeatureProblem> LeftOut;
  // Features not available in the camera's present state (another feature's value rules them out);
  // the file holds that state, so they are named but do not make the save incomplete.
  std::vector<SFeatureProblem> NotAvailable;
};

// Saves under the map's lock. headerLines become comment lines after the marker. Every readable
// streamable feature is saved, locked or not; a feature not implemented is no setting. What the
// port throws while reading passes through: a partial configuration is no configuration. Two saves
// of an unchanged camera give the same text.
SSaveResult SaveFeatureStream(IFeatures& features, const GenICam::gcstring_vector& headerLines);

// True for a feature that sets the serial link's own rate: a load never writes it (the host's port
// would stay at the old rate).
bool IsLinkRateFeature(const GenICam::gcstring& name);

struct SLoadOptions {
  bool DryRun = false;  // compare only: selectors are set to read what they select, then put back
  bool Force = false;   // load a file saved from another model
  GenICam::gcstring CameraModel;  // compared with the file's device line
  // Asked between lines: true ends the load there.
  std::function<bool()> Cancelled;
  // Called between lines with the map's lock not held, so that other users get their turn.
  std::function<void()> BetweenLines;
};

// A value that differs in a dry run: Feature carries the selector values in brackets.
struct SFeatureDifference {
  GenICam::gcstring Feature;
  GenICam::gcstring CameraValue;
  GenICam::gcstring FileValue;
};

struct SLoadResult {
  // Not empty: nothing was applied, for this reason (a file over the line bound, another model).
  GenICam::gcstring Refused;
  bool Cancelled = false;
  std::vector<SFeatureProblem> Problems;  // lines not set (after the second try), in file order
  std::vector<GenICam::gcstring> Notes;   // warnings that do not fail the load
  std::vector<SFeatureDifference> Differences;  // dry run
  size_t Applied = 0;                     // lines set and read back as written (dry run: equal)
};

// Applies the lines in order; a line the camera refuses (a lock, a value out of the range of now,
// a feature not available) is tried once more after the rest, with its selectors as they were for
// it. Features that set the link rate are never written.
SLoadResult LoadFeatureStream(IFeatures& features, const GenICam::gcstring& text, const SLoadOptions& options);

// A double as the shortest decimal text that reads back as the same double.
GenICam::gcstring FloatText(double value);

}  // namespace GenApi
