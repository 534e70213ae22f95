// Paths and directory trees.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace mtasetup {

enum PathKind : int32_t { Blank = 0, Backslash = 1, LocalDrive = 2, Slash = 3 };

// A path text with a kind that selects its separator. Every operation returns the path
// itself, so that calls chain.
class FilePath {
 public:
  explicit FilePath(PathKind kind);
  FilePath(const Text& text, PathKind kind);

  FilePath& assign(const Text& text);
  const Text& text() const { return text_; }
  PathKind kind() const { return kind_; }
  FilePath& append(const Text& component);
  FilePath& removeLastComponent();
  bool isValid() const;

 private:
  Text text_;
  PathKind kind_;
};

// deleteTree flag: delete what the directory holds, recursively.
constexpr uint32_t DeleteContents = 2;

bool fileExists(const Text& path);
bool directoryExists(const Text& path);
bool createDirectoryChain(const Text& path);
bool deleteTree(const Text& path, uint32_t flags);

}  // namespace mtasetup
