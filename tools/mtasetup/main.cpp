// mtasetup: a setup host on the command line. Loads the setup library, hands it the
// parameter text and prints the progress lines it reports.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host_os.h"
#include "mtasetup.h"

namespace {

// Exit codes of the runner itself; a failing action exits with its result's absolute value
// (7, 9 or 10), so these stay clear of them.
constexpr int kExitUsage = 2;
constexpr int kExitLoad = 3;
constexpr int kExitInput = 4;

const char kHelp[] =
    "usage: mtasetup [--root DIR] [--drive L:[TYPE:]DIR ...] [--library FILE]\n"
    "                [--params FILE|-] install|upgrade|remove [NAME=VALUE ...]\n"
    "\n"
    "Loads the setup library and runs one action (Install, Upgrade or Remove) the way\n"
    "the product's setup host does, printing every progress line the library reports.\n"
    "\n"
    "The parameter text handed to the library is the bytes of the --params file (\"-\"\n"
    "reads standard input) as they stand, followed by one line \"NAME=VALUE\" for each\n"
    "argument after the action. If the file does not end with a line feed and arguments\n"
    "follow, a line feed is put between them. Names the library reads: Options, ROOTDIR,\n"
    "WORKINGDIR, TransferDir, ArchiveFile, MTAID, TSELECTOR, LogPath.\n"
    "\n"
    "options:\n"
    "  --root DIR      the folder of the embedded Windows machine (sets MTASETUP_ROOT\n"
    "                  for the library; without it the library uses MTASETUP_ROOT or\n"
    "                  its default)\n"
    "  --drive L:[TYPE:]DIR\n"
    "                  map drive letter L of the embedded machine to the host folder DIR\n"
    "                  before the action; TYPE is fixed (the default), removable, remote,\n"
    "                  cdrom or ramdisk; \"L:none\" unmaps the letter. The map is kept in\n"
    "                  the machine's folder, so it stays for later runs. C: is the\n"
    "                  machine's drive_c folder and Z: the host's / unless mapped here.\n"
    "                  Repeat the option for more drives.\n"
    "  --library FILE  the setup library to load (default: the one beside this program)\n"
    "  --params FILE   read the parameter text from FILE, or from standard input for \"-\"\n"
    "  -h, --help      show this text\n"
    "\n"
    "exit status: 0 when the action returns 0; otherwise the absolute value of its\n"
    "result (7 service, 9 files, 10 settings) after \"result: N\" on standard error;\n"
    "2 for a usage error, 3 when the library cannot be loaded, 4 when the parameter\n"
    "file cannot be read.\n";

struct Drive {
  char letter;
  std::string type;
  std::string folder;  // empty: unmap
};

struct Arguments {
  std::vector<Drive> drives;
  std::string root;
  std::string library;
  std::string params;
  bool haveParams = false;
  std::string action;
  std::vector<std::string> assignments;
};

int usageError(const std::string& message) {
  std::cerr << "mtasetup: " << message << "\n(see mtasetup --help)\n";
  return kExitUsage;
}

int hostLine(uintptr_t, int, const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return 0;
}

// L:DIR, L:TYPE:DIR or L:none.
bool parseDrive(const std::string& text, Arguments* out) {
  if (text.size() < 3 || text[1] != ':' || !std::isalpha(static_cast<unsigned char>(text[0])))
    return false;
  Drive drive{static_cast<char>(std::toupper(static_cast<unsigned char>(text[0]))), "fixed",
              text.substr(2)};
  if (drive.folder == "none") {
    drive.folder.clear();
  } else {
    for (const char* type : {"fixed", "removable", "remote", "cdrom", "ramdisk"}) {
      std::string prefix = std::string(type) + ":";
      if (drive.folder.rfind(prefix, 0) == 0) {
        drive.type = type;
        drive.folder = drive.folder.substr(prefix.size());
      }
    }
    if (drive.folder.empty()) return false;
  }
  out->drives.push_back(drive);
  return true;
}

// Returns -1 when the command line is good, else the exit code.
int parseArguments(int argc, char** argv, Arguments* out) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kHelp;
      return 0;
    }
    if (arg.empty() || arg[0] != '-' || arg == "-") break;
    std::string name = arg, value;
    bool inlineValue = false;
    if (size_t equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      inlineValue = true;
    }
    std::string driveSpec;
    std::string* target = name == "--root"      ? &out->root
                          : name == "--drive"   ? &driveSpec
                          : name == "--library" ? &out->library
                          : name == "--params"  ? &out->params
                                                : nullptr;
    if (target == nullptr) return usageError("unknown option " + name);
    if (!inlineValue) {
      if (i + 1 >= argc) return usageError(name + " needs a value");
      value = argv[++i];
    }
    if (value.empty()) return usageError(name + " needs a value");
    *target = value;
    if (target == &out->params) out->haveParams = true;
    if (target == &driveSpec && !parseDrive(driveSpec, out))
      return usageError("--drive wants L:DIR, L:TYPE:DIR or L:none, not " + driveSpec);
  }
  if (i >= argc) return usageError("no action given");
  out->action = argv[i++];
  if (out->action != "install" && out->action != "upgrade" && out->action != "remove")
    return usageError("unknown action " + out->action);
  for (; i < argc; ++i) {
    std::string assignment = argv[i];
    // A line without "=" would be dropped silently by the library: refuse the typo here.
    if (assignment.find('=') == std::string::npos)
      return usageError("not a NAME=VALUE argument: " + assignment);
    out->assignments.push_back(assignment);
  }
  return -1;
}

bool readParameterFile(const std::string& name, std::string* text) {
  if (name == "-") {
    mtasetup::host::makeStandardInputBinary();
    std::ostringstream all;
    all << std::cin.rdbuf();
    *text = all.str();
    return !std::cin.bad();
  }
  std::ifstream file(name, std::ios::binary);
  if (!file) return false;
  text->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (int code = parseArguments(argc, argv, &args); code >= 0) return code;

  std::string text;
  if (args.haveParams && !readParameterFile(args.params, &text)) {
    std::cerr << "mtasetup: cannot read the parameter file " << args.params << "\n";
    return kExitInput;
  }
  // Without the line feed the first argument would run into the file's last line.
  if (!text.empty() && text.back() != '\n' && !args.assignments.empty()) text += '\n';
  for (const std::string& assignment : args.assignments) text += assignment + "\n";

  if (!args.root.empty() && !mtasetup::host::setEnvironment("MTASETUP_ROOT", args.root)) {
    std::cerr << "mtasetup: cannot set MTASETUP_ROOT\n";
    return kExitUsage;
  }

  for (const Drive& drive : args.drives) {
    std::string error;
    if (!mtasetup::host::mapDrive(drive.letter, drive.type, drive.folder, &error)) {
      std::cerr << "mtasetup: drive " << drive.letter << ": " << error << "\n";
      return kExitUsage;
    }
  }

  std::string library = args.library;
  if (library.empty()) {
    std::string folder = mtasetup::host::executableDirectory();
    if (folder.empty()) {
      std::cerr << "mtasetup: cannot find the library beside the program; use --library\n";
      return kExitLoad;
    }
    library = folder + mtasetup::host::pathSeparator() + mtasetup::host::libraryFileName();
  }
  std::string error;
  void* handle = mtasetup::host::openLibrary(library, &error);
  if (handle == nullptr) {
    std::cerr << "mtasetup: " << library << ": " << error << "\n";
    return kExitLoad;
  }
  const char* exportName = args.action == "install"   ? "Install"
                           : args.action == "upgrade" ? "Upgrade"
                                                      : "Remove";
  using Entry = SetupResult (*)(const char*, HostCallback, uintptr_t);
  auto entry = reinterpret_cast<Entry>(mtasetup::host::findExport(handle, exportName));
  if (entry == nullptr) {
    std::cerr << "mtasetup: " << library << " does not export " << exportName << "\n";
    mtasetup::host::closeLibrary(handle);
    return kExitLoad;
  }

  // Any non-zero cookie enables the callback; the runner keeps no state behind it.
  static const char cookie = 0;
  SetupResult result = entry(text.c_str(), hostLine, reinterpret_cast<uintptr_t>(&cookie));
  mtasetup::host::closeLibrary(handle);
  if (result == 0) return 0;
  std::cerr << "result: " << result << "\n";
  int64_t magnitude = result < 0 ? -static_cast<int64_t>(result) : result;
  return magnitude <= 255 ? static_cast<int>(magnitude) : 1;
}
