// A path argument of an export in the library's own form (UTF-8; see Platform/HostText.h): a char*
// path in the host's code page, or the wchar_t* path of a ...W export.
#pragma once

#include <cstring>
#include <string>

#include "Brindle.h"
#include "Log/FailureReason.h"
#include "Platform/HostText.h"

namespace brindle::api {

struct ExportPath {
  const char* narrow = nullptr;
  const wchar_t* wide = nullptr;

  bool Null() const { return narrow == nullptr && wide == nullptr; }
  // False, with the failure reason noted, for a path that is no valid text of its encoding.
  bool Convert(std::string* path) const {
    const bool ok = wide != nullptr ? brindle::platform::PathFromWide(wide, path)
                                    : brindle::platform::PathFromHost(narrow, path);
    if (!ok) {
      const char* why = wide != nullptr ? "the path is no valid wide text"
                                        : "the path is no valid text of the ANSI code page";
      brindle::log::NoteFailureReason(why, std::strlen(why));
    }
    return ok;
  }
};

// The bodies the char* exports and their ...W twins share.
CAML_STATUS LocalUpgradeAt(CAML_HANDLE hHandle, ExportPath where);
CAML_STATUS SetLogPathAt(ExportPath where);

}  // namespace brindle::api
