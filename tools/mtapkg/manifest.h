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
// docs/mtapkg.md describes every key. A folder build takes its records from a tree of
// files instead, with the keys of a defaults file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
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

// Sets the field of one key of a manifest block; a relative source is taken from folder.
enum class KeyResult { Ok, NotUtf8, Unknown, BadValue };
KeyResult applyKey(ManifestEntry* entry, const std::string& key, const std::string& value,
                   const std::string& folder);

// The defaults file of a folder build: blocks headed by a pattern, holding the keys of a
// manifest block but section, source and name. A pattern with a '/' is matched against
// SECTION/NAME, one without against NAME; '*' is any run of characters but '/', '?' one.
// Every block that matches a file applies its keys, in file order, so later ones win.
//
//   [*.dll]
//   shared = yes
//   [MTAWORKING/*.ini]
//   overwrite = keep
struct DefaultsBlock {
  int line = 0;
  std::string pattern;
  std::vector<std::pair<std::string, std::string>> keys;  // checked by the parser
};
bool parseDefaults(const std::string& path, const std::string& text,
                   std::vector<DefaultsBlock>* blocks, std::string* error);
bool defaultsMatch(const std::string& pattern, const std::string& section, const std::string& name);

}  // namespace mtasetup::mtapkg
