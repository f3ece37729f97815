// Which characters print nothing a reader could see: what a message shows escaped, or names
// only by its code point, rather than let it hide, reorder or act on what follows.
#pragma once

// True for a control character (C0, DEL, C1), a surrogate or a code point past U+10FFFF, a
// noncharacter (U+FDD0..U+FDEF and the last two of every plane), and the characters that
// print nothing but join, hide, reorder or select what is around them: the line and
// paragraph separators, the marks, embeddings, overrides and isolates of direction, the
// zero-width ones, the soft hyphen, the fillers, the variation selectors, the invisible
// operators, the format controls of the other planes and the tags.
constexpr bool PrintsNothing(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return true;
  if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return true;
  constexpr struct {
    char32_t first, last;
  } INVISIBLE[] = {
      {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
      {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},
      {0x2028, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},
      {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
      {0xE0000, 0xE007F}, {0xE0100, 0xE01EF},
  };
  for (const auto& range : INVISIBLE)
    if (c >= range.first && c <= range.last) return true;
  return false;
}
