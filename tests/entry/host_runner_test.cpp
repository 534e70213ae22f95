// The mtasetup host runner, run as a program against a stand-in library.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Runs the host runner as a child process and checks its exit status, standard output and standard
// error. run() redirects the child's three streams to files in the test's temporary folder, waits
// for the child to end and returns what the files hold as an Outcome. By default it names the echo
// library, which prints back the action and the parameter text it was given; tests that pass false
// for echoLibrary name a library themselves or leave the runner to find one. The child gets the
// environment of the test through environ, which POSIX leaves to the program to declare.
extern char** environ;

namespace {

struct Outcome {
  // Stays -1 when the child could not be started or was ended by a signal; a normal exit gives 0
  // to 255.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Gives an empty string for a file that cannot be opened. Binary mode keeps line ends as they were
// written.
std::string slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream all;
  all << file.rdbuf();
  return all.str();
}

// Gives the text up to and including the newline number count, or all of it when there are fewer:
// two lines of "a\nb\nc" are "a\nb\n".
std::string firstLines(const std::string& text, int count) {
  size_t end = 0;
  for (int i = 0; i < count && end != std::string::npos; ++i) {
    end = text.find('\n', end);
    if (end != std::string::npos) ++end;
  }
  return text.substr(0, end);
}

class HostRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char pattern[] = "/tmp/mtasetup-runner-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // With an error code remove_all reports a failure there instead of throwing out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string file(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the content is on disk before a
    // child is given the path.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Runs the runner with these arguments; standard input comes from the given text.
  Outcome run(std::vector<std::string> args, const std::string& input = "",
              bool echoLibrary = true) {
    // The library goes in front first and the program in front of that, which gives: program,
    // --library, its path, then the caller's arguments.
    if (echoLibrary) args.insert(args.begin(), {"--library", ECHO_LIBRARY});
    args.insert(args.begin(), MTASETUP_TOOL);
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must not change from here until the
    // child has been started.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string in = file("stdin", input), out = dir_ + "/stdout", err = dir_ + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    // Output goes to files and not to pipes, so the child cannot block on a full pipe while the
    // parent waits for it to end before reading.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Outcome result;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = slurp(out);
    result.err = slurp(err);
    return result;
  }

  std::string dir_;
};

TEST_F(HostRunnerTest, ParameterTextIsTheFileThenOneLinePerArgument) {
  struct Case {
    std::string file;
    std::vector<std::string> args;
    std::string text;
  };
  // The expected text is in the echo library's escaped form, where a newline shows as a backslash
  // and an n. The whole parameter text therefore fits on the second line of output.
  const Case cases[] = {
      {"", {}, ""},
      {"", {"A=1", "B=x=y"}, "A=1\\nB=x=y\\n"},
      {"X=1\r\nY=2\n", {}, "X=1\\r\\nY=2\\n"},
      {"X=1\nY=2", {}, "X=1\\nY=2"},                // alone, the file stands as it is
      {"X=1\nY=2", {"Z=3"}, "X=1\\nY=2\\nZ=3\\n"},  // never run into the file's last line
      {"X=1\n", {"Z=3"}, "X=1\\nZ=3\\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--params", file("params", c.file), "install"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(firstLines(r.out, 2), "Install\ntext=" + c.text + "\n") << "case #" << (&c - cases);
  }
  // "-" takes the parameter text from standard input. It has no final newline, so one is put in
  // before the argument; the argument's backslash and space come through unchanged.
  Outcome piped = run({"--params", "-", "remove", "LogPath=C:\\a b.log"}, "Options=ZANTOR");
  EXPECT_EQ(firstLines(piped.out, 2), "Remove\ntext=Options=ZANTOR\\nLogPath=C:\\a b.log\\n\n");
}

TEST_F(HostRunnerTest, ExitStatusIsTheResultsMagnitude) {
  struct Case {
    const char* action;
    const char* result;
    int exitCode;
    const char* err;
  };
  // The echo library returns the number after RESULT=, so -7 must give exit status 7 and the line
  // "result: -7". For 0 the expected text is empty, which firstLines gives only when standard
  // error is empty; Options=ZANTOR is there to keep a note about missing Options out of it.
  const Case cases[] = {
      {"install", "RESULT=0", 0, ""},
      {"upgrade", "RESULT=-7", 7, "result: -7\n"},
      {"install", "RESULT=-9", 9, "result: -9\n"},
      {"remove", "RESULT=-10", 10, "result: -10\n"},
  };
  for (const Case& c : cases) {
    Outcome r = run({c.action, "Options=ZANTOR", c.result});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.action << " " << c.result;
    EXPECT_EQ(firstLines(r.err, 1), c.err);
  }
  EXPECT_EQ(run({"upgrade"}).out.substr(0, 8), "Upgrade\n");
}

TEST_F(HostRunnerTest, RootIsHandedToTheLibrary) {
  // The stand-in reports the root at level 5, which a host prints like any other line.
  Outcome r = run({"--root", dir_ + "/machine", "install"});
  EXPECT_NE(r.out.find("root=" + dir_ + "/machine\n"), std::string::npos) << r.out;
  // The same option written with an equals sign instead of a separate argument.
  r = run({"--root=" + dir_ + "/other", "install"});
  EXPECT_NE(r.out.find("root=" + dir_ + "/other\n"), std::string::npos) << r.out;
}

TEST_F(HostRunnerTest, RefusesWhatItCannotRun) {
  // run() still puts --library in front, so the empty case is a command line without an action.
  const std::vector<std::string> usage[] = {
      {}, {"frob"}, {"--unknown", "x", "install"}, {"install", "NoEquals"}, {"--params"},
  };
  for (const auto& args : usage) {
    Outcome r = run(args);
    EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "" : args[0]);
    EXPECT_NE(r.err.find("mtasetup: "), std::string::npos);
    // The echo library prints as soon as it is called, so empty output shows that no action ran.
    EXPECT_EQ(r.out, "");
  }
  // Three kinds of refusal have their own status: 2 for the command line, 4 for a parameter file
  // that cannot be read, 3 for a library that cannot be loaded, whether it is absent or not a
  // library at all.
  EXPECT_EQ(run({"--params", dir_ + "/missing", "install"}).exitCode, 4);
  EXPECT_EQ(run({"--library", dir_ + "/missing.so", "install"}, "", false).exitCode, 3);
  EXPECT_EQ(run({"--library", file("junk.so", "not a library"), "install"}, "", false).exitCode, 3);
  Outcome help = run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--params FILE"), std::string::npos);
}

TEST_F(HostRunnerTest, DrivesAreMappedBeforeTheActionRuns) {
  std::filesystem::create_directory(dir_ + "/d");
  const std::vector<std::string> install = {"install", "Options=ZANTOR", "ROOTDIR=D:\\mta",
                                            "WORKINGDIR=D:\\work"};
  // The drive must stay the fourth element, because args[3] is replaced for the second run.
  std::vector<std::string> args = {"--root", dir_ + "/machine", "--drive",
                                   "d:cdrom:" + dir_ + "/d"};
  args.insert(args.end(), install.begin(), install.end());
  // Not a fixed drive: the program directory is refused before anything is made.
  EXPECT_EQ(run(args, "", false).exitCode, 9);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/d/mta"));
  // Without a type the drive counts as fixed. Both runs end with 9, so only the folders on the
  // host tell them apart.
  args[3] = "D:" + dir_ + "/d";
  // A fixed drive now: both directories are made, then the missing package fails the run.
  EXPECT_EQ(run(args, "", false).exitCode, 9);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/d/mta"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/d/work"));
  // A drive letter without a folder is an error of the command line.
  EXPECT_EQ(run({"--drive", "D", "install"}).exitCode, 2);
}

TEST_F(HostRunnerTest, FindsTheSetupLibraryBesideItself) {
  // No library is named here, so the runner has to find one itself. Remove has nothing to do for
  // BELQIN, which gives status 0 on an empty machine.
  Outcome r = run({"--root", dir_, "remove", "Options=BELQIN"}, "", false);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Searching backwards from position 0 can match only at the start, so the note must be the first
  // thing on standard error.
  EXPECT_EQ(r.err.rfind("mtasetup: note: Options \"BELQIN\" names nothing that remove does", 0), 0u)
      << r.err;
}

TEST_F(HostRunnerTest, NotesOnStandardErrorWhatTheActionCouldNotDo) {
  struct Case {
    std::vector<std::string> args;
    const char* note;  // nullptr: no note
  };
  std::filesystem::create_directories(dir_ + "/machine/drive_c/pkg");
  // Ten bytes, the size that the note about a readable package must give. The folder drive_c below
  // the root is C: of the machine.
  file("machine/drive_c/pkg/mta.pkg", "0123456789");
  // The rows with xZANTORx and zantor show that an option is found inside a longer text but only
  // in its exact case. RESULT=-9 makes the echo library fail, which leads the runner to report on
  // the package file. Folder and file name are joined by one backslash whether or not TransferDir
  // ends in one: "C:" and "pkg" give C:\pkg, and "C:\pkg\" and "mta.pkg" give C:\pkg\mta.pkg.
  const Case cases[] = {
      {{"install"}, "Options (absent) names nothing that install does"},
      {{"install", "Options=BELQIN"}, nullptr},
      {{"upgrade", "Options=BELQIN"}, "Options \"BELQIN\" names nothing that upgrade does"},
      {{"remove", "Options=xZANTORx"}, nullptr},
      {{"remove", "Options=zantor"}, "Options \"zantor\" names nothing that remove does"},
      {{"install", "Options=ZANTOR", "RESULT=-9", "TransferDir=C:\\pkg", "ArchiveFile=no.pkg"},
       "the package file C:\\pkg\\no.pkg was not found (error 2)"},
      {{"upgrade", "Options=ZANTOR", "RESULT=-9", "TransferDir=C:\\pkg\\", "ArchiveFile=mta.pkg"},
       "the package file C:\\pkg\\mta.pkg was found and is readable (10 bytes)"},
      {{"install", "Options=ZANTOR", "RESULT=-9", "TransferDir=C:", "ArchiveFile=pkg"},
       "the package file C:\\pkg is a folder"},
      {{"install", "Options=ZANTOR", "RESULT=-9"}, "ArchiveFile is not given"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--root", dir_ + "/machine"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = run(args);
    if (c.note == nullptr)
      EXPECT_EQ(r.err.find("note:"), std::string::npos) << r.err;
    else
      EXPECT_NE(r.err.find(std::string("mtasetup: note: ") + c.note), std::string::npos) << r.err;
    // Never in the library's own output.
    EXPECT_EQ(r.out.find("note:"), std::string::npos);
  }
}

TEST_F(HostRunnerTest, PlansOnlyWithThePlanningLibrary) {
  // A library without PlanOutput would make the changes: it is not called.
  Outcome r = run({"--plan", "install", "Options=ZANTOR"});
  // The same status as for a library that cannot be loaded; the empty output below shows that
  // Install was not called.
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("is not the planning library"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  // Asking for JSON without --plan is an error of the command line.
  EXPECT_EQ(run({"--json", "install"}).exitCode, 2);
  // The planning library beside the runner: the result it would return is the exit status,
  // and the machine stays as it was.
  r = run({"--root", dir_ + "/machine", "--plan", "--changes", "install", "Options=ZANTOR",
           "ROOTDIR=C:\\work"},
          "", false);
  EXPECT_EQ(r.exitCode, 9) << r.err;
  EXPECT_NE(r.out.find("folder made      C:\\work\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Result: -9"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Changes on the machine while planning:\n  (none)\n"), std::string::npos);
  // The plan lists C:\work as made, yet the host folder that would stand behind it does not exist.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/machine/drive_c/work"));
}

}  // namespace
