// The commands of mtapkg, callable in-process (the tests do). Each writes its report to
// out and its errors to err and returns the exit status.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace mtasetup::mtapkg {

enum ExitStatus { kOk = 0, kFailed = 1, kError = 2 };

struct BuildOptions {
  unsigned jobs = 1;         // threads that read and compress the files
  std::string defaultsPath;  // the defaults file of a folder build, if any
};
// The number of processors: what -j defaults to.
unsigned defaultJobs();

// Builds from a manifest, or from a folder tree when input is a folder.
int buildPackage(const std::string& input, const std::string& packagePath,
                 const BuildOptions& options, std::ostream& out, std::ostream& err);
// The same with a thread per processor.
int buildPackage(const std::string& input, const std::string& packagePath, std::ostream& out,
                 std::ostream& err);
int listPackage(const std::string& packagePath, std::ostream& out, std::ostream& err);
int verifyPackage(const std::string& packagePath, std::ostream& out, std::ostream& err);

struct ExtractOptions {
  std::vector<std::string> sections;  // only the records of these; all when empty
  bool listOnly = false;              // say what would be written, write nothing
};
int extractPackage(const std::string& packagePath, const std::string& dir,
                   const ExtractOptions& options, std::ostream& out, std::ostream& err);

// 0 when the packages hold the same records, 1 when they differ, 2 when one cannot be read
// whole.
int diffPackages(const std::string& oldPath, const std::string& newPath, bool json,
                 std::ostream& out, std::ostream& err);

}  // namespace mtasetup::mtapkg
