// The feature commands (features, get, set, exec, describe, save, load): they operate the camera by
// the names of its description, through the library's Brindle_ feature exports.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <utility>
#include <vector>

#include "CommandTable.h"
#include "ConfigReport.h"
#include "Session.h"

namespace brindle::cli {

class FeatureCommands {
 public:
  struct LoadOutcome {
    uint32_t status = 0;
    std::vector<ReportLine> report;
  };

  // Adds the commands to the table, each run by RunChosenCommand.
  explicit FeatureCommands(CommandTable& table);
  // Connects and runs the command the command line chose; returns the exit code or throws Failure.
  int RunChosenCommand();

 private:
  int ShowTree(Camera& camera, int visibility);
  int GetValues(Camera& camera);
  int SetValues(Camera& camera, const std::vector<std::pair<std::string, std::string>>& assignments);
  int ExecuteCommand(Camera& camera);
  int DescribeFeature(Camera& camera);
  int SaveConfiguration(Camera& camera);
  int LoadConfiguration(Camera& camera);
  int CompareConfiguration(Camera& camera);
  // Stores the camera's settings in the user set and makes it the one the camera starts with.
  void Persist(Camera& camera);
  // Asks on the terminal unless --yes; throws when not confirmed.
  void ConfirmPersist();

  // One load of m_file (--force applied); a file refused whole ends the run.
  LoadOutcome RunLoad(Camera& camera, uint32_t flags, bool showNotes = true);

  const Options& m_options;
  CLI::App* m_features;
  CLI::App* m_get;
  CLI::App* m_set;
  CLI::App* m_exec;
  CLI::App* m_describe;
  CLI::App* m_save;
  CLI::App* m_load;
  CLI::App* m_diff;
  std::string m_category;
  std::string m_find;
  std::string m_visibility = "guru";
  std::vector<std::string> m_names;
  std::vector<std::string> m_assignments;
  std::string m_command;
  double m_execTimeout = 5.0;
  bool m_noWait = false;
  std::string m_feature;
  std::string m_file;
  bool m_partial = false;
  bool m_dryRun = false;
  bool m_force = false;
  bool m_yes = false;
  std::string m_persist;
};

}  // namespace brindle::cli
