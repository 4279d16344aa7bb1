// Long names: UTF-16 from host names and back, the checksum, the short
// name made from a long one, and the long-name entries written and read.
#include "longname.h"

#include <cstring>

namespace fatimage::lfn {

namespace {

// Where the 13 units of a long-name entry lie in its 32 bytes.
constexpr size_t UNITAT[PERSLOT] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// The marks a short name may hold besides letters and digits.
bool shortchar(char16_t c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return c > 0 && c < 0x80 && std::strchr("!#$%&'()-@^_`{}~", char(c));
}

char16_t fold(char16_t c) {
  if (c >= 'a' && c <= 'z') return char16_t(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 32);    // Latin-1
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return char16_t(c - 32); // Greek
  if (c >= 0x430 && c <= 0x44F) return char16_t(c - 32);               // Cyrillic
  if (c >= 0x450 && c <= 0x45F) return char16_t(c - 80);
  return c;
}

// The bytes of one 8.3 part in upper case, and which cases it holds.
void casepart(std::u16string_view s, uint8_t *out, bool &upper, bool &lower) {
  upper = lower = false;
  for (size_t i = 0; i < s.size(); i++) {
    char16_t c = s[i];
    if (c >= 'a' && c <= 'z')
      lower = true, c = char16_t(c - 32);
    else if (c >= 'A' && c <= 'Z')
      upper = true;
    out[i] = uint8_t(c);
  }
}

// Characters of a short name made from part of a long one: blanks and dots
// dropped, the rest upper case or '_', at most max of them.
size_t basispart(std::u16string_view s, uint8_t *out, size_t max) {
  size_t n = 0;
  for (char16_t c : s) {
    if (c == ' ' || c == '.') continue;
    if (n == max) break;
    out[n++] = !shortchar(c) ? '_' : uint8_t(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  return n;
}

} // namespace

std::u16string fromutf8(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    auto b = uint8_t(s[i]);
    size_t len = b < 0x80             ? 1
                 : (b & 0xE0) == 0xC0 ? 2
                 : (b & 0xF0) == 0xE0 ? 3
                 : (b & 0xF8) == 0xF0 ? 4
                                      : 0;
    uint32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; k++) {
      auto c = uint8_t(s[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = cp << 6 | (c & 0x3F);
    }
    // Overlong forms, surrogates and code points past Unicode are no UTF-8.
    static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out += char16_t(b);
      i++;
      continue;
    }
    if (cp >= 0x10000) {
      out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += char16_t(cp);
    }
    i += len;
  }
  return out;
}

std::string toutf8(std::u16string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      i++;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD; // half a pair
    }
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | cp >> 6);
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | cp >> 12);
      out += char(0x80 | (cp >> 6 & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | cp >> 18);
      out += char(0x80 | (cp >> 12 & 0x3F));
      out += char(0x80 | (cp >> 6 & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::u16string folded(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t &c : out) c = fold(c);
  return out;
}

bool sameignoringcase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

uint8_t checksum(const uint8_t raw[11]) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; i++) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + raw[i]);
  return sum;
}

bool plan(std::string_view name, form &f) {
  f = form{};
  std::u16string u = fromutf8(name);
  // Windows and vfat drop trailing dots: "NOTES." is NOTES.
  while (!u.empty() && u.back() == '.') u.pop_back();
  if (u.empty() || u.size() > MAXUNITS) return false;
  for (char16_t c : u)
    if (c < 0x20 || (c < 0x80 && std::strchr("\"*/:<>?\\|", char(c)))) return false;
  f.name = u;
  std::memset(f.raw, ' ', 11);

  // An 8.3 name by itself: each part in one case, or a long name to keep
  // the mixed one.
  size_t dot = u.find('.');
  std::u16string_view base = std::u16string_view(u).substr(0, dot);
  std::u16string_view ext = dot == u.npos ? u"" : std::u16string_view(u).substr(dot + 1);
  bool plain = !base.empty() && base.size() <= 8 && ext.size() <= 3;
  for (char16_t c : u.substr(0, plain ? u.size() : 0))
    if (c != '.' && !shortchar(c)) plain = false;
  if (plain && ext.find('.') == ext.npos) {
    bool bu, bl, eu, el;
    casepart(base, f.raw, bu, bl);
    casepart(ext, f.raw + 8, eu, el);
    if ((bu && bl) || (eu && el)) {
      f.needlong = true;
    } else {
      if (bl) f.caseflags |= LOWERBASE;
      if (el) f.caseflags |= LOWEREXT;
    }
    return true;
  }

  // A basis name: leading dots and every blank go, the last dot (not a
  // leading one) starts the extension.
  f.needlong = f.needtail = true;
  size_t start = u.find_first_not_of(u'.');
  size_t last = u.rfind('.');
  bool hasext = last != u.npos && last > start;
  std::u16string_view whole(u);
  size_t n = basispart(whole.substr(start, hasext ? last - start : whole.npos), f.raw, 8);
  if (n == 0) f.raw[0] = '_';
  if (hasext) basispart(whole.substr(last + 1), f.raw + 8, 3);
  return true;
}

void withtail(const uint8_t basis[11], unsigned n, uint8_t out[11]) {
  std::memcpy(out, basis, 11);
  std::string tail = "~" + std::to_string(n);
  size_t len = 0;
  while (len < 8 && basis[len] != ' ') len++;
  size_t keep = std::min(len, 8 - tail.size());
  std::memset(out + keep, ' ', 8 - keep);
  std::memcpy(out + keep, tail.data(), tail.size());
}

std::vector<uint8_t> entries(std::u16string_view name, uint8_t sum) {
  size_t count = (name.size() + PERSLOT - 1) / PERSLOT;
  std::vector<uint8_t> out(count * 32, 0);
  for (size_t k = count; k >= 1; k--) {
    uint8_t *s = out.data() + (count - k) * 32;
    s[0] = uint8_t(k | (k == count ? 0x40 : 0));
    s[11] = ATTR;
    s[13] = sum;
    for (size_t p = 0; p < PERSLOT; p++) {
      size_t at = (k - 1) * PERSLOT + p;
      char16_t c = at < name.size() ? name[at] : at == name.size() ? 0 : 0xFFFF;
      s[UNITAT[p]] = uint8_t(c);
      s[UNITAT[p] + 1] = uint8_t(c >> 8);
    }
  }
  return out;
}

bool before(const uint8_t *slots, size_t i, std::u16string &name, size_t &first) {
  name.clear();
  first = i;
  uint8_t sum = checksum(slots + i * 32);
  std::u16string whole;
  for (size_t k = 1; k <= 20 && k <= i; k++) {
    const uint8_t *s = slots + (i - k) * 32;
    if (s[11] != ATTR || size_t(s[0] & 0xBF) != k || s[13] != sum) return false;
    for (size_t p = 0; p < PERSLOT; p++) whole += char16_t(s[UNITAT[p]] | s[UNITAT[p] + 1] << 8);
    if (s[0] & 0x40) {
      size_t end = whole.find(char16_t(0));
      name = whole.substr(0, end);
      if (name.empty()) return false;
      first = i - k;
      return true;
    }
  }
  return false;
}

std::string shown(const std::string &shortname, uint8_t caseflags) {
  std::string s = shortname;
  size_t dot = s.find('.');
  for (size_t i = 0; i < s.size(); i++) {
    bool lower = i < dot ? caseflags & LOWERBASE : i > dot && (caseflags & LOWEREXT);
    if (lower && s[i] >= 'A' && s[i] <= 'Z') s[i] = char(s[i] + 32);
  }
  return s;
}

} // namespace fatimage::lfn
