// mtapkg: builds, lists, verifies, extracts and compares package files.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "package_tool.h"

namespace {

// Shown alone on standard error after a wrong call, and on standard output ahead of kHelp when
// help is asked for.
const char kUsage[] =
    "usage: mtapkg build MANIFEST -o PACKAGE [-j N]\n"
    "       mtapkg build DIR -o PACKAGE [--defaults FILE] [-j N]\n"
    "       mtapkg list PACKAGE\n"
    "       mtapkg verify PACKAGE\n"
    "       mtapkg extract PACKAGE DIR [--section NAME]... [--list-only]\n"
    "       mtapkg diff OLD NEW [--json]\n";

const char kHelp[] =
    "\n"
    "build    writes PACKAGE from a manifest (one [file] block per record, see\n"
    "         docs/mtapkg.md) or from a folder tree whose top folders are the sections\n"
    "         and hold the section's files, taken in name order. The same inputs always\n"
    "         give the same bytes, whatever N.\n"
    "  -o PACKAGE        the package to write (under PACKAGE.tmp until it is complete)\n"
    "  -j N, --jobs N    threads that read and compress the files (default: one per\n"
    "                    processor)\n"
    "  --defaults FILE   for a folder build: record keys by file pattern, in blocks\n"
    "                    [PATTERN] of manifest keys (check-version, overwrite = keep,\n"
    "                    shared, stored = plain or compressed, version, kind, extra*);\n"
    "                    a PATTERN with '/' matches SECTION/NAME, one without NAME; every\n"
    "                    block that matches applies, later ones win\n"
    "list     one line per record: kind, check-version, overwrite, shared, expanded size,\n"
    "         stored size, stored form, section, version, name, extra texts and number\n"
    "verify   checks that every record expands to its expandedSize\n"
    "extract  writes every record's file to DIR/SECTION/NAME, expanded, after checking\n"
    "         its size; names that would leave DIR are refused\n"
    "  --section NAME    only the records of section NAME (may be given again)\n"
    "  --list-only       says what would be written (size and path), writes nothing\n"
    "diff     the records NEW adds, removes and changes against OLD (version, size,\n"
    "         flags, stored form, SHA-256 of the content), paired by section and name\n"
    "  --json            the same as a JSON object\n"
    "\n"
    "Exit status: 0 done; 1 a damaged package, a record that does not expand to its\n"
    "size or is not extracted, or (diff) packages that differ; 2 a usage error, a file\n"
    "that cannot be read or written, or (diff) a package that cannot be read whole.\n";

// Callers return its result straight from main. An empty problem prints the usage lines alone.
int usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << "mtapkg: " << problem << "\n";
  std::cerr << kUsage;
  return mtasetup::mtapkg::kError;
}

// Leaves *jobs untouched when it returns false.
bool parseJobs(const char* text, unsigned* jobs) {
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  // Refuses text without digits, trailing characters as in "8x", and numbers outside 1 to 1024. A
  // number too large for long needs no test of its own: strtol returns the largest long, which is
  // over the limit.
  if (end == text || *end != 0 || n < 1 || n > 1024) return false;
  *jobs = unsigned(n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mtasetup::mtapkg;
  const std::string command = argc > 1 ? argv[1] : "";
  // Recognised only in the place of the command; after a command, these words are unknown options.
  if (command == "-h" || command == "--help") {
    std::cout << kUsage << kHelp;
    return kOk;
  }
  std::vector<std::string> args;
  std::string output;
  BuildOptions build;
  // Set before the options are read, so that -j replaces it.
  build.jobs = defaultJobs();
  ExtractOptions extract;
  bool json = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    // Tested for every command before the branches below, so a last "-o" after list is told that
    // it needs a value rather than that it is unknown.
    if (!hasValue &&
        (a == "-o" || a == "-j" || a == "--jobs" || a == "--defaults" || a == "--section"))
      return usage("option " + a + " needs a value");
    if (command == "build" && a == "-o" && hasValue) {
      // The next argument is taken whatever it looks like, even with a leading '-'. When -o is
      // given more than once, the last one stays.
      output = argv[++i];
    } else if (command == "build" && (a == "-j" || a == "--jobs") && hasValue) {
      // The index moves on only after the value is accepted, so the message can still name it.
      if (!parseJobs(argv[i + 1], &build.jobs))
        return usage("bad number of jobs " + std::string(argv[i + 1]));
      ++i;
    } else if (command == "build" && a.size() > 2 && a.compare(0, 2, "-j") == 0) {
      // The joined form: "-j8" passes "8" on. The length test above keeps a bare "-j" out of this
      // branch, and "-jx" ends as a bad number rather than an unknown option.
      if (!parseJobs(a.c_str() + 2, &build.jobs)) return usage("bad number of jobs " + a.substr(2));
    } else if (command == "build" && a == "--defaults" && hasValue) {
      build.defaultsPath = argv[++i];
    } else if (command == "extract" && a == "--section" && hasValue) {
      // Adds to the list, unlike the options that hold one value, so several sections can be
      // picked.
      extract.sections.push_back(argv[++i]);
    } else if (command == "extract" && a == "--list-only") {
      extract.listOnly = true;
    } else if (command == "diff" && a == "--json") {
      json = true;
    } else if (a.size() > 1 && a[0] == '-') {
      // Options that belong to another command end here too, such as --json after list, because
      // each branch above also checks the command.
      return usage("unknown option " + a + " for " + (command.empty() ? "no command" : command));
    } else {
      // Takes a lone "-" as well as plain words, and options may stand before, between or after
      // them. A path that starts with '-' has to be written as "./-name".
      args.push_back(a);
    }
  }
  // Each command runs only with its exact number of arguments, and its result is the exit status.
  if (command == "build" && args.size() == 1 && !output.empty())
    return buildPackage(args[0], output, build, std::cout, std::cerr);
  if (command == "list" && args.size() == 1) return listPackage(args[0], std::cout, std::cerr);
  if (command == "verify" && args.size() == 1) return verifyPackage(args[0], std::cout, std::cerr);
  if (command == "extract" && args.size() == 2)
    return extractPackage(args[0], args[1], extract, std::cout, std::cerr);
  if (command == "diff" && args.size() == 2)
    return diffPackages(args[0], args[1], json, std::cout, std::cerr);
  // Reached by a missing or unknown command, a wrong number of arguments, or a build without -o;
  // these get the usage lines with no message of their own.
  return usage("");
}
