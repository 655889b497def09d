// A camera's configuration as text, in the form GenICam tools exchange: comment lines starting with
// '#', then one "Name<TAB>Value" line per streamable feature, a selected feature once per value of
// its selectors, each group after the selector lines that pick it and followed by the selectors'
// values as they were. Loading applies the lines in order and reads back what it wrote.
#pragma once

#include <cstddef>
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

// Saves under the map's lock. headerLines become comment lines after the marker. A feature that
// cannot be read at some selector value (not available there) is left out without a problem; one
// whose value cannot be written as a line (a string with a line break) is left out with one. What
// the port throws while reading passes through: a partial configuration is no configuration.
GenICam::gcstring SaveFeatureStream(IFeatures& features, const GenICam::gcstring_vector& headerLines,
                                    std::vector<SFeatureProblem>* leftOut);

// Loads under the map's lock: every line is tried, also after a failure. Returns the problems
// (unknown feature, refused value, a value that reads back differently, a malformed line) in file
// order; *applied counts the lines set and read back as written.
std::vector<SFeatureProblem> LoadFeatureStream(IFeatures& features, const GenICam::gcstring& text, size_t* applied);

// A double as the shortest decimal text that reads back as the same double.
GenICam::gcstring FloatText(double value);

}  // namespace GenApi
