// The Windows library through a whole life under Wine, on the real API: install from a
// package, upgrade, remove. The MTA's executable is the stand-in service program, so the
// service manager runs a real service.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "mtasetup.h"
#include "package/archive.h"
#include "package/zip_file.h"
#include "platform/common/szdd.h"
#include "wine/wine_support.h"

namespace mtasetup::wine {
namespace {

using Action = SetupResult (*)(const char*, HostCallback, uintptr_t);
using Bytes = std::vector<uint8_t>;

// The path is narrowed unit by unit, so it must be ASCII. A file that cannot be opened gives empty
// bytes, not an error, which is why the caller checks the size of what it compares against.
Bytes readWhole(const std::wstring& path) {
  std::ifstream in(std::string(path.begin(), path.end()), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Text text(const std::string& s) { return Text(s.begin(), s.end()); }

// One record: the content stored SZDD-compressed, placed without a version check.
CZIPFile record(const std::string& section, const std::string& name, const Bytes& content) {
  CZIPFile zip;
  zip.fileData = szdd::compress(content.data(), content.size());
  zip.fileInfo.section = text(section);
  zip.fileInfo.fileVersion = u"1.0.0.0";
  zip.fileInfo.fileName = text(name);
  // The size before compression: the six bytes of mta.cfg give 6 here, whatever the length of
  // fileData.
  zip.fileInfo.expandedSize = static_cast<int32_t>(content.size());
  zip.fileInfo.overwriteMode = 3;
  return zip;
}

// Writes a leading word, the record count and then the records. The count is a 16-bit word, so a
// longer list would not be counted correctly. The archive is flushed and gone before the handle it
// writes to is closed.
bool writePackage(const std::wstring& path, std::vector<CZIPFile> records) {
  Platform& p = defaultPlatform();
  Handle file = p.createFile(Text(path.begin(), path.end()), kGenericWrite, 0, kCreateAlways,
                             kFileAttributeNormal);
  if (file == kInvalidHandle) return false;
  {
    Archive archive(file, Archive::Store);
    archive.writeWord(2);
    archive.writeWord(static_cast<uint16_t>(records.size()));
    for (CZIPFile& zip : records) zip.serialize(archive);
    archive.flush();
  }
  return p.closeHandle(file);
}

// The service's state, or 0 when it cannot be opened (with the error in *error).
DWORD serviceState(DWORD* error) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  // The error is read right after this call, before the later calls can replace it. The zeroed
  // status makes the result 0 when nothing was opened, and 0 is none of the Windows service
  // states.
  SC_HANDLE service = OpenServiceW(manager, L"vornex.zantor", SERVICE_QUERY_STATUS);
  *error = service == nullptr ? GetLastError() : 0;
  SERVICE_STATUS status = {};
  if (service != nullptr) QueryServiceStatus(service, &status);
  // Windows keeps a deleted service registered until its last handle is closed, so a handle left
  // open here could make the check after Remove still find the service.
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return status.dwCurrentState;
}

std::wstring settingsValue(const wchar_t* name) {
  wchar_t buffer[256] = {};
  // The size is in bytes, not characters: 256 units of two bytes make 512. A value that is absent,
  // not a REG_SZ or too long for the buffer comes back as "<missing>".
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_LOCAL_MACHINE,
                   L"software\\vornex\\services\\zantor\\currentversion\\settings", name,
                   RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
    return L"<missing>";
  }
  return buffer;
}

bool exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// The steps build on each other: Upgrade needs the files and service that Install left, and Remove
// needs both still there. The same parameter text goes to all three.
TEST(InstallCycle, InstallUpgradeAndRemoveOnTheRealApi) {
  HMODULE library = LoadLibraryW((buildDir() + L"\\mtasetup.dll").c_str());
  ASSERT_NE(library, nullptr) << GetLastError();
  auto action = [library](const char* name) {
    return reinterpret_cast<Action>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  };

  const Bytes service = readWhole(buildDir() + L"\\tools\\mta-standin\\mta-standin.exe");
  ASSERT_GT(service.size(), 1000u);
  const Bytes config = {'c', 'o', 'n', 'f', '\r', '\n'};
  // CreateDirectoryW fails on a folder that already exists, and the test does not delete this one,
  // so each run needs a fresh drive C.
  ASSERT_TRUE(CreateDirectoryW(L"C:\\transfer", nullptr));
  // The archive logs' folder is the product's; the library never makes it.
  ASSERT_TRUE(CreateDirectoryW(L"C:\\Program Files\\Common Files\\VORNEX", nullptr));
  // The section decides the target: the checks below expect the MTAFILES record under ROOTDIR and
  // the MTAWORKING record under WORKINGDIR.
  ASSERT_TRUE(writePackage(L"C:\\transfer\\mta.pkg", {record("MTAFILES", "zantor.exe", service),
                                                      record("MTAWORKING", "mta.cfg", config)}));
  const std::string parameters =
      "Options=ZANTOR\nROOTDIR=C:\\mta\nWORKINGDIR=C:\\mta-work\nTransferDir=C:\\transfer\n"
      "ArchiveFile=mta.pkg\nMTAID=mta-one\nTSELECTOR=tsel\nLogPath=C:\\transfer\\setup.log\n";

  ASSERT_EQ(action("Install")(parameters.c_str(), nullptr, 0), 0);
  EXPECT_EQ(readWhole(L"C:\\mta\\zantor.exe"), service);
  EXPECT_EQ(readWhole(L"C:\\mta-work\\mta.cfg"), config);
  EXPECT_TRUE(exists(L"C:\\Program Files\\Common Files\\VORNEX\\zantor.arclog"));
  EXPECT_EQ(settingsValue(L"MTAName"), L"mta-one");
  EXPECT_EQ(settingsValue(L"TSAP"), L"tsel");
  DWORD error = 0;
  EXPECT_EQ(serviceState(&error), static_cast<DWORD>(SERVICE_RUNNING)) << error;

  EXPECT_EQ(action("Upgrade")(parameters.c_str(), nullptr, 0), 0);
  EXPECT_EQ(readWhole(L"C:\\mta\\zantor.exe"), service);
  // The package is the same as at installation, so the file cannot show that an upgrade took
  // place; what is checked is that the file is intact and the service running afterwards.
  EXPECT_EQ(serviceState(&error), static_cast<DWORD>(SERVICE_RUNNING)) << error;

  EXPECT_EQ(action("Remove")(parameters.c_str(), nullptr, 0), 0);
  EXPECT_FALSE(exists(L"C:\\mta\\zantor.exe"));
  EXPECT_FALSE(exists(L"C:\\mta"));
  EXPECT_TRUE(exists(L"C:\\mta-work\\mta.cfg"));  // the working directory stays
  // The state is ignored, since 0 would also come from a failed open of another kind. Only this
  // error code shows that the service is gone and not merely stopped.
  serviceState(&error);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));

  std::ifstream log("C:\\transfer\\setup.log");
  EXPECT_TRUE(log.good());
  FreeLibrary(library);
}

}  // namespace
}  // namespace mtasetup::wine
