// One function per subcommand; each returns the exit code or throws Failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Session.h"

namespace brindle::cli {

int RunList(const Options& options);
int RunPorts(const Options& options);
int RunVersion(const Options& options);
int RunInfo(const Options& options);

struct ReadArgs {
  std::string address;
  std::string length = "4";
  bool u32 = false;
};
int RunRead(const Options& options, const ReadArgs& args);

struct WriteArgs {
  std::string address;
  std::vector<std::string> bytes;  // hex, "de ad" or "dead"
  std::string u32;                 // one 32-bit value, sent big-endian
};
int RunWrite(const Options& options, const WriteArgs& args);

int RunXml(const Options& options, const std::string& outputPath);

int RunBaudGet(const Options& options);
int RunBaudSet(const Options& options, const std::string& rate);
int RunTimeout(const Options& options, uint32_t timeout);

struct UpgradeArgs {
  std::string file;
  uint32_t maxSeconds = 600;
};
int RunUpgrade(const Options& options, const UpgradeArgs& args);

int RunWatch(const Options& options, uint32_t seconds);

// Ctrl-C ends long commands (upgrade, watch) cleanly instead of killing the process.
void InstallInterruptHandler();
bool Interrupted();

}  // namespace brindle::cli
