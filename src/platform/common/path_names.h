// Windows path separators and the rules for names, written once for the backends and the
// logic.
#pragma once

namespace mtasetup {

// Either slash separates the components of a Windows path.
constexpr bool isPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Windows drops the dots and blanks that end a component: "a. " names "a", ".." names its
// parent also when written "...".
constexpr bool isDroppedAtNameEnd(char16_t c) { return c == u'.' || c == u' '; }

// The wildcards of FindFirstFileW: a pattern may hold them, a name may not.
constexpr bool isWildcard(char16_t c) { return c == u'*' || c == u'?'; }

// What neither a name nor a pattern may hold: control characters and < > : " |.
constexpr bool isReservedNameUnit(char16_t c) {
  return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|';
}

// What a component of a path may not hold (ERROR_INVALID_NAME).
constexpr bool isInvalidNameUnit(char16_t c) { return isReservedNameUnit(c) || isWildcard(c); }

}  // namespace mtasetup
