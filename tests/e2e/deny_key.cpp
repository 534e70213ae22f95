// Makes a key below HKEY_LOCAL_MACHINE that nobody may write to: its values cannot be set and
// no key can be made below it.  deny_key.exe KEY
#include <windows.h>
// sddl.h needs the declarations of windows.h.
#include <sddl.h>
#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: deny_key KEY\n");
    return 2;
  }
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, argv[1], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr);
  if (rc != ERROR_SUCCESS) return static_cast<int>(rc);
  PSECURITY_DESCRIPTOR sd = nullptr;
  // Everyone: read only; writes and sub-keys are denied.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(D;;0x6;;;WD)(A;;KA;;;WD)",
                                                            SDDL_REVISION_1, &sd, nullptr))
    return static_cast<int>(GetLastError());
  rc = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd);
  LocalFree(sd);
  RegCloseKey(key);
  return static_cast<int>(rc);
}
