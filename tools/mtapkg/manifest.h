// The manifest that mtapkg builds a package from: one block per record.
//
//   # comment
//   [file]
//   section   = MTAFILES
//   source    = bin/zantor.exe
//   name      = zantor.exe
//   version   = auto
//   ...
//
// docs/mtapkg.md describes every key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace mtasetup::mtapkg {

struct ManifestEntry {
  int line = 0;        // of its [file] line, for messages
  std::string source;  // host path, relative ones taken from the manifest's folder
  Text section;
  Text fileName;            // the source's own name unless given
  bool autoVersion = true;  // read from the PE version resource of the source
  Text fileVersion;
  int32_t recordKind = 0;
  int32_t checkVersion = 0;
  int32_t overwriteMode = 3;
  int32_t shared = 0;
  bool compressed = true;
  Text extraText[4];
  int32_t extraNumber = 0;
};

// Parses the manifest's text. On failure false, with "PATH:LINE: what is wrong".
bool parseManifest(const std::string& path, const std::string& text,
                   std::vector<ManifestEntry>* entries, std::string* error);

}  // namespace mtasetup::mtapkg
