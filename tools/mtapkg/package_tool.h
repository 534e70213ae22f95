// The three commands of mtapkg, callable in-process (the tests do). Each writes its
// report to out and its errors to err and returns the exit status.
#pragma once

#include <ostream>
#include <string>

namespace mtasetup::mtapkg {

enum ExitStatus { kOk = 0, kFailed = 1, kError = 2 };

int buildPackage(const std::string& manifestPath, const std::string& packagePath, std::ostream& out,
                 std::ostream& err);
int listPackage(const std::string& packagePath, std::ostream& out, std::ostream& err);
int verifyPackage(const std::string& packagePath, std::ostream& out, std::ostream& err);

}  // namespace mtasetup::mtapkg
