// mtasetup: a setup host on the command line. Loads the setup library, hands it the
// parameter text and prints the progress lines it reports.
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host_os.h"
#include "machine_changes.h"
#include "mtasetup.h"
#include "platform/common/utf8.h"
#include "snapshot.h"

namespace {

// Exit codes of the runner itself; a failing action exits with its result's absolute value
// (7, 9 or 10), so these stay clear of them.
constexpr int kExitUsage = 2;
// Also returned when the library's folder cannot be found, when it lacks the export for the action
// and when --plan meets a library without PlanOutput.
constexpr int kExitLoad = 3;
constexpr int kExitInput = 4;
// Returned when the plan file is empty or absent after the action has run.
constexpr int kExitNoPlan = 5;

// This text is a printf format: its one %s takes the file name of the planning library. A literal
// percent sign added here has to be doubled.
const char kHelp[] =
    "usage: mtasetup [--root DIR] [--drive L:[TYPE:]DIR ...] [--library FILE]\n"
    "                [--params FILE|-] [--plan] [--changes] [--json]\n"
    "                install|upgrade|remove [NAME=VALUE ...]\n"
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
    "  --library FILE  the setup library to load (default: the one beside this program;\n"
    "                  with --plan, the planning library beside it)\n"
    "  --params FILE   read the parameter text from FILE, or from standard input for \"-\"\n"
    "  --plan          change nothing: run the action through the planning library\n"
    "                  (%s), which lets every read of the machine\n"
    "                  through and keeps every change to itself, and print the plan: the\n"
    "                  folders, files, registry values and services the action would\n"
    "                  change, in order, with the files it would keep or refuse and why;\n"
    "                  the programs it would run; the install log and host lines it would\n"
    "                  write and the result it would return. Programs are not run and\n"
    "                  services are not asked: the plan assumes that a program exits 0\n"
    "                  (and what its switch does to the service) and that a service starts\n"
    "                  and stops when asked, and marks each line that holds only if they do\n"
    "  --changes       after the action, print what it changed on the machine: files\n"
    "                  with sizes and SHA-256 digests (12 digits in text), folders,\n"
    "                  registry keys and values, the service's state. It looks at\n"
    "                  ROOTDIR, WORKINGDIR, the installed program and working folders,\n"
    "                  the Common Files VORNEX folder, the LogPath file,\n"
    "                  HKLM\\software\\vornex, the SharedDLLs counts and the service\n"
    "                  vornex.zantor with its key.\n"
    "                  With --plan: what changed while planning, which is nothing\n"
    "  --json          print --plan and --changes as one JSON object for tools:\n"
    "                  {\"action\", \"plan\"} or {\"action\", \"result\", \"host_lines\",\n"
    "                  \"changes\"}, or all of them; the host lines are then not printed\n"
    "                  as they come\n"
    "  -h, --help      show this text\n"
    "\n"
    "Notes on standard error help with a run that did nothing or failed: Options naming\n"
    "nothing the action does; after -9, whether the package file was found and could be\n"
    "read; after -7, which switch of the service program failed, when the install log\n"
    "says so.\n"
    "\n"
    "exit status: 0 when the action returns (with --plan: would return) 0; otherwise\n"
    "the absolute value of its result (7 service, 9 files, 10 settings), after\n"
    "\"result: N\" on standard error for an action that ran; 2 for a usage error, 3 when\n"
    "the library cannot be loaded, 4 when the parameter file cannot be read, 5 when the\n"
    "planning library makes no plan.\n";

// One --drive option after parsing. The letter is held in upper case, and the type is set even for
// an unmap, where it stays "fixed".
struct Drive {
  char letter;
  std::string type;
  std::string folder;  // empty: unmap
};

// The command line in parsed form. Drives and assignments keep the order they were given in, which
// matters for assignments because a repeated name takes its last value.
struct Arguments {
  std::vector<Drive> drives;
  std::string root;
  std::string library;
  std::string params;
  bool haveParams = false;
  std::string action;
  std::vector<std::string> assignments;
  bool plan = false;
  bool changes = false;
  bool json = false;
};

int usageError(const std::string& message) {
  std::cerr << "mtasetup: " << message << "\n(see mtasetup --help)\n";
  return kExitUsage;
}

// The callback of a plain run. It flushes after each line so that progress shows while the action
// is still running, even when standard output is a pipe.
int hostLine(uintptr_t, int, const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return 0;
}

// L:DIR, L:TYPE:DIR or L:none.
bool parseDrive(const std::string& text, Arguments* out) {
  // At least one character must follow the colon, so "D:" is refused. The cast is needed because
  // isalpha and toupper are undefined for a negative char.
  if (text.size() < 3 || text[1] != ':' || !std::isalpha(static_cast<unsigned char>(text[0])))
    return false;
  Drive drive{static_cast<char>(std::toupper(static_cast<unsigned char>(text[0]))), "fixed",
              text.substr(2)};
  // Only the whole text "none" in lower case unmaps. A folder that is itself called none can still
  // be mapped as "D:fixed:none", since the type is stripped after this test.
  if (drive.folder == "none") {
    drive.folder.clear();
  } else {
    // "D:cdrom:/iso" ends as letter D, type cdrom and folder /iso. Text that starts with no known
    // type, such as "D:/data", stays whole as the folder and keeps the type "fixed".
    for (const char* type : {"fixed", "removable", "remote", "cdrom", "ramdisk"}) {
      std::string prefix = std::string(type) + ":";
      if (drive.folder.rfind(prefix, 0) == 0) {
        drive.type = type;
        drive.folder = drive.folder.substr(prefix.size());
      }
    }
    // An empty folder means unmap to the code that applies the drive, so "D:cdrom:" has to fail
    // here and not turn into an unmap.
    if (drive.folder.empty()) return false;
  }
  out->drives.push_back(drive);
  return true;
}

// Returns -1 when the command line is good, else the exit code.
int parseArguments(int argc, char** argv, Arguments* out) {
  // Parsing runs in three steps that share i: options up to the first argument that is not one,
  // then the action, then the assignments. An option placed after the action is treated as an
  // assignment, so a late "--plan" is refused for having no "=".
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::printf(kHelp, mtasetup::host::planLibraryFileName());
      // main leaves on any code from 0 up and goes on only with -1, so 0 here ends the program
      // with success after the help text.
      return 0;
    }
    if (arg == "--plan" || arg == "--changes" || arg == "--json") {
      (arg == "--plan" ? out->plan : arg == "--changes" ? out->changes : out->json) = true;
      continue;
    }
    // A lone "-" or an empty argument ends the options like any ordinary word. It is then taken as
    // the action and refused there.
    if (arg.empty() || arg[0] != '-' || arg == "-") break;
    std::string name = arg, value;
    bool inlineValue = false;
    // Only the double-dash form can carry its value inline, and it is split at the first "=":
    // "--root=/a=b" gives the name --root and the value /a=b.
    if (size_t equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      inlineValue = true;
    }
    std::string driveSpec;
    // Most options write straight into the result, so the last one given wins. --drive goes
    // through a local string because it may repeat and each text still has to be parsed and added
    // to the list.
    std::string* target = name == "--root"      ? &out->root
                          : name == "--drive"   ? &driveSpec
                          : name == "--library" ? &out->library
                          : name == "--params"  ? &out->params
                                                : nullptr;
    if (target == nullptr) return usageError("unknown option " + name);
    if (!inlineValue) {
      if (i + 1 >= argc) return usageError(name + " needs a value");
      // The next argument is taken whatever it looks like. That is what lets "--params -" name
      // standard input although "-" starts like an option.
      value = argv[++i];
    }
    // An empty root or library means "not given" further on, so an explicit empty value is refused
    // instead of being quietly ignored.
    if (value.empty()) return usageError(name + " needs a value");
    *target = value;
    if (target == &out->params) out->haveParams = true;
    if (target == &driveSpec && !parseDrive(driveSpec, out))
      return usageError("--drive wants L:DIR, L:TYPE:DIR or L:none, not " + driveSpec);
  }
  if (out->json && !out->plan && !out->changes)
    return usageError("--json goes with --plan or --changes");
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

// Fills text with the raw bytes and returns false when they cannot be had. An empty input is no
// failure; it gives empty text.
bool readParameterFile(const std::string& name, std::string* text) {
  if (name == "-") {
    // This has to come before the first read, because the library is promised the bytes as they
    // stand, line endings included.
    mtasetup::host::makeStandardInputBinary();
    std::ostringstream all;
    // When the input is empty this insertion sets the fail bit of the string stream, not of
    // std::cin, so the check below still reports success.
    all << std::cin.rdbuf();
    *text = all.str();
    return !std::cin.bad();
  }
  std::ifstream file(name, std::ios::binary);
  if (!file) return false;
  text->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

using mtasetup::Text;

// The callback for --plan: the progress lines are dropped because the plan lists the host lines
// itself.
int quietLine(uintptr_t, int, const char*) { return 0; }

// Where collectLine puts its lines. main points it at a local vector before it calls the library;
// until then it is null, so collectLine must not run earlier.
std::vector<std::string>* collectedLines = nullptr;

// The callback for --json without --plan. Each line is copied into a string of its own, so the
// lines stay usable after the callback returns and after the library is closed.
int collectLine(uintptr_t, int, const char* text) {
  collectedLines->push_back(text);
  return 0;
}

std::string utf8(const Text& text) { return mtasetup::textToUtf8Lossy(text); }

// The parameters as the library reads them: lines split at line feeds, each at its first
// "="; a repeated name takes the last value.
std::map<Text, Text> parametersOf(const std::string& text) {
  std::map<Text, Text> parameters;
  // The whole text is converted before it is split, so the searches below compare characters and
  // not bytes of the machine's code page.
  Text all = mtasetup::host::machine().ansiToText(text);
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find(u'\n', start);
    if (end == Text::npos) end = all.size();
    Text line = all.substr(start, end - start);
    size_t equals = line.find(u'=');
    // "A=1", "A=2=3" and "foo" on three lines give one entry, A with the value "2=3": the later A
    // replaces the first, the second "=" belongs to the value and the line without one is skipped.
    // A carriage return before the line feed would stay in the value.
    if (equals != Text::npos) parameters[line.substr(0, equals)] = line.substr(equals + 1);
    // For a last line without a line feed, end is the size of the text, so start moves past it and
    // the loop stops.
    start = end + 1;
  }
  return parameters;
}

// An absent name and an empty value both come back as empty text. A caller that must tell them
// apart asks the map for the count, as noteOptions does.
Text parameter(const std::map<Text, Text>& parameters, const char16_t* name) {
  auto found = parameters.find(name);
  return found != parameters.end() ? found->second : Text();
}

// A note for the person at the terminal: standard error, never the library's own output.
void note(const std::string& text) { std::cerr << "mtasetup: note: " << text << "\n"; }

// Prints a note only when Options holds none of the words the action looks for. It runs before the
// action and changes nothing about it.
void noteOptions(const std::string& action, const std::map<Text, Text>& parameters) {
  const Text options = parameter(parameters, u"Options");
  std::vector<const char16_t*> known = {u"ZANTOR"};
  // Install knows three words, the other two actions only the first.
  if (action == "install") known = {u"ZANTOR", u"BELQIN", u"MIRQUA"};
  // One match is enough to stay quiet. The search is for a substring in exact case, so
  // "ZANTOR,BELQIN" matches and "zantor" does not.
  for (const char16_t* token : known)
    if (options.find(token) != Text::npos) return;
  std::string names;
  for (const char16_t* token : known) names += (names.empty() ? "" : ", ") + utf8(token);
  // The message shows a missing Options as (absent) and an empty one as a pair of quotes, since
  // the two point to different mistakes in the parameter text.
  note("Options " +
       (parameters.count(u"Options") != 0 ? "\"" + utf8(options) + "\"" : std::string("(absent)")) +
       " names nothing that " + action + " does, so it does nothing; it acts on " + names +
       " (letter case counts)");
}

// After a -9: whether the package the action was to unpack could be read at all.
void notePackage(const std::string& action, const std::map<Text, Text>& parameters) {
  // Removing unpacks no package, so there is nothing to look at.
  if (action == "remove") return;
  if (parameter(parameters, u"ArchiveFile").empty()) {
    note("ArchiveFile is not given: there is no package to unpack");
    return;
  }
  Text path = parameter(parameters, u"TransferDir");
  // Joins folder and name with exactly one backslash added when needed: "C:\in" and "a.pkg" give
  // "C:\in\a.pkg", and so does "C:\in\".
  if (path.empty() || path.back() != u'\\') path.push_back(u'\\');
  path += parameter(parameters, u"ArchiveFile");
  mtasetup::Platform& machine = mtasetup::host::machine();
  const std::string shown = "the package file " + utf8(path);
  uint32_t attributes = machine.getFileAttributes(path);
  // The checks go from the cheapest to the fullest: the file exists, is no folder, can be opened
  // and can be read to its end. The first that fails gives the note and ends the function.
  if (attributes == mtasetup::kInvalidFileAttributes) {
    note(shown + " was not found (error " + std::to_string(machine.getLastError()) + ")");
    return;
  }
  if ((attributes & mtasetup::kFileAttributeDirectory) != 0) {
    note(shown + " is a folder");
    return;
  }
  mtasetup::Handle file =
      machine.createFile(path, mtasetup::kGenericRead, mtasetup::kFileShareRead,
                         mtasetup::kOpenExisting, mtasetup::kFileAttributeNormal);
  if (file == mtasetup::kInvalidHandle) {
    note(shown + " cannot be opened for reading (error " + std::to_string(machine.getLastError()) +
         ")");
    return;
  }
  // The file is read to its end in 64 KiB pieces and the bytes are only counted. A file that opens
  // can still fail partway, and that is one of the cases to tell apart.
  std::vector<char> buffer(1 << 16);
  uint64_t total = 0;
  bool readable = true;
  for (;;) {
    uint32_t got = 0;
    if (!machine.readFile(file, buffer.data(), uint32_t(buffer.size()), &got)) {
      readable = false;
      break;
    }
    // A successful read of zero bytes marks the end of the file.
    if (got == 0) break;
    total += got;
  }
  machine.closeHandle(file);
  note(shown + (readable ? " was found and is readable (" + std::to_string(total) +
                               " bytes): the package itself, or a destination, failed"
                         : " was found but cannot be read through (error " +
                               std::to_string(machine.getLastError()) + ")"));
}

// The bytes of a file on the machine from an offset on; empty when it cannot be read.
std::string machineFileFrom(const Text& path, uint64_t offset) {
  mtasetup::Platform& machine = mtasetup::host::machine();
  // Sharing for writing is allowed so that a log which another process still has open for writing
  // can be read.
  mtasetup::Handle file = machine.createFile(
      path, mtasetup::kGenericRead, mtasetup::kFileShareRead | mtasetup::kFileShareWrite,
      mtasetup::kOpenExisting, mtasetup::kFileAttributeNormal);
  if (file == mtasetup::kInvalidHandle) return std::string();
  std::string out;
  // Reading starts only if the file pointer landed exactly on the offset. Otherwise lines of
  // earlier runs could be taken for lines of this one.
  if (machine.setFilePointer(file, int64_t(offset), mtasetup::kFileBegin) == offset) {
    std::vector<char> buffer(1 << 16);
    uint32_t got = 0;
    // A read that fails partway ends the loop as the end of the file does, and what was read until
    // then is returned.
    while (machine.readFile(file, buffer.data(), uint32_t(buffer.size()), &got) && got > 0)
      out.append(buffer.data(), got);
  }
  machine.closeHandle(file);
  return out;
}

// The switch a command line gives its program: "-install" of "\"C:\...\zantor.exe\" -install".
std::string switchOf(const std::string& commandLine) {
  // A quoted program path is skipped up to its closing quote, so spaces inside it do no harm; an
  // unquoted one ends at the first space.
  size_t at = !commandLine.empty() && commandLine[0] == '"' ? commandLine.find('"', 1)
                                                            : commandLine.find(' ');
  if (at == std::string::npos) return std::string();
  // From the closing quote or the space, this moves to the first character of the switch. A
  // command line with nothing after the program gives an empty result.
  at = commandLine.find_first_not_of("\" ", at);
  if (at == std::string::npos) return std::string();
  // The switch runs to the next space. Without one, find returns npos and the count is still large
  // enough to take the rest of the text.
  return commandLine.substr(at, commandLine.find(' ', at) - at);
}

// After a -7: the switch of the service program that failed, as this run's lines of the
// install log tell it.
void noteSwitch(const std::string& logText) {
  // The scan remembers the command last started in executing and the last failure in command and
  // how. A later failure replaces an earlier one, so the note tells of the final one.
  std::string executing;
  std::string command;
  std::string how;
  size_t start = 0;
  while (start < logText.size()) {
    size_t end = logText.find('\n', start);
    if (end == std::string::npos) end = logText.size();
    std::string line = logText.substr(start, end - start);
    start = end + 1;
    // Lines may end in carriage return and line feed. A carriage return left in place would make
    // "Process returns: 0" look like a failure.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Each entry starts with its 18-byte time stamp.
    if (line.size() > 18 && line[8] == ' ' && line[17] == ' ') line = line.substr(18);
    if (line.rfind("Executing ", 0) == 0) {
      // Kept for a later "Process returns" line, which carries only the exit code and not the
      // command.
      executing = line.substr(10);
    } else if (line.rfind("Unable to execute ", 0) == 0) {
      // The last " - " separates the error from the command, so a command that contains one itself
      // stays whole: "Unable to execute z.exe - a - 5" gives the command "z.exe - a" and the error
      // 5.
      size_t dash = line.rfind(" - ");
      command = line.substr(18, dash == std::string::npos ? std::string::npos : dash - 18);
      how = "could not be started (error " +
            (dash == std::string::npos ? std::string("?") : line.substr(dash + 3)) + ")";
    } else if (line.rfind("Process returns: ", 0) == 0 && line != "Process returns: 0") {
      // "Process returns: 3" pairs the command last started with "exited with 3".
      command = executing;
      how = "exited with " + line.substr(17);
    }
  }
  // The log names no failure, so no note is better than a guess.
  if (command.empty()) return;
  const std::string which = switchOf(command);
  note("the service program" + (which.empty() ? std::string() : "'s " + which + " switch") +
       " failed: " + command + " " + how);
}

// A file of the host's for the plan, named for this run.
std::string planFileName() {
  // The tick count in the name keeps runs apart. With the error_code form a missing temporary
  // folder does not throw, and the current folder is used instead.
  auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  std::error_code failed;
  std::filesystem::path folder = std::filesystem::temp_directory_path(failed);
  if (failed) folder = ".";
  return (folder / ("mtasetup-plan." + std::to_string(now) + ".out")).string();
}

std::string readHostFile(const std::string& name) {
  // A file that cannot be opened reads as empty text, which main treats as no plan made.
  std::ifstream file(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The 8-bit text the library hands the host, read one character a byte.
Text widened(const std::string& bytes) {
  Text out;
  // Byte E9 becomes the unit 00E9. The unsigned loop variable matters: a signed char would be
  // sign-extended to FFE9. The result can be written as valid JSON whatever code page the bytes
  // came from.
  for (unsigned char c : bytes) out.push_back(c);
  return out;
}

}  // namespace

// The order of the steps matters. The environment and the drives are set before the library is
// loaded, the plan output before the action is called, and the first snapshot and the log's size
// are taken before the action so that the later state can be set against them. Output goes out
// first and the notes on a failure last.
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
  // The arguments come after the text of the file, so an argument overrides an entry of the same
  // name there. Each one ends with a line feed, which keeps neighbours apart.
  for (const std::string& assignment : args.assignments) text += assignment + "\n";

  // This comes before the drives are mapped, because the drive map is kept in the machine's folder
  // that this variable chooses.
  if (!args.root.empty() && !mtasetup::host::setEnvironment("MTASETUP_ROOT", args.root)) {
    std::cerr << "mtasetup: cannot set MTASETUP_ROOT\n";
    return kExitUsage;
  }

  // Mappings are applied in the order given, and the first that is refused ends the run before any
  // action starts.
  for (const Drive& drive : args.drives) {
    std::string error;
    if (!mtasetup::host::mapDrive(drive.letter, drive.type, drive.folder, &error)) {
      std::cerr << "mtasetup: drive " << drive.letter << ": " << error << "\n";
      return kExitUsage;
    }
  }

  // A library named with --library is used even with --plan, which is why PlanOutput is looked up
  // further down before anything is called.
  std::string library = args.library;
  if (library.empty()) {
    std::string folder = mtasetup::host::executableDirectory();
    if (folder.empty()) {
      std::cerr << "mtasetup: cannot find the library beside the program; use --library\n";
      return kExitLoad;
    }
    library =
        folder + mtasetup::host::pathSeparator() +
        (args.plan ? mtasetup::host::planLibraryFileName() : mtasetup::host::libraryFileName());
  }
  std::string error;
  void* handle = mtasetup::host::openLibrary(library, &error);
  if (handle == nullptr) {
    std::cerr << "mtasetup: " << library << ": " << error << "\n";
    return kExitLoad;
  }
  // parseArguments let only three actions through, so the last branch can only mean remove.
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
  std::string planFile;
  if (args.plan) {
    // Only the planning library has it: the setup library would make the changes.
    using PlanOutput = void (*)(const char*, int);
    auto output = reinterpret_cast<PlanOutput>(mtasetup::host::findExport(handle, "PlanOutput"));
    if (output == nullptr) {
      std::cerr << "mtasetup: " << library << " is not the planning library (no PlanOutput)\n";
      mtasetup::host::closeLibrary(handle);
      return kExitLoad;
    }
    planFile = planFileName();
    // This must be called before the action: it tells the library which file to write the plan to
    // and whether as JSON (1) or as text (0).
    output(planFile.c_str(), args.json ? 1 : 0);
  }

  // Parsed from the same text the library gets, for the notes, the snapshot scope and the path of
  // the log.
  const std::map<Text, Text> parameters = parametersOf(text);
  noteOptions(args.action, parameters);
  mtasetup::Platform& machine = mtasetup::host::machine();
  mtasetup::SnapshotScope scope;
  mtasetup::Snapshot before;
  if (args.changes) {
    // The scope is worked out once and used for both snapshots, so that they cover the same places
    // and a difference means a real change.
    scope = mtasetup::actionScope(machine, parameters);
    before = mtasetup::takeSnapshot(machine, scope);
  }
  const Text logPath = parameter(parameters, u"LogPath");
  // The size of the log before the action marks where this run's lines will begin if the service
  // step fails.
  const mtasetup::FileFacts logBefore = mtasetup::fileFacts(machine, logPath);

  // Any non-zero cookie enables the callback; the runner keeps no state behind it.
  static const char cookie = 0;
  std::vector<std::string> hostLines;
  collectedLines = &hostLines;
  // With --plan the lines are dropped, with --json alone they are kept for the document, and
  // otherwise they are printed as they come.
  HostCallback callback = args.plan ? quietLine : args.json ? collectLine : hostLine;
  SetupResult result = entry(text.c_str(), callback, reinterpret_cast<uintptr_t>(&cookie));
  // Nothing below reaches into the library: the result is a number and the collected lines are
  // copies.
  mtasetup::host::closeLibrary(handle);

  mtasetup::MachineChanges changes;
  if (args.changes) changes = mtasetup::compareSnapshots(before, takeSnapshot(machine, scope));
  std::string plan;
  if (args.plan) {
    plan = readHostFile(planFile);
    // The temporary file is removed before its text is judged, so it does not stay behind when the
    // plan is empty.
    std::remove(planFile.c_str());
    if (plan.empty()) {
      std::cerr << "mtasetup: " << library << " made no plan\n";
      return kExitNoPlan;
    }
  }
  if (args.json) {
    mtasetup::JsonWriter json;
    json.beginObject().key("action").string8(args.action);
    if (args.plan) {
      while (!plan.empty() && plan.back() == '\n') plan.pop_back();
      // The planning library already wrote JSON, so the text goes in unescaped, with its trailing
      // line feeds cut off above.
      json.key("plan").raw(plan);
    } else {
      json.key("result").number(result).key("host_lines").beginArray();
      for (const std::string& line : hostLines) json.string(widened(line));
      json.endArray();
    }
    if (args.changes) {
      json.key("changes");
      mtasetup::writeChangesJson(json, changes);
    }
    json.endObject();
    std::cout << json.text() << "\n";
  } else {
    // Without --plan this text is empty and nothing is printed.
    std::cout << plan;
    if (args.changes) {
      std::string lines;
      mtasetup::writeChangesText(lines, changes, "  ");
      std::cout << (args.plan ? "\nChanges on the machine while planning:\n"
                              : "\nChanges on the machine:\n")
                << (lines.empty() ? "  (none)\n" : lines);
    }
  }
  // Flushed before anything goes to standard error, so that on a terminal the report comes ahead
  // of the result and the notes.
  std::cout.flush();

  if (result == mtasetup::kErrorSuccess) return 0;
  // Left out with --plan because no action ran; the plan states its own result.
  if (!args.plan) std::cerr << "result: " << result << "\n";
  if (result == -9) notePackage(args.action, parameters);
  // Only a real run with a log can be explained this way. If the log held 1200 bytes before the
  // action, reading starts at 1200; if there was no log file, it starts at 0.
  if (result == -7 && !args.plan && !logPath.empty())
    noteSwitch(
        machineFileFrom(logPath, logBefore.kind == mtasetup::FileFacts::File ? logBefore.size : 0));
  // Widened to 64 bits before the sign is changed, since the lowest 32-bit value has no positive
  // counterpart in 32 bits.
  int64_t magnitude = result < 0 ? -static_cast<int64_t>(result) : result;
  // Many systems keep only the low 8 bits of an exit status, where 256 would turn into 0 and look
  // like success. So -7 gives 7, and -300 gives 1.
  return magnitude <= 255 ? static_cast<int>(magnitude) : 1;
}
