/*
 * Checks that a section and a name form a path below a folder and splits them into UTF-8 elements.
 * The section must be a single element, while the name may have several. An empty result means
 * success; otherwise it is the reason, and parts holds the elements accepted before it.
 */
#include "names.h"

#include "text.h"

namespace mtasetup::mtapkg {

namespace {

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

std::string unsafeElement(const Text& element) {
  // Empty has to be tested first, as find_first_not_of gives npos for it too.
  if (element.empty()) return "an empty path element";
  if (element.find_first_not_of(u". ") == Text::npos) return "a path element of dots";
  for (char16_t c : element) {
    if (c == u':') return "a ':' (a drive letter or a stream)";
    if (c < 0x20 || c == 0x7F) return "a control character";
  }
  return std::string();
}

}  // namespace

std::string unsafeRecordPath(const Text& section, const Text& name,
                             std::vector<std::string>* parts) {
  parts->clear();
  if (section.empty()) return "an empty section";
  for (char16_t c : section)
    if (isSeparator(c)) return "a separator in the section";
  std::string why = unsafeElement(section);
  if (!why.empty()) return why + " in the section";
  parts->push_back(toUtf8(section));
  if (name.empty()) return "an empty name";
  if (isSeparator(name[0])) return "an absolute name";
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < name.size() && !isSeparator(name[end])) ++end;
    const Text element = name.substr(start, end - start);
    why = unsafeElement(element);
    if (!why.empty()) return why + " in the name";
    parts->push_back(toUtf8(element));
    if (end == name.size()) return std::string();
    start = end + 1;
  }
}

}  // namespace mtasetup::mtapkg
