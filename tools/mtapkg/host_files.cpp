#include "host_files.h"

#include <cerrno>
#include <cstdio>

#include "text.h"

namespace mtasetup::mtapkg {

namespace {
std::FILE* fileOf(Handle h) { return reinterpret_cast<std::FILE*>(h); }
}  // namespace

bool HostFiles::fail() {
  switch (errno) {
    case ENOENT:
      error_ = kErrorFileNotFound;
      break;
    case ENOTDIR:
      error_ = kErrorPathNotFound;
      break;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      error_ = kErrorAccessDenied;
      break;
    case ENOSPC:
      error_ = kErrorDiskFull;
      break;
    case EMFILE:
      error_ = kErrorTooManyOpenFiles;
      break;
    default:
      error_ = kErrorGenFailure;
      break;
  }
  return false;
}

Handle HostFiles::createFile(const Text& path, uint32_t access, uint32_t, uint32_t disposition,
                             uint32_t) {
  const char* mode = (access & kGenericWrite) == 0  ? "rb"
                     : disposition == kCreateAlways ? "wb"
                                                    : "r+b";
  errno = 0;
  std::FILE* f = std::fopen(toUtf8(path).c_str(), mode);
  if (f == nullptr) return fail(), kInvalidHandle;
  error_ = kErrorSuccess;
  return reinterpret_cast<Handle>(f);
}

bool HostFiles::readFile(Handle file, void* buffer, uint32_t size, uint32_t* read) {
  errno = 0;
  *read = uint32_t(std::fread(buffer, 1, size, fileOf(file)));
  if (*read < size && std::ferror(fileOf(file))) return fail();
  return true;
}

bool HostFiles::writeFile(Handle file, const void* buffer, uint32_t size, uint32_t* written) {
  errno = 0;
  *written = uint32_t(std::fwrite(buffer, 1, size, fileOf(file)));
  if (*written < size) return fail();
  return true;
}

uint64_t HostFiles::setFilePointer(Handle file, int64_t distance, uint32_t method) {
  const int whence = method == kFileBegin ? SEEK_SET : method == kFileCurrent ? SEEK_CUR : SEEK_END;
  errno = 0;
  if (std::fseek(fileOf(file), long(distance), whence) != 0) return fail(), kInvalidSetFilePointer;
  long at = std::ftell(fileOf(file));
  if (at < 0) return fail(), kInvalidSetFilePointer;
  error_ = kErrorSuccess;
  return uint64_t(at);
}

uint32_t HostFiles::getFileSize(Handle file, uint32_t* high) {
  std::FILE* f = fileOf(file);
  errno = 0;
  long at = std::ftell(f);
  if (at < 0 || std::fseek(f, 0, SEEK_END) != 0) return fail(), kInvalidFileSize;
  long size = std::ftell(f);
  std::fseek(f, at, SEEK_SET);
  if (size < 0) return fail(), kInvalidFileSize;
  if (high != nullptr) *high = uint32_t(uint64_t(size) >> 32);
  error_ = kErrorSuccess;
  return uint32_t(size);
}

bool HostFiles::closeHandle(Handle handle) {
  errno = 0;
  if (std::fclose(fileOf(handle)) != 0) return fail();
  return true;
}

}  // namespace mtasetup::mtapkg
