/*
 * Works on path text alone and looks at no disk. normalised gives the form that parentOf and
 * nameOf expect, so it has to run first: both cut at the last backslash and would miss a forward
 * slash. validName and matchesPattern take a single name.
 */
#include "overlay_paths.h"

#include <vector>

#include "machine_changes.h"

namespace mtasetup::overlay {

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

Text normalised(const Text& path) {
  Text p = path;
  for (char16_t& c : p)
    if (c == u'/') c = u'\\';
  // Strips the long-path prefix only before a drive letter, so "\\?\C:\a" becomes "C:\a".
  if (p.rfind(u"\\\\?\\", 0) == 0 && p.size() >= 6 && p[5] == u':') p = p.substr(4);
  const bool drive = p.size() >= 2 && p[1] == u':' && (p.size() == 2 || p[2] == u'\\') &&
                     ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z'));
  if (!drive) {
    while (p.size() > 1 && p.back() == u'\\') p.pop_back();
    return p;
  }
  std::vector<Text> parts;
  size_t start = 2;
  while (start <= p.size()) {
    size_t end = p.find(u'\\', start);
    if (end == Text::npos) end = p.size();
    Text part = p.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      // At the root there is nothing to pop, so "C:\..\a" stays "C:\a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.pop_back();
    // A part made of dots or blanks alone, such as "...", ends up empty and is dropped.
    if (!part.empty()) parts.push_back(part);
  }
  Text out = p.substr(0, 2) + u"\\";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back(u'\\');
    out += parts[i];
  }
  return out;
}

Text parentOf(const Text& normal) {
  size_t cut = normal.rfind(u'\\');
  if (cut == Text::npos) return Text();
  // A root keeps its backslash: "C:\a" gives "C:\", and "C:\" itself gives an empty text.
  if (cut == 2 && normal.size() > 1 && normal[1] == u':')
    return normal.size() > 3 ? normal.substr(0, 3) : Text();
  return normal.substr(0, cut);
}

Text nameOf(const Text& normal) {
  size_t cut = normal.rfind(u'\\');
  return cut == Text::npos ? normal : normal.substr(cut + 1);
}

bool validName(const Text& name) {
  if (name.empty()) return false;
  for (char16_t c : name)
    if (c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' ||
        c == u'*')
      return false;
  return true;
}

bool matchesPattern(const Text& name, const Text& pattern) {
  if (pattern == u"*" || pattern == u"*.*") return true;
  const Text n = foldedText(name);
  const Text p = foldedText(pattern);
  // The classic two-pointer match, going back to the last star on a mismatch.
  size_t i = 0, j = 0, star = Text::npos, mark = 0;
  while (i < n.size()) {
    if (j < p.size() && (p[j] == u'?' || p[j] == n[i])) {
      ++i;
      ++j;
    } else if (j < p.size() && p[j] == u'*') {
      star = j++;
      mark = i;
    } else if (star != Text::npos) {
      // The last star takes one more character and the rest is tried again. For "a.b.c" against
      // "*.c", the first dot matches, "b" fails against "c", and the search resumes at "b" until
      // ".c" fits.
      j = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (j < p.size() && p[j] == u'*') ++j;
  return j == p.size();
}

}  // namespace mtasetup::overlay
