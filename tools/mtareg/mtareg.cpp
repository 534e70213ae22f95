// mtareg: reads and changes the registry of an embedded machine with the commands and the
// output that administrators know from reg.exe, so that one script serves Wine's registry
// and ours:
//   mtareg [--root DIR] query KEY [/v NAME | /ve]
//   mtareg [--root DIR] add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
//   mtareg [--root DIR] delete KEY [/v NAME | /ve | /va] [/f]
//   mtareg [--root DIR] export KEY FILE [/y]
// KEY starts with HKLM, HKCU, HKCR, HKU or their long names. Output lines end in CR LF, as
// Wine's reg prints them, so that a script's parsing is the same for both.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_text.h"

namespace mtasetup {
namespace {

const char* const kNewline = "\r\n";
const char* const kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.";

// A root key under its short and long name; parseKey accepts both but prints the long one.
struct RootName {
  const char* shortName;
  const char* longName;
  RegKey key;
};
const RootName kRoots[] = {{"HKLM", "HKEY_LOCAL_MACHINE", kHKeyLocalMachine},
                           {"HKCU", "HKEY_CURRENT_USER", kHKeyCurrentUser},
                           {"HKCR", "HKEY_CLASSES_ROOT", kHKeyClassesRoot},
                           {"HKU", "HKEY_USERS", kHKeyUsers}};

// Pairs a type name with its number, read one way by add for /t and the other way by typeName when
// printing.
struct TypeName {
  const char* name;
  uint32_t type;
};
const TypeName kTypes[] = {{"REG_NONE", kRegNone},          {"REG_SZ", kRegSz},
                           {"REG_EXPAND_SZ", kRegExpandSz}, {"REG_BINARY", kRegBinary},
                           {"REG_DWORD", kRegDword},        {"REG_MULTI_SZ", kRegMultiSz},
                           {"REG_QWORD", kRegQword}};

// Changes only ASCII a to z, so the bytes of a UTF-8 character are left alone and the locale plays
// no part.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return s;
}

std::string typeName(uint32_t type) {
  for (const TypeName& t : kTypes)
    if (t.type == type) return t.name;
  return "REG_UNKNOWN(" + std::to_string(type) + ")";
}

// A parsed KEY argument: root and path go to the registry calls, display goes into output and
// export headers.
struct KeyName {
  RegKey root = 0;
  std::string display;  // the full name as printed: long root name and the path as given
  Text path;            // below the root
};

bool parseKey(const std::string& text, KeyName* key) {
  std::string head = text.substr(0, text.find('\\'));
  std::string rest = head.size() < text.size() ? text.substr(head.size() + 1) : "";
  while (!rest.empty() && rest.back() == '\\') rest.pop_back();
  for (const RootName& r : kRoots) {
    if (upper(head) == r.shortName || upper(head) == r.longName) {
      key->root = r.key;
      key->display = std::string(r.longName) + (rest.empty() ? "" : "\\" + rest);
      key->path = posix::windowsText(rest);
      return true;
    }
  }
  return false;
}

// Value data as reg.exe shows it on one line.
std::string showData(uint32_t type, const std::string& data) {
  // Copies the bytes into UTF-16 units rather than casting the pointer, since a string's bytes
  // need not be aligned for char16_t. An odd last byte is dropped.
  auto unitsOf = [&data]() {
    Text t(data.size() / 2, u'\0');
    if (!t.empty()) std::memcpy(&t[0], data.data(), t.size() * 2);
    return t;
  };
  char buffer[32];
  switch (type) {
    case kRegSz:
    case kRegExpandSz: {
      // The text ends at the first NUL; data stored without a terminator is shown whole.
      Text t = unitsOf();
      return posix::hostText(t.substr(0, t.find(u'\0')));
    }
    case kRegMultiSz: {
      // The terminators at the end go first, so that only the NULs between strings are printed as
      // \0: the strings a and b come out as a\0b.
      Text t = unitsOf();
      while (!t.empty() && t.back() == u'\0') t.pop_back();
      std::string out;
      for (char16_t c : t) out += c == u'\0' ? std::string("\\0") : posix::hostText(Text(1, c));
      return out;
    }
    case kRegDword:
      // Only a value of exactly four bytes is shown as a number, so 10 00 00 00 prints as 0x10.
      // Another length leaves the switch and is dumped as hex digits below.
      if (data.size() == 4) {
        uint32_t v;
        std::memcpy(&v, data.data(), 4);
        snprintf(buffer, sizeof buffer, "0x%x", v);
        return buffer;
      }
      break;
    case kRegQword:
      if (data.size() == 8) {
        unsigned long long v;
        std::memcpy(&v, data.data(), 8);
        snprintf(buffer, sizeof buffer, "0x%llx", v);
        return buffer;
      }
      break;
    default:
      break;
  }
  // The fallback for binary data, other types and numbers of the wrong length: two uppercase
  // digits a byte with no separator, and nothing at all for empty data.
  std::string out;
  for (unsigned char b : data) {
    snprintf(buffer, sizeof buffer, "%02X", b);
    out += buffer;
  }
  return out;
}

// Parses /d DATA for a type; false when the data does not fit the type.
bool encodeData(uint32_t type, const std::string& text, const std::string& separator,
                std::string* data) {
  auto units = [](const Text& t) {
    return std::string(reinterpret_cast<const char*>(t.data()), t.size() * 2);
  };
  switch (type) {
    case kRegSz:
    case kRegExpandSz: {
      // The stored data includes a two-byte terminator, so an empty text still yields two bytes.
      Text t = posix::windowsText(text);
      *data = units(t) + std::string(2, '\0');
      return true;
    }
    case kRegMultiSz: {
      std::string rest = text;
      std::string all;
      // Each round cuts one string off the front. With the default separator, a\0b becomes a, NUL,
      // b, NUL, and the NUL added after the loop closes the list: ten bytes in all. A separator at
      // the very end adds no empty string. The separator must not be empty, or rest would never
      // shrink; parseOptions refuses an empty one.
      while (!rest.empty()) {
        size_t cut = rest.find(separator);
        all += units(posix::windowsText(rest.substr(0, cut))) + std::string(2, '\0');
        rest = cut == std::string::npos ? "" : rest.substr(cut + separator.size());
      }
      *data = all + std::string(2, '\0');
      return true;
    }
    case kRegDword:
    case kRegQword: {
      char* end = nullptr;
      // strtoull reports overflow through errno but does not clear it on success, so an old error
      // has to be reset first.
      errno = 0;
      // Base 0 takes the base from the prefix: 16 and 0x10 both give sixteen, while 010 is octal
      // and gives eight.
      unsigned long long v = std::strtoull(text.c_str(), &end, 0);
      // The whole text must be consumed. The minus test is needed because strtoull accepts a sign
      // and wraps the result, and the last test keeps a REG_DWORD within 32 bits. Empty data is
      // refused too, so a number type needs /d.
      if (text.empty() || *end != 0 || errno != 0 || text[0] == '-' ||
          (type == kRegDword && v > 0xFFFFFFFFull))
        return false;
      size_t size = type == kRegDword ? 4 : 8;
      data->assign(size, '\0');
      // Written lowest byte first, as the registry stores numbers: 0x1234 as a REG_DWORD becomes
      // 34 12 00 00.
      for (size_t i = 0; i < size; ++i) (*data)[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
      return true;
    }
    default: {
      // The remaining types take pairs of hex digits, so 0AFF gives the bytes 0A and FF. An odd
      // count is refused, and an empty text gives empty data.
      if (text.size() % 2 != 0) return false;
      data->clear();
      for (size_t i = 0; i < text.size(); i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char* end = nullptr;
        long b = std::strtol(pair, &end, 16);
        // strtol would skip a leading space or sign, so the first character is checked by itself;
        // the end pointer catches a bad second one.
        if (*end != 0 || !isxdigit(static_cast<unsigned char>(pair[0]))) return false;
        data->push_back(static_cast<char>(b));
      }
      return true;
    }
  }
}

// The options of all commands together. Each command reads the fields it uses and ignores the
// others.
struct Options {
  bool hasValue = false;  // /v NAME or /ve
  // Empty together with hasValue means the key's default value.
  std::string value;
  bool allValues = false;  // /va
  std::string type = "REG_SZ";
  std::string data;
  // Two characters, a backslash and a zero, as typed on a command line; not a NUL.
  std::string separator = "\\0";
  bool force = false;
  std::vector<std::string> positional;
};

// Options may stand before, between or after the positional arguments, and a repeated one
// overrides the earlier. An unknown option counts as positional, so run rejects it through the
// number of arguments it expects. Returns false when an option lacks its argument.
bool parseOptions(int argc, char** argv, int first, Options* o) {
  for (int i = first; i < argc; ++i) {
    std::string a = upper(argv[i]);
    // Moves i past the argument it takes, so that the loop does not read it again. The argument is
    // taken as it is: /v /f names a value called /f.
    auto next = [&](std::string* into) {
      if (i + 1 >= argc) return false;
      *into = argv[++i];
      return true;
    };
    if (a == "/V" || a == "-V") {
      o->hasValue = true;
      if (!next(&o->value)) return false;
    } else if (a == "/VE" || a == "-VE") {
      o->hasValue = true;
      o->value.clear();
    } else if (a == "/VA" || a == "-VA") {
      o->allValues = true;
    } else if (a == "/T" || a == "-T") {
      if (!next(&o->type)) return false;
      o->type = upper(o->type);
    } else if (a == "/D" || a == "-D") {
      if (!next(&o->data)) return false;
    } else if (a == "/S" || a == "-S") {
      if (!next(&o->separator) || o->separator.empty()) return false;
    } else if (a == "/F" || a == "-F" || a == "/Y" || a == "-Y") {
      o->force = true;
    } else {
      // Anything else is a key or a file name (which may start with a slash here).
      o->positional.push_back(argv[i]);
    }
  }
  return true;
}

// End of input counts as no, so a script without standard input changes nothing unless it passes
// /f or /y.
bool confirm(const std::string& question) {
  std::cout << question << " (Yes/No)? " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  answer = upper(answer);
  return answer == "Y" || answer == "YES";
}

int fail(const std::string& message) {
  std::cerr << message << kNewline;
  return 1;
}

int done() {
  std::cout << "The operation completed successfully." << kNewline;
  return 0;
}

// One command's work on one key of the registry, which stays open until the end.
class RegistrySession {
 public:
  // Keeps a reference only, so the platform must outlive the session; run declares the machine
  // first for that reason.
  explicit RegistrySession(Platform& p) : p_(p) {}
  ~RegistrySession() {
    if (key_ != 0) p_.regCloseKey(key_);
  }

  // Meant to be called once per session, since a second success would overwrite key_ without
  // closing the first key.
  bool open(const KeyName& name, bool create) {
    int32_t rc = create ? p_.regCreateKeyEx(name.root, name.path, 0, kKeyAllAccess, &key_, nullptr)
                        : p_.regOpenKeyEx(name.root, name.path, 0, kKeyAllAccess, &key_);
    return rc == 0;
  }

  // With a value name it prints that value alone. Otherwise it prints all values and then the full
  // names of the direct subkeys, without descending into them.
  int query(const KeyName& name, const Options& o) {
    if (!open(name, false)) return fail(kNotFound);
    Text vname;
    uint32_t type = 0;
    std::string data;
    if (o.hasValue) {
      // Found through the enumeration, to print the name as it is stored.
      Text wanted = posix::windowsText(o.value);
      for (uint32_t i = 0; p_.regEnumValue(key_, i, &vname, &type, &data) == 0; ++i) {
        if (posix::equalNoCase(vname, wanted)) {
          std::cout << kNewline << name.display << kNewline;
          printValue(posix::hostText(vname), type, data);
          std::cout << kNewline;
          return 0;
        }
      }
      return fail(kNotFound);
    }
    std::cout << kNewline << name.display << kNewline;
    uint32_t i = 0;
    for (; p_.regEnumValue(key_, i, &vname, &type, &data) == 0; ++i)
      printValue(posix::hostText(vname), type, data);
    // i now holds the number of values printed; the blank line parts them from the subkeys and is
    // left out when there were none.
    if (i > 0) std::cout << kNewline;
    Text sub;
    for (uint32_t k = 0; p_.regEnumKey(key_, k, &sub) == 0; ++k)
      std::cout << name.display << "\\" << posix::hostText(sub) << kNewline;
    return 0;
  }

  // Type and data are checked before the key is opened, because opening may create it: a bad
  // argument must not leave an empty key behind.
  int add(const KeyName& name, const Options& o) {
    // A marker for "no such name". Zero would not do, as it is the number of REG_NONE.
    uint32_t type = 0xFFFFFFFFu;
    for (const TypeName& t : kTypes)
      if (o.type == t.name) type = t.type;
    if (type == 0xFFFFFFFFu) return fail("ERROR: Invalid type: " + o.type);
    std::string data;
    if (o.hasValue && !encodeData(type, o.data, o.separator, &data))
      return fail("ERROR: Invalid data for type " + o.type);
    if (!open(name, true)) return fail("ERROR: Access is denied.");
    // Without /v or /ve the command only makes sure that the key exists; any /d is ignored.
    if (!o.hasValue) return done();
    Text vname = posix::windowsText(o.value);
    uint32_t oldType;
    std::string oldData;
    // With /f the lookup is skipped as well as the question. A new value is written without
    // asking.
    if (!o.force && findValue(vname, &oldType, &oldData) &&
        !confirm("Value " + (o.value.empty() ? std::string("(Default)") : o.value) +
                 " exists, overwrite")) {
      std::cout << "The operation was cancelled." << kNewline;
      return 0;
    }
    if (p_.regSetValueEx(key_, vname, type, reinterpret_cast<const uint8_t*>(data.data()),
                         static_cast<uint32_t>(data.size())) != 0)
      return fail("ERROR: Access is denied.");
    return done();
  }

  // A named value takes precedence over /va, and without either the key goes with everything below
  // it. Answering no ends with status 0, as a cancelled command is not a failure.
  int remove(const KeyName& name, const Options& o) {
    if (!open(name, false)) return fail(kNotFound);
    if (o.hasValue) {
      Text vname = posix::windowsText(o.value);
      uint32_t type;
      std::string data;
      // Looked up before the question, so that the user is not asked about a value that does not
      // exist.
      if (!findValue(vname, &type, &data)) return fail(kNotFound);
      if (!o.force && !confirm("Delete the registry value " +
                               (o.value.empty() ? std::string("(Default)") : o.value)))
        return cancelled();
      return p_.regDeleteValue(key_, vname) == 0 ? done() : fail(kNotFound);
    }
    if (o.allValues) {
      if (!o.force && !confirm("Delete all values under the registry key " + name.display))
        return cancelled();
      Text vname;
      uint32_t type;
      std::string data;
      // Reads index 0 each time because the remaining values move down after a deletion; a rising
      // index would skip every other one. A failed deletion has to end the loop, or the same value
      // would come up forever.
      while (p_.regEnumValue(key_, 0, &vname, &type, &data) == 0)
        if (p_.regDeleteValue(key_, vname) != 0) return fail("ERROR: Access is denied.");
      return done();
    }
    // A bare root such as HKLM is refused here, so deleteTree is never started on a whole root.
    if (name.path.empty()) return fail("ERROR: Invalid key name.");
    if (!o.force && !confirm("Permanently delete the registry key " + name.display))
      return cancelled();
    // deleteTree opens the key again by path, so this handle is given up first. Zeroing key_ keeps
    // the destructor from closing it a second time.
    p_.regCloseKey(key_);
    key_ = 0;
    return deleteTree(name.root, name.path) ? done() : fail("ERROR: Access is denied.");
  }

  // The key is opened before the file is touched, so a mistyped key does not empty an existing
  // export.
  int exportTo(const KeyName& name, const std::string& file, const Options& o) {
    if (!open(name, false)) return fail(kNotFound);
    if (!o.force && access(file.c_str(), F_OK) == 0 &&
        !confirm("File " + file + " already exists. Overwrite it"))
      return cancelled();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return fail("ERROR: Unable to write to the file " + file);
    out << "REGEDIT4" << kNewline;
    exportKey(out, key_, name.display);
    out << kNewline;
    // Forces buffered text out, so that a write error such as a full disk shows in the test below
    // instead of being lost in the destructor.
    out.flush();
    if (!out) return fail("ERROR: Unable to write to the file " + file);
    return done();
  }

 private:
  static int cancelled() {
    std::cout << "The operation was cancelled." << kNewline;
    return 0;
  }

  // Asks twice: first with no buffer to learn the size, then with a buffer of that size. Empty
  // data passes a null pointer, since there is no first byte to point to.
  bool findValue(const Text& name, uint32_t* type, std::string* data) {
    uint32_t size = 0;
    if (p_.regQueryValueEx(key_, name, type, nullptr, &size) != 0) return false;
    data->assign(size, '\0');
    return p_.regQueryValueEx(key_, name, type,
                              reinterpret_cast<uint8_t*>(data->empty() ? nullptr : &(*data)[0]),
                              &size) == 0;
  }

  void printValue(const std::string& name, uint32_t type, const std::string& data) {
    std::cout << "    " << (name.empty() ? "(Default)" : name) << "    " << typeName(type) << "    "
              << showData(type, data) << kNewline;
  }

  // Works from the leaves up: subkeys are removed before the key itself. It stops at the first
  // failure, and what was already deleted by then stays deleted.
  bool deleteTree(RegKey root, const Text& path) {
    RegKey key = 0;
    if (p_.regOpenKeyEx(root, path, 0, kKeyAllAccess, &key) != 0) return false;
    Text sub;
    bool ok = true;
    while (ok && p_.regEnumKey(key, 0, &sub) == 0) ok = deleteTree(key, sub);
    p_.regCloseKey(key);
    return ok && p_.regDeleteKey(root, path) == 0;
  }

  // Backslashes and quotes get a backslash in front, so C:\a is written as "C:\\a".
  static std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    return out + "\"";
  }

  // REGEDIT4 is 8-bit text: strings are written in the ANSI form (one byte a unit), and
  // hex lines are wrapped as regedit wraps them.
  static void writeHex(std::ostream& out, std::string line, const std::string& bytes) {
    char buffer[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
      snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned char>(bytes[i]));
      std::string piece = std::string(buffer) + (i + 1 < bytes.size() ? "," : "");
      // Counts the comma but not the closing backslash. After the 11 characters of "Data"=hex: a
      // row holds 22 bytes, as 11 + 22 * 3 = 77 and one more would make 80; a continuation row
      // holds 25. The last byte has no comma and never starts a row.
      if (line.size() + piece.size() > 79 && i + 1 < bytes.size()) {
        out << line << "\\" << kNewline;
        line = "  ";
      }
      line += piece;
    }
    out << line << kNewline;
  }

  static std::string ansi(const std::string& units) {
    std::string out;
    for (size_t i = 0; i + 1 < units.size(); i += 2) {
      // Joins two bytes, low one first: 41 00 gives A, while AC 20 is above 0xFF and gives a
      // question mark.
      unsigned v = static_cast<unsigned char>(units[i]) |
                   (static_cast<unsigned>(static_cast<unsigned char>(units[i + 1])) << 8);
      out.push_back(v <= 0xFF ? static_cast<char>(v) : '?');
    }
    return out;
  }

  // Writes the key's header and values, then calls itself for each subkey with the longer name, so
  // a parent comes before its children in the file.
  void exportKey(std::ostream& out, RegKey key, const std::string& display) {
    out << kNewline << "[" << display << "]" << kNewline;
    Text vname;
    uint32_t type;
    std::string data;
    for (uint32_t i = 0; p_.regEnumValue(key, i, &vname, &type, &data) == 0; ++i) {
      // The default value has no name and is written as an unquoted @.
      std::string name = vname.empty() ? "@" : quoted(posix::hostText(vname));
      if (type == kRegSz) {
        std::string text = ansi(data);
        out << name << "=" << quoted(text.substr(0, text.find('\0'))) << kNewline;
      } else if (type == kRegDword && data.size() == 4) {
        uint32_t v;
        std::memcpy(&v, data.data(), 4);
        char buffer[16];
        snprintf(buffer, sizeof buffer, "%08x", v);
        out << name << "=dword:" << buffer << kNewline;
      } else if (type == kRegBinary) {
        writeHex(out, name + "=hex:", data);
      } else if (type == kRegExpandSz || type == kRegMultiSz) {
        // The terminators are kept here, each as one byte: the expandable string A gives
        // hex(2):41,00.
        writeHex(out, name + "=hex(" + std::to_string(type) + "):", ansi(data));
      } else {
        char buffer[16];
        // The type number is written in hexadecimal, so a REG_QWORD appears as hex(b). Its bytes
        // are written as stored.
        snprintf(buffer, sizeof buffer, "%x", type);
        writeHex(out, name + "=hex(" + buffer + "):", data);
      }
    }
    Text sub;
    for (uint32_t k = 0; p_.regEnumKey(key, k, &sub) == 0; ++k) {
      RegKey child = 0;
      if (p_.regOpenKeyEx(key, sub, 0, kKeyRead, &child) != 0) continue;
      exportKey(out, child, display + "\\" + posix::hostText(sub));
      p_.regCloseKey(child);
    }
  }

  Platform& p_;
  RegKey key_ = 0;
};

int usage() {
  std::cerr
      << "usage: mtareg [--root DIR] query KEY [/v NAME | /ve]" << kNewline
      << "       mtareg [--root DIR] add KEY [/v NAME | /ve] [/t TYPE] [/s SEP] [/d DATA] [/f]"
      << kNewline << "       mtareg [--root DIR] delete KEY [/v NAME | /ve | /va] [/f]" << kNewline
      << "       mtareg [--root DIR] export KEY FILE [/y]" << kNewline;
  return 1;
}

// --root is recognised only before the command, in either spelling. The key is parsed before the
// machine is set up, and a command that is unknown or has the wrong number of arguments ends in
// the usage text.
int run(int argc, char** argv) {
  int i = 1;
  std::string root = PosixPlatform::defaultRoot();
  if (i < argc && std::strncmp(argv[i], "--root=", 7) == 0) {
    root = argv[i++] + 7;
  } else if (i + 1 < argc && std::strcmp(argv[i], "--root") == 0) {
    root = argv[i + 1];
    i += 2;
  }
  if (i >= argc) return usage();
  std::string command = upper(argv[i++]);
  Options o;
  if (!parseOptions(argc, argv, i, &o) || o.positional.empty()) return usage();
  KeyName key;
  if (!parseKey(o.positional[0], &key)) return fail("ERROR: Invalid key name.");
  PosixPlatform machine(root);
  RegistrySession session(machine);
  if (command == "QUERY" && o.positional.size() == 1) return session.query(key, o);
  if (command == "ADD" && o.positional.size() == 1) return session.add(key, o);
  if (command == "DELETE" && o.positional.size() == 1) return session.remove(key, o);
  if (command == "EXPORT" && o.positional.size() == 2)
    return session.exportTo(key, o.positional[1], o);
  return usage();
}

}  // namespace
}  // namespace mtasetup

int main(int argc, char** argv) { return mtasetup::run(argc, argv); }
