// mtareg against a fresh root: reg.exe's layout, exit codes and REGEDIT4 export.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "posix/posix_fixture.h"
#include "support/test_paths.h"

namespace mtasetup {
namespace posix_test {
namespace {

// Runs the built mtareg program as a child process and checks its exit code, its two output
// streams and what it leaves in the registry. The registry is reached from two sides: the tests'
// own platform object through machine(), and the program through tool(), both on the same root, so
// what one side stores the other must find. Tests that query, delete or export the sample key call
// fillKey() first. Each tool() call waits for its child, so steps run strictly in order.
class Mtareg : public EmbeddedMachineTest {
 protected:
  struct Result {
    // Stays -1 when the child was ended by a signal instead of exiting.
    int exitCode = -1;
    std::string out, err;
  };

  // The streams are files in the root, overwritten by each call. With the default empty input, a
  // prompt in the program meets end of file at once instead of waiting on the terminal.
  Result tool(std::vector<std::string> args, const std::string& input = "") {
    std::string program = buildDir() + "/tools/mtareg/mtareg";
    // The program path becomes argv[0]; args is a copy, so the caller's list, reused in loops
    // below, is not changed.
    args.insert(args.begin(), {program, "--root", root()});
    writeHost(host("stdin"), input);
    pid_t pid = fork();
    if (pid == 0) {
      int in = open(host("stdin").c_str(), O_RDONLY);
      int out = open(host("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(host("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv;
      // These pointers reach into the strings of args, which must not be changed or resized before
      // execv.
      for (std::string& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. Without it the child would go on running the tests as a
      // second copy; 127 matches no exit code expected here.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Result r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readHost(host("stdout"));
    r.err = readHost(host("stderr"));
    return r;
  }

  // A failed ASSERT here returns from this helper only, so the calling test still goes on.
  void fillKey() {
    RegKey key = 0, sub = 0;
    ASSERT_EQ(machine().regCreateKeyEx(kHKeyLocalMachine, u"SOFTWARE\\Vornex\\Tool", 0,
                                       kKeyAllAccess, &key, nullptr),
              0);
    uint32_t five = 5;
    const char16_t text[] = u"C:\\Program Files\\\"x\"";
    // The literal's own terminator closes the list: 9 units, 18 bytes, ending in two zeros.
    const char16_t multi[] = u"one\0two\0";
    const uint8_t bytes[] = {0x00, 0xAB, 0x10};
    machine().regSetValueEx(key, u"Count", kRegDword, reinterpret_cast<const uint8_t*>(&five), 4);
    machine().regSetValueEx(key, u"Path", kRegSz, reinterpret_cast<const uint8_t*>(text),
                            sizeof text);
    machine().regSetValueEx(key, u"List", kRegMultiSz, reinterpret_cast<const uint8_t*>(multi),
                            sizeof multi);
    machine().regSetValueEx(key, u"Raw", kRegBinary, bytes, sizeof bytes);
    ASSERT_EQ(machine().regCreateKeyEx(key, u"Sub", 0, kKeyAllAccess, &sub, nullptr), 0);
    machine().regCloseKey(sub);
    machine().regCloseKey(key);
  }
};

TEST_F(Mtareg, QueryPrintsTheKeyItsValuesAndItsSubKeys) {
  fillKey();
  Result all = tool({"query", "HKLM\\Software\\Vornex\\Tool"});
  EXPECT_EQ(all.exitCode, 0);
  // Values come sorted by name (List before Path, though written after it). The key is spelt as
  // the caller typed it, with HKLM expanded, and the sub key is named without its contents.
  EXPECT_EQ(all.out,
            "\r\nHKEY_LOCAL_MACHINE\\Software\\Vornex\\Tool\r\n"
            "    Count    REG_DWORD    0x5\r\n"
            "    List    REG_MULTI_SZ    one\\0two\r\n"
            "    Path    REG_SZ    C:\\Program Files\\\"x\"\r\n"
            "    Raw    REG_BINARY    00AB10\r\n"
            "\r\n"
            "HKEY_LOCAL_MACHINE\\Software\\Vornex\\Tool\\Sub\r\n");
  // The key echoes the caller's capitals, but the value keeps its stored spelling: "count" finds
  // "Count".
  Result one = tool({"query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\VORNEX\\TOOL", "/v", "count"});
  EXPECT_EQ(one.exitCode, 0);
  EXPECT_EQ(
      one.out,
      "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\VORNEX\\TOOL\r\n    Count    REG_DWORD    0x5\r\n\r\n");

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"query", "HKLM\\Software\\Missing"},
           {"query", "HKLM\\Software\\Vornex\\Tool", "/v", "Missing"},
           {"delete", "HKLM\\Software\\Missing", "/f"}}) {
    Result r = tool(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "ERROR: The system was unable to find the specified registry key or value.\r\n");
  }
  EXPECT_EQ(tool({"query", "HKXX\\Software"}).exitCode, 1);
}

TEST_F(Mtareg, AddWritesTypedValues) {
  struct Case {
    std::vector<std::string> args;
    uint32_t type;
    // The stored bytes, UTF-16LE for text. Lengths are explicit because the data holds zeros:
    // "zantor" is 6 units plus a terminator, 14 bytes; 258 is 0x102, stored as 02 01 00 00.
    std::string data;
  };
  const Case cases[] = {
      {{"/v", "Name", "/d", "zantor"}, kRegSz, std::string("z\0a\0n\0t\0o\0r\0\0\0", 14)},
      {{"/v", "Number", "/t", "REG_DWORD", "/d", "0x10"}, kRegDword, std::string("\x10\0\0\0", 4)},
      {{"/v", "Decimal", "/t", "reg_dword", "/d", "258"},
       kRegDword,
       std::string("\x02\x01\0\0", 4)},
      {{"/v", "Blob", "/t", "REG_BINARY", "/d", "01fF"}, kRegBinary, std::string("\x01\xff", 2)},
      {{"/v", "Many", "/t", "REG_MULTI_SZ", "/d", "a\\0b"},
       kRegMultiSz,
       std::string("a\0\0\0b\0\0\0\0\0", 10)},
      {{"/ve", "/d", "d"}, kRegSz, std::string("d\0\0\0", 4)},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"add", "HKLM\\SOFTWARE\\Added"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("/f");
    Result r = tool(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "The operation completed successfully.\r\n");
  }
  // Read back through the platform, so an error shared by mtareg's add and query cannot hide.
  RegKey key = 0;
  ASSERT_EQ(machine().regOpenKeyEx(kHKeyLocalMachine, u"SOFTWARE\\Added", 0, kKeyRead, &key), 0);
  for (const Case& c : cases) {
    // /ve takes no name and writes the key's unnamed value, which is looked up with an empty name.
    Text name = c.args[0] == "/ve" ? Text() : widen(c.args[1]);
    uint8_t buffer[64];
    // The call replaces size with the length read, so it must start at the full buffer for each
    // case.
    uint32_t size = sizeof buffer, type = 0;
    ASSERT_EQ(machine().regQueryValueEx(key, name, &type, buffer, &size), 0);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), c.data);
  }
  machine().regCloseKey(key);

  EXPECT_EQ(
      tool({"add", "HKLM\\SOFTWARE\\Added", "/v", "N", "/t", "REG_DWORD", "/d", "x"}).exitCode, 1);
  EXPECT_EQ(tool({"add", "HKLM\\SOFTWARE\\Added", "/v", "N", "/t", "REG_WHAT", "/d", "1"}).exitCode,
            1);
  // Without /f an existing value is only replaced when the user says so.
  tool({"add", "HKLM\\SOFTWARE\\Added", "/v", "Name", "/d", "kept"}, "no\n");
  EXPECT_NE(tool({"query", "HKLM\\SOFTWARE\\Added", "/v", "Name"}).out.find("zantor"),
            std::string::npos);
}

TEST_F(Mtareg, DeleteRemovesValuesAndWholeTrees) {
  fillKey();
  EXPECT_EQ(tool({"delete", "HKLM\\Software\\Vornex\\Tool", "/v", "COUNT", "/f"}).exitCode, 0);
  EXPECT_EQ(tool({"query", "HKLM\\Software\\Vornex\\Tool", "/v", "Count"}).exitCode, 1);
  // Declining the prompt still exits with 0, so only the query that follows shows that the key was
  // kept.
  EXPECT_EQ(tool({"delete", "HKLM\\Software\\Vornex"}, "n\n").exitCode, 0);
  EXPECT_EQ(tool({"query", "HKLM\\Software\\Vornex\\Tool"}).exitCode, 0);
  EXPECT_EQ(tool({"delete", "HKLM\\Software\\Vornex", "/f"}).exitCode, 0);
  EXPECT_EQ(tool({"query", "HKLM\\Software\\Vornex"}).exitCode, 1);
  // A neighbouring key must survive the removal of the whole Vornex tree.
  EXPECT_EQ(tool({"query", "HKLM\\Software\\Microsoft"}).exitCode, 0);
}

TEST_F(Mtareg, ExportWritesRegedit4) {
  fillKey();
  std::string file = host("out.reg");
  Result r = tool({"export", "HKLM\\Software\\Vornex", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Text is written in single bytes here, so List takes 9 bytes instead of the 18 stored.
  // Backslashes and quotes in Path are escaped, and keys without values still get their header,
  // parents first.
  EXPECT_EQ(readHost(file),
            "REGEDIT4\r\n"
            "\r\n[HKEY_LOCAL_MACHINE\\Software\\Vornex]\r\n"
            "\r\n[HKEY_LOCAL_MACHINE\\Software\\Vornex\\Tool]\r\n"
            "\"Count\"=dword:00000005\r\n"
            "\"List\"=hex(7):6f,6e,65,00,74,77,6f,00,00\r\n"
            "\"Path\"=\"C:\\\\Program Files\\\\\\\"x\\\"\"\r\n"
            "\"Raw\"=hex:00,ab,10\r\n"
            "\r\n[HKEY_LOCAL_MACHINE\\Software\\Vornex\\Tool\\Sub]\r\n"
            "\r\n");
}

}  // namespace
}  // namespace posix_test
}  // namespace mtasetup
