/*
 * Reads host files in two separate ways. The free functions and HostFileSource open a path with a
 * C++ stream for their own use and report failure through their result, some with a reason in
 * words. HostFiles instead answers the platform's file calls with C stdio: createFile returns a
 * FILE pointer dressed as a Handle, the other calls turn it back, and closeHandle ends its life.
 * Failures there pass through fail, which translates errno into the code that getLastError
 * returns.
 */
#include "host_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "text.h"

namespace mtasetup::mtapkg {

namespace fs = std::filesystem;

namespace {
// Valid only for handles that createFile of this class returned and closeHandle has not yet
// closed; the cast checks nothing.
std::FILE* fileOf(Handle h) { return reinterpret_cast<std::FILE*>(h); }

bool openForReading(const std::string& path, std::ifstream* in, std::string* why) {
  errno = 0;
  in->open(fs::u8path(path), std::ios::binary);
  if (in->is_open()) return true;
  *why = errno != 0 ? std::strerror(errno) : "cannot be opened";
  return false;
}
}  // namespace

bool hostFileSize(const std::string& path, uint64_t* size, std::string* why) {
  std::error_code ec;
  // Some systems, Linux among them, let a folder be opened for reading and fail only later, so
  // folders are turned away first with a clear reason.
  if (fs::is_directory(fs::u8path(path), ec)) {
    *why = "is a folder";
    return false;
  }
  std::ifstream in;
  if (!openForReading(path, &in, why)) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  // tellg gives -1 on a stream that has failed.
  if (!in || end < 0) {
    *why = "its size cannot be read";
    return false;
  }
  *size = uint64_t(end);
  return true;
}

bool readHostRange(const std::string& path, uint64_t offset, size_t size, bool atEnd,
                   std::vector<uint8_t>* out, std::string* why) {
  std::ifstream in;
  if (!openForReading(path, &in, why)) return false;
  out->resize(size);
  in.seekg(std::streamoff(offset));
  in.read(reinterpret_cast<char*>(out->data()), std::streamsize(size));
  if (in.bad()) {
    *why = "read failed";
    return false;
  }
  // A short read sets the end and fail bits but not bad, so it arrives here. For 100 bytes
  // expected at the end of a file, 80 now present fail the count, and 120 fail because peek still
  // finds a byte.
  if (size_t(in.gcount()) != size || (atEnd && in.peek() != std::ifstream::traits_type::eof())) {
    *why = "it changed while being read";
    return false;
  }
  return true;
}

// A failed open is not reported here; it shows when read returns false.
HostFileSource::HostFileSource(const std::string& path) {
  std::string why;
  openForReading(path, &in_, &why);
}

bool HostFileSource::read(uint64_t offset, void* out, size_t size) {
  std::ifstream& in = in_;
  if (!in.is_open()) return false;
  // A read past the end leaves the stream in a failed state in which seeking and reading do
  // nothing. Clearing it lets the next read work.
  in.clear();
  in.seekg(std::streamoff(offset));
  in.read(static_cast<char*>(out), std::streamsize(size));
  // After a short read, out may already hold some of the bytes.
  return size_t(in.gcount()) == size;
}

bool isHostFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::u8path(path), ec);
}

bool listHostFolder(const std::string& path, std::vector<FolderEntry>* entries, std::string* why) {
  entries->clear();
  std::error_code ec;
  // An error in opening or stepping ends the loop through ec and is reported after it, so a partly
  // read folder does not pass for a whole one.
  for (fs::directory_iterator it(fs::u8path(path), ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec so that one entry whose kind cannot be found, such as a dangling link,
    // becomes Other instead of ending the listing.
    std::error_code kindError;
    const fs::file_status status = it->status(kindError);
    const FolderEntry::Kind kind = fs::is_regular_file(status) ? FolderEntry::File
                                   : fs::is_directory(status)  ? FolderEntry::Folder
                                                               : FolderEntry::Other;
    entries->push_back({it->path().filename().u8string(), kind});
  }
  if (ec) {
    *why = ec.message();
    return false;
  }
  std::sort(entries->begin(), entries->end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return true;
}

// Has to run before another library call can change errno. It returns false so that bool methods
// can return it directly; the others use the comma operator to record the error and then give
// their own failure value.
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
  // Writing with any disposition other than kCreateAlways opens with "r+b", which needs an
  // existing file and keeps its content; "wb" creates or empties it. Share mode and flags have no
  // effect here.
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
  // Fewer bytes at the end of the file is a success with a smaller count, down to 0; only a stream
  // error fails.
  if (*read < size && std::ferror(fileOf(file))) return fail();
  return true;
}

bool HostFiles::writeFile(Handle file, const void* buffer, uint32_t size, uint32_t* written) {
  errno = 0;
  *written = uint32_t(std::fwrite(buffer, 1, size, fileOf(file)));
  // A short write is always a failure, unlike a short read.
  if (*written < size) return fail();
  return true;
}

uint64_t HostFiles::setFilePointer(Handle file, int64_t distance, uint32_t method) {
  const int whence = method == kFileBegin ? SEEK_SET : method == kFileCurrent ? SEEK_CUR : SEEK_END;
  errno = 0;
  if (std::fseek(fileOf(file), long(distance), whence) != 0) return fail(), kInvalidSetFilePointer;
  // fseek tells only success or failure, so the new position from the start has to be asked for.
  long at = std::ftell(fileOf(file));
  if (at < 0) return fail(), kInvalidSetFilePointer;
  error_ = kErrorSuccess;
  return uint64_t(at);
}

// Measures by going to the end and back, so the caller's position is kept.
uint32_t HostFiles::getFileSize(Handle file, uint32_t* high) {
  std::FILE* f = fileOf(file);
  errno = 0;
  long at = std::ftell(f);
  if (at < 0 || std::fseek(f, 0, SEEK_END) != 0) return fail(), kInvalidFileSize;
  long size = std::ftell(f);
  std::fseek(f, at, SEEK_SET);
  if (size < 0) return fail(), kInvalidFileSize;
  // With a 64-bit long, 5368709120 bytes give high 1 and a returned low half of 1073741824.
  if (high != nullptr) *high = uint32_t(uint64_t(size) >> 32);
  // Lets a caller tell a size whose low half happens to equal kInvalidFileSize from a real
  // failure.
  error_ = kErrorSuccess;
  return uint32_t(size);
}

bool HostFiles::closeHandle(Handle handle) {
  errno = 0;
  // Buffered bytes are written out here, so a full disk may first show at this point. The handle
  // is gone even when this fails and must not be used again.
  if (std::fclose(fileOf(handle)) != 0) return fail();
  return true;
}

}  // namespace mtasetup::mtapkg
