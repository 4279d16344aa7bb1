// The long-name rules by themselves: short names made from long ones, the
// case bits, UTF-16 both ways, and long-name entries read back as written.
#include "longname.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace fatimage;

// Builds a string of exactly 11 bytes, so that EXPECT_EQ compares every byte of a short name,
// including its padding spaces, with the 11-character expected literals.
std::string raw11(const uint8_t *r) {
  return std::string(reinterpret_cast<const char *>(r), 11);
}

// One row of the table: a long name given to lfn::plan and the form that plan must fill in for it.
struct plancase {
  const char *name;
  const char *raw; // the short name's 11 bytes, before any tail
  uint8_t caseflags;
  // needlong means long-name entries must be written; needtail means the short name still needs a
  // ~n tail before use.
  bool needlong, needtail;
};

TEST(LongName, Plan_ShortNamesAndCaseBits) {
  // For example, "readme.TXT" keeps README  TXT with only LOWERBASE set and needs nothing more.
  // "Mixed.Txt" keeps the same 8.3 bytes but needs long entries and no tail. "photo.jpeg" has its
  // extension cut to JPE, so it needs both long entries and a tail.
  const plancase cases[] = {
      {"README.TXT", "README  TXT", 0, false, false},
      {"readme.txt", "README  TXT", lfn::LOWERBASE | lfn::LOWEREXT, false, false},
      {"readme.TXT", "README  TXT", lfn::LOWERBASE, false, false},
      {"NOEXT.", "NOEXT      ", 0, false, false},
      {"a~1$#.{}", "A~1$#   {} ", lfn::LOWERBASE, false, false},
      {"12345678.123", "12345678123", 0, false, false},
      {"Mixed.Txt", "MIXED   TXT", 0, true, false},
      {"photo.jpeg", "PHOTO   JPE", 0, true, true},
      {"longfilename.txt", "LONGFILETXT", 0, true, true},
      {"My Report 2024.dat", "MYREPORTDAT", 0, true, true},
      {".bashrc", "BASHRC     ", 0, true, true},
      {"a.b.c", "AB      C  ", 0, true, true},
      {"PLUS+.TXT", "PLUS_   TXT", 0, true, true},
      {"caf\xC3\xA9.txt", "CAF_    TXT", 0, true, true},
      {"+", "_          ", 0, true, true},
      {" .txt", "_       TXT", 0, true, true},
  };
  for (const plancase &c : cases) {
    SCOPED_TRACE(c.name);
    lfn::form f;
    // ASSERT ends this case at once if plan refuses the name, since the fields of f would then
    // mean nothing.
    ASSERT_TRUE(lfn::plan(c.name, f));
    EXPECT_EQ(raw11(f.raw), c.raw);
    EXPECT_EQ(f.caseflags, c.caseflags);
    EXPECT_EQ(f.needlong, c.needlong);
    EXPECT_EQ(f.needtail, c.needtail);
  }
  lfn::form f;
  // Each of these is refused: the empty name, a lone dot, the reserved punctuation, slashes and a
  // control byte.
  for (const char *bad :
       {"", ".", "a*b", "a?b", "a\"b", "a:b", "a<b", "a>b", "a|b", "a\\b", "a/b", "a\x01"})
    EXPECT_FALSE(lfn::plan(bad, f)) << bad;
  // 255 bytes is the longest name accepted; 256 is refused.
  EXPECT_TRUE(lfn::plan(std::string(255, 'x'), f));
  EXPECT_FALSE(lfn::plan(std::string(256, 'x'), f));
}

TEST(LongName, WithTail_CutsTheBaseToMakeRoom) {
  struct tailcase {
    const char *basis;
    unsigned n;
    const char *out;
  };
  // The tail's digits shorten the base. With n=10, "~10" takes three places, so the base keeps
  // five ("LONGF"). With n=123456 only "L" is left. Padding spaces are not kept before the tail:
  // "AB      C  " with n=1 gives "AB~1" followed by padding.
  const tailcase cases[] = {
      {"LONGFILETXT", 1, "LONGFI~1TXT"},  {"LONGFILETXT", 9, "LONGFI~9TXT"},
      {"LONGFILETXT", 10, "LONGF~10TXT"}, {"LONGFILETXT", 123456, "L~123456TXT"},
      {"AB      C  ", 1, "AB~1    C  "},  {"_          ", 2, "_~2        "},
  };
  for (const tailcase &c : cases) {
    uint8_t out[11];
    lfn::withtail(reinterpret_cast<const uint8_t *>(c.basis), c.n, out);
    EXPECT_EQ(raw11(out), c.out) << c.basis << " " << c.n;
  }
}

TEST(LongName, Utf16_BothWaysAndBytesThatAreNoUtf8) {
  struct utfcase {
    const char *utf8;
    std::u16string utf16;
    const char *back; // what toutf8 gives again
  };
  // Bytes that are not valid UTF-8 each become one unit of the same value. So toutf8 returns them
  // as two-byte sequences, not as the input bytes.
  const utfcase cases[] = {
      {"plain", u"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9", "\xC3\xA9t\xC3\xA9"},
      {"\xE2\x82\xAC", u"\u20AC", "\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {"caf\xE9", u"caf\u00E9", "caf\xC3\xA9"},                            // Latin-1
      {"\xC0\xAF", u"\u00C0\u00AF", "\xC3\x80\xC2\xAF"},                   // an overlong slash
      {"\xED\xA0\x80", u"\u00ED\u00A0\u0080", "\xC3\xAD\xC2\xA0\xC2\x80"}, // a surrogate
  };
  for (const utfcase &c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(lfn::fromutf8(c.utf8), c.utf16);
    EXPECT_EQ(lfn::toutf8(c.utf16), c.back);
  }
  // A high surrogate with no low half after it comes back as U+FFFD.
  EXPECT_EQ(lfn::toutf8(u"a\xD800"), "a\xEF\xBF\xBD"); // half a pair
  // Case folding reaches beyond ASCII, to the Latin-1 letters with accents and to Cyrillic.
  EXPECT_TRUE(lfn::sameignoringcase(u"Stra\u00DFe \u00C9t\u00E9 \u0416",
                                    u"STRA\u00DFE \u00E9T\u00C9 \u0436"));
  EXPECT_FALSE(lfn::sameignoringcase(u"abc", u"abd"));
  EXPECT_FALSE(lfn::sameignoringcase(u"abc", u"abcd"));
}

TEST(LongName, Entries_ReadBackAsWrittenBeforeTheirShortEntry) {
  // Microsoft's example of the checksum, and names of 1, 13, 14 and 255 units.
  const uint8_t shortname[11] = {'T', 'H', 'E', 'Q', 'U', 'I', '~', '1', 'F', 'O', 'X'};
  EXPECT_EQ(lfn::checksum(shortname), 0x07);
  for (size_t len : {1, 13, 14, 26, 255}) {
    SCOPED_TRACE(len);
    std::u16string name;
    // The letters cycle a..z, so each entry's 13 units differ from its neighbours'.
    for (size_t i = 0; i < len; i++) name += char16_t(u'a' + i % 26);
    // The one deleted slot puts the run at slot 1, which is why first must come back as 1.
    std::vector<uint8_t> dir(32, 0xE5); // a deleted slot before the run
    std::vector<uint8_t> run = lfn::entries(name, lfn::checksum(shortname));
    // Each entry carries 13 units in 32 bytes. For example, 14 units need (14+12)/13 = 2 entries,
    // which is 64 bytes.
    ASSERT_EQ(run.size(), (len + 12) / 13 * 32);
    // The first entry written holds the highest ordinal, with 0x40 set: for 255 units that is
    // 0x40|20.
    EXPECT_EQ(run[0], 0x40 | (len + 12) / 13);
    EXPECT_EQ(run[11], lfn::ATTR);
    dir.insert(dir.end(), run.begin(), run.end());
    dir.insert(dir.end(), shortname, shortname + 11);
    // Pads the short entry out to a whole 32-byte slot, so that at is its slot index.
    dir.resize(dir.size() + 21, 0);
    size_t at = dir.size() / 32 - 1, first = 0;
    std::u16string got;
    ASSERT_TRUE(lfn::before(dir.data(), at, got, first));
    EXPECT_EQ(got, name);
    EXPECT_EQ(first, 1u);
    // Another short name, or a part missing, is no long name of this entry.
    dir[at * 32] = 'X';
    EXPECT_FALSE(lfn::before(dir.data(), at, got, first));
    // On failure, first is set to the short entry's own slot.
    EXPECT_EQ(first, at);
    dir[at * 32] = 'T';
    if (run.size() > 32) {
      // Marks the second entry of the run deleted, so the run is no longer whole.
      dir[32 + 32] = 0xE5;
      EXPECT_FALSE(lfn::before(dir.data(), at, got, first));
    }
  }
  // shown lowercases only the part of the name that the flag names.
  EXPECT_EQ(lfn::shown("README.TXT", lfn::LOWERBASE), "readme.TXT");
  EXPECT_EQ(lfn::shown("README.TXT", lfn::LOWEREXT), "README.txt");
  EXPECT_EQ(lfn::shown("NOEXT", lfn::LOWERBASE | lfn::LOWEREXT), "noext");
}

} // namespace
