// Placeholder until the registry area is written: every call fails as not implemented.
#include "platform/posix/posix_platform.h"

namespace mtasetup {

int32_t PosixPlatform::regOpenKeyEx(RegKey /*root*/, const Text& /*path*/, uint32_t /*options*/, uint32_t /*access*/, RegKey* /*result*/) { return static_cast<int32_t>(kErrorCallNotImplemented); }
int32_t PosixPlatform::regCreateKeyEx(RegKey /*root*/, const Text& /*path*/, uint32_t /*options*/, uint32_t /*access*/, RegKey* /*result*/, uint32_t* /*disposition*/) { return static_cast<int32_t>(kErrorCallNotImplemented); }
int32_t PosixPlatform::regQueryValueEx(RegKey /*key*/, const Text& /*name*/, uint32_t* /*type*/, uint8_t* /*data*/, uint32_t* /*size*/) { return static_cast<int32_t>(kErrorCallNotImplemented); }
int32_t PosixPlatform::regSetValueEx(RegKey /*key*/, const Text& /*name*/, uint32_t /*type*/, const uint8_t* /*data*/, uint32_t /*size*/) { return static_cast<int32_t>(kErrorCallNotImplemented); }
int32_t PosixPlatform::regDeleteValue(RegKey /*key*/, const Text& /*name*/) { return static_cast<int32_t>(kErrorCallNotImplemented); }
int32_t PosixPlatform::regDeleteKey(RegKey /*root*/, const Text& /*path*/) { return static_cast<int32_t>(kErrorCallNotImplemented); }
int32_t PosixPlatform::regEnumKey(RegKey /*key*/, uint32_t /*index*/, Text* /*name*/) { return static_cast<int32_t>(kErrorCallNotImplemented); }
int32_t PosixPlatform::regEnumValue(RegKey /*key*/, uint32_t /*index*/, Text* /*name*/, uint32_t* /*type*/, std::string* /*data*/) { return static_cast<int32_t>(kErrorCallNotImplemented); }
int32_t PosixPlatform::regCloseKey(RegKey /*key*/) { return static_cast<int32_t>(kErrorCallNotImplemented); }

}  // namespace mtasetup
