// The feature commands (features, get, set, exec, describe, save, load): they operate the camera by
// the names of its description, through the library's Brindle_ feature exports.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <utility>
#include <vector>

#include "CommandTable.h"
#include "Session.h"

namespace brindle::cli {

class FeatureCommands {
 public:
  // Adds the commands to the table, each run by RunChosenCommand.
  explicit FeatureCommands(CommandTable& table);
  // Connects and runs the command the command line chose; returns the exit code or throws Failure.
  int RunChosenCommand();

 private:
  int ShowTree(CAML_HANDLE h, int visibility);
  int GetValues(CAML_HANDLE h);
  int SetValues(CAML_HANDLE h, const std::vector<std::pair<std::string, std::string>>& assignments);
  int ExecuteCommand(CAML_HANDLE h);
  int DescribeFeature(CAML_HANDLE h);
  int SaveConfiguration(CAML_HANDLE h);
  int LoadConfiguration(CAML_HANDLE h);

  const Options& m_options;
  CLI::App* m_features;
  CLI::App* m_get;
  CLI::App* m_set;
  CLI::App* m_exec;
  CLI::App* m_describe;
  CLI::App* m_save;
  CLI::App* m_load;
  std::string m_category;
  std::string m_visibility = "guru";
  std::vector<std::string> m_names;
  std::vector<std::string> m_assignments;
  std::string m_command;
  double m_execTimeout = 5.0;
  bool m_noWait = false;
  std::string m_feature;
  std::string m_file;
};

}  // namespace brindle::cli
