// mtapkg build: records from a manifest or a folder tree, their files compressed by a pool
// of threads and written in record order.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "manifest.h"
#include "names.h"
#include "package_io.h"
#include "package_tool.h"
#include "platform/common/pe_version.h"
#include "platform/common/szdd.h"
#include "text.h"

namespace mtasetup::mtapkg {

namespace {

// One record to build: its manifest block (or what the folder tree and defaults made of a
// file) and the size its source had when it was checked.
struct Source {
  std::string where;  // "MANIFEST:LINE: " before messages about it, or empty
  ManifestEntry entry;
  uint64_t size = 0;
  size_t firstTask = 0;
  size_t taskCount = 0;
};

// A stretch of one source that a thread reads and codes by itself: a compressed file in
// pieces of the coder, a plain one the same way so that reads stay bounded.
struct Task {
  size_t record;
  uint64_t offset;
  size_t size;
};

struct Piece {
  szdd::CodedPiece coded;    // compressed records
  Bytes plain;               // plain records
  Text version;              // the first piece of a record whose version is read from the file
  bool versionless = false;  // a PE file without a version resource
  std::string error;
};

// The file version of a PE image as a.b.c.d; empty when it has none.
Text versionText(pe::ByteSource& source, bool* isPe) {
  uint8_t magic[2] = {0, 0};
  *isPe = source.read(0, magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
  std::string text = pe::fileVersionText(source);
  return Text(text.begin(), text.end());
}

Piece runTask(const Source& source, const Task& task) {
  Piece piece;
  const ManifestEntry& e = source.entry;
  const size_t history =
      e.compressed ? size_t(std::min<uint64_t>(task.offset, szdd::kHistorySize)) : 0;
  const bool last = task.offset + task.size == source.size;
  Bytes bytes;
  if (!readHostRange(e.source, task.offset - history, history + task.size, last, &bytes,
                     &piece.error))
    return piece;
  if (task.offset == 0 && e.autoVersion) {
    HostFileSource file(e.source);
    bool isPe = false;
    piece.version = versionText(file, &isPe);
    piece.versionless = isPe && piece.version.empty();
  }
  if (e.compressed)
    piece.coded = szdd::compressPiece(bytes.data(), history, task.size, task.offset);
  else
    piece.plain = std::move(bytes);
  return piece;
}

Piece runGuarded(const Source& source, const Task& task) {
  try {
    return runTask(source, task);
  } catch (const std::bad_alloc&) {
    Piece piece;
    piece.error = "out of memory";
    return piece;
  }
}

// Runs the tasks on jobs threads, at most a budget of input bytes ahead of the record the
// writer waits for, so that memory stays bounded whatever the package; the tasks of that
// record always start, so the writer never waits on the budget. With one job the writer
// runs each record's tasks itself, and no thread is started.
class TaskPool {
 public:
  TaskPool(const std::vector<Source>& sources, const std::vector<Task>& tasks, unsigned jobs)
      : sources_(sources),
        tasks_(tasks),
        budget_(uint64_t(std::max(4u * jobs, 8u)) * szdd::kPieceSize),
        results_(tasks.size()),
        done_(tasks.size(), 0) {
    if (jobs > 1)
      for (unsigned i = 0; i < jobs; ++i) threads_.emplace_back([this] { work(); });
  }

  ~TaskPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    canStart_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // The pieces of a record, in order, once all are done. Records are taken in order; taking
  // one frees the budget of the one before.
  std::vector<Piece> take(size_t record) {
    const Source& s = sources_[record];
    std::vector<Piece> pieces;
    if (threads_.empty()) {
      for (size_t t = s.firstTask; t < s.firstTask + s.taskCount; ++t)
        pieces.push_back(runGuarded(s, tasks_[t]));
      return pieces;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (record > 0) inFlight_ -= costOfRecord(record - 1);
    current_ = record;
    canStart_.notify_all();
    finished_.wait(lock, [&] {
      for (size_t t = s.firstTask; t < s.firstTask + s.taskCount; ++t)
        if (!done_[t]) return false;
      return true;
    });
    for (size_t t = s.firstTask; t < s.firstTask + s.taskCount; ++t)
      pieces.push_back(std::move(results_[t]));
    return pieces;
  }

 private:
  uint64_t cost(size_t task) const { return tasks_[task].size + 4096; }
  uint64_t costOfRecord(size_t record) const {
    uint64_t sum = 0;
    const Source& s = sources_[record];
    for (size_t t = s.firstTask; t < s.firstTask + s.taskCount; ++t) sum += cost(t);
    return sum;
  }

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      canStart_.wait(lock, [&] {
        return stop_ || next_ == tasks_.size() || tasks_[next_].record <= current_ ||
               inFlight_ + cost(next_) <= budget_;
      });
      if (stop_ || next_ == tasks_.size()) return;
      const size_t t = next_++;
      inFlight_ += cost(t);
      lock.unlock();
      Piece piece = runGuarded(sources_[tasks_[t].record], tasks_[t]);
      lock.lock();
      results_[t] = std::move(piece);
      done_[t] = 1;
      finished_.notify_all();
    }
  }

  const std::vector<Source>& sources_;
  const std::vector<Task>& tasks_;
  const uint64_t budget_;
  std::vector<Piece> results_;
  std::vector<char> done_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable canStart_, finished_;
  size_t next_ = 0;
  size_t current_ = 0;
  uint64_t inFlight_ = 0;
  bool stop_ = false;
};

bool readTextFile(const std::string& path, std::string* text, std::string* why) {
  uint64_t size = 0;
  Bytes bytes;
  if (!hostFileSize(path, &size, why) || !readHostRange(path, 0, size_t(size), true, &bytes, why))
    return false;
  text->assign(bytes.begin(), bytes.end());
  return true;
}

bool fromManifest(const std::string& manifestPath, std::vector<Source>* sources,
                  std::ostream& err) {
  std::string text, why;
  if (!readTextFile(manifestPath, &text, &why)) {
    err << "mtapkg: cannot read manifest " << manifestPath << ": " << why << "\n";
    return false;
  }
  std::vector<ManifestEntry> entries;
  if (!parseManifest(manifestPath, text, &entries, &why)) {
    err << "mtapkg: " << why << "\n";
    return false;
  }
  for (ManifestEntry& e : entries) {
    sources->emplace_back();
    sources->back().where = manifestPath + ":" + std::to_string(e.line) + ": ";
    sources->back().entry = std::move(e);
  }
  return true;
}

// Each top folder of the tree is a section and holds the section's files; nothing else may
// stand in the tree, so that what extract writes builds the same package again.
bool fromFolder(const std::string& dir, const std::string& defaultsPath,
                std::vector<Source>* sources, std::ostream& err) {
  std::vector<DefaultsBlock> defaults;
  std::string why;
  if (!defaultsPath.empty()) {
    std::string text;
    if (!readTextFile(defaultsPath, &text, &why)) {
      err << "mtapkg: cannot read defaults " << defaultsPath << ": " << why << "\n";
      return false;
    }
    if (!parseDefaults(defaultsPath, text, &defaults, &why)) {
      err << "mtapkg: " << why << "\n";
      return false;
    }
  }
  std::vector<bool> used(defaults.size(), false);
  std::vector<FolderEntry> sections, files;
  if (!listHostFolder(dir, &sections, &why)) {
    err << "mtapkg: cannot read folder " << dir << ": " << why << "\n";
    return false;
  }
  for (const FolderEntry& section : sections) {
    const std::string folder = dir + "/" + section.name;
    if (section.kind != FolderEntry::Folder) {
      err << "mtapkg: " << folder << ": not a folder; the top folders of the tree are its "
          << "sections, and files go inside them\n";
      return false;
    }
    if (!listHostFolder(folder, &files, &why)) {
      err << "mtapkg: cannot read folder " << folder << ": " << why << "\n";
      return false;
    }
    for (const FolderEntry& file : files) {
      const std::string path = folder + "/" + file.name;
      if (file.kind != FolderEntry::File) {
        err << "mtapkg: " << path << ": not a file; a section holds files only, as the setup "
            << "places them straight into the section's folder\n";
        return false;
      }
      ManifestEntry e;
      e.source = path;
      std::vector<std::string> parts;
      if (!fromUtf8(section.name, &e.section) || !fromUtf8(file.name, &e.fileName)) {
        err << "mtapkg: " << path << ": the name is not UTF-8\n";
        return false;
      }
      why = unsafeRecordPath(e.section, e.fileName, &parts);
      if (why.empty() && parts.size() != 2) why = "a '\\' in the name (a folder on Windows)";
      if (!why.empty()) {
        err << "mtapkg: " << path << ": cannot be a record: " << why << "\n";
        return false;
      }
      for (size_t b = 0; b < defaults.size(); ++b) {
        if (!defaultsMatch(defaults[b].pattern, section.name, file.name)) continue;
        used[b] = true;
        for (const auto& [key, value] : defaults[b].keys) applyKey(&e, key, value, "");
      }
      sources->emplace_back();
      sources->back().entry = std::move(e);
    }
  }
  for (size_t b = 0; b < defaults.size(); ++b)
    if (!used[b])
      err << "mtapkg: note: " << defaultsPath << ":" << defaults[b].line << ": ["
          << defaults[b].pattern << "] matches no file\n";
  return true;
}

// Writes the records in order under a temporary name, renamed at the end, so that a
// failure never leaves a half package under the real name.
int writePackage(std::vector<Source>& sources, const std::string& packagePath, unsigned jobs,
                 std::ostream& out, std::ostream& err) {
  std::vector<Task> tasks;
  for (Source& s : sources) {
    s.firstTask = tasks.size();
    uint64_t at = 0;
    do {
      const size_t n = size_t(std::min<uint64_t>(s.size - at, szdd::kPieceSize));
      tasks.push_back({size_t(&s - sources.data()), at, n});
      at += n;
    } while (at < s.size);
    s.taskCount = tasks.size() - s.firstTask;
  }

  const std::string temporary = packagePath + ".tmp";
  HostFilesInUse host;
  Handle h = host.files().createFile(hostPath(temporary), kGenericWrite, 0, kCreateAlways, 0);
  if (h == kInvalidHandle) {
    err << "mtapkg: cannot write " << packagePath << ": "
        << describeError(host.files().getLastError()) << "\n";
    return kError;
  }
  bool written = true;
  {
    TaskPool pool(sources, tasks, jobs);
    Archive archive(h, Archive::Store, size_t(1) << 20);
    try {
      archive.writeWord(2);
      archive.writeWord(uint16_t(sources.size()));
      for (size_t i = 0; i < sources.size() && written; ++i) {
        const Source& s = sources[i];
        const ManifestEntry& e = s.entry;
        std::vector<Piece> pieces = pool.take(i);
        CZIPFile record;
        CFileInfo& f = record.fileInfo;
        f.fileVersion = e.fileVersion;
        for (Piece& p : pieces) {
          if (!p.error.empty()) {
            err << "mtapkg: " << s.where << "cannot read source file " << e.source << ": "
                << p.error << "\n";
            written = false;
            break;
          }
          if (e.compressed) continue;
          if (record.fileData.empty())
            record.fileData = std::move(p.plain);
          else
            record.fileData.insert(record.fileData.end(), p.plain.begin(), p.plain.end());
        }
        if (!written) break;
        if (e.autoVersion) {
          f.fileVersion = pieces[0].version;
          if (pieces[0].versionless)
            err << "mtapkg: note: " << e.source << " has no version resource; version left empty\n";
        }
        if (e.compressed) {
          std::vector<szdd::CodedPiece> coded;
          for (Piece& p : pieces) coded.push_back(std::move(p.coded));
          const char16_t last = e.fileName.empty() ? u'\0' : e.fileName.back();
          record.fileData =
              szdd::joinPieces(coded, uint32_t(s.size), last < 0x80 ? uint8_t(last) : 0);
        }
        f.section = e.section;
        f.fileName = e.fileName;
        f.extraText1 = e.extraText[0];
        f.extraText2 = e.extraText[1];
        f.extraText3 = e.extraText[2];
        f.extraText4 = e.extraText[3];
        f.recordKind = e.recordKind;
        f.expandedSize = int32_t(uint32_t(s.size));
        f.extraNumber = e.extraNumber;
        f.checkVersion = e.checkVersion;
        f.overwriteMode = e.overwriteMode;
        f.shared = e.shared;
        record.serialize(archive);
      }
      if (written) archive.flush();
    } catch (const FileException& e) {
      err << "mtapkg: cannot write " << packagePath << ": " << describeError(e.osError) << "\n";
      written = false;
    }
    if (!written) archive.abort();
  }
  const bool closed = host.files().closeHandle(h);
  if (!written || !closed || std::rename(temporary.c_str(), packagePath.c_str()) != 0) {
    if (written)
      err << "mtapkg: cannot write " << packagePath << ": " << std::strerror(errno) << "\n";
    std::remove(temporary.c_str());
    return kError;
  }
  out << "mtapkg: " << packagePath << ": " << sources.size() << " records\n";
  return kOk;
}

}  // namespace

unsigned defaultJobs() { return std::max(1u, std::thread::hardware_concurrency()); }

int buildPackage(const std::string& inputPath, const std::string& packagePath,
                 const BuildOptions& options, std::ostream& out, std::ostream& err) {
  std::vector<Source> sources;
  const bool folder = isHostFolder(inputPath);
  if (!folder && !options.defaultsPath.empty()) {
    err << "mtapkg: --defaults is for a build from a folder; " << inputPath << " is none\n";
    return kError;
  }
  if (!(folder ? fromFolder(inputPath, options.defaultsPath, &sources, err)
               : fromManifest(inputPath, &sources, err)))
    return kError;
  if (sources.size() > 0xFFFF) {
    err << "mtapkg: " << inputPath << ": " << sources.size()
        << " records, more than a package holds (65535)\n";
    return kError;
  }
  // Every source is checked before anything is written.
  std::string why;
  for (Source& s : sources) {
    if (!hostFileSize(s.entry.source, &s.size, &why)) {
      err << "mtapkg: " << s.where << "cannot read source file " << s.entry.source << ": " << why
          << "\n";
      return kError;
    }
    if (s.size > UINT32_MAX) {
      err << "mtapkg: " << s.where << s.entry.source << " is larger than 4 GiB\n";
      return kError;
    }
  }
  return writePackage(sources, packagePath, std::max(1u, options.jobs), out, err);
}

int buildPackage(const std::string& manifestPath, const std::string& packagePath, std::ostream& out,
                 std::ostream& err) {
  BuildOptions options;
  options.jobs = defaultJobs();
  return buildPackage(manifestPath, packagePath, options, out, err);
}

}  // namespace mtasetup::mtapkg
