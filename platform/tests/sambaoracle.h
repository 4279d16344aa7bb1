// Samba's own NDR code, run through the system Python (Debian's
// python3-samba), as the judge of user.DOSATTRIB blobs: it packs blobs the
// way a Samba server stores them and reads back what the platform wrote.
#pragma once

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace sambaoracle {

inline const char *python = "/usr/bin/python3";

inline const char *prelude = R"(
import sys
from samba.dcerpc import xattr
from samba.ndr import ndr_pack, ndr_unpack
kinds = {1: xattr.DosInfo1, 2: xattr.DosInfo2Old, 3: xattr.DosInfo3, 4: xattr.DosInfo4,
         5: xattr.DosInfo5, 0xFFFF: xattr.DosInfoFFFFCompat}
def pack(version, **fields):
    d = xattr.DOSATTRIB()
    d.version = version
    i = kinds[version]()
    for k, v in fields.items():
        setattr(i, k, v)
    d.info = i
    print(ndr_pack(d).hex())
def show(h):
    d = ndr_unpack(xattr.DOSATTRIB, bytes.fromhex(h))
    print('attrib_hex', d.attrib_hex)
    print('version', d.version)
    for k in ('flags', 'valid_flags', 'attrib', 'ea_size', 'size', 'alloc_size', 'itime',
              'create_time', 'change_time', 'write_time', 'name'):
        if hasattr(d.info, k):
            print(k, getattr(d.info, k))
)";

// Runs code after the prelude; its standard output, or "" when it failed.
inline std::string run(const std::string &code) {
  std::string script = std::string(prelude) + code + "\n";
  std::string quoted = "'";
  for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  std::string command = std::string(python) + " -c " + quoted + " 2>/dev/null";
  FILE *p = popen(command.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  return pclose(p) == 0 ? out : "";
}

// Whether the oracle is there: the tests that need it are skipped otherwise.
inline bool available() {
  return run("print('ok')") == "ok\n";
}

inline std::string tohex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : bytes) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

inline std::string fromhex(const std::string &h) {
  std::string bytes;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    bytes += char(std::stoi(h.substr(i, 2), nullptr, 16));
  return bytes;
}

// A blob as Samba packs it: pack(5, valid_flags=0x11, attrib=0x22, ...).
inline std::string pack(const std::string &call) {
  std::string h = run("pack(" + call + ")");
  while (!h.empty() && h.back() == '\n') h.pop_back();
  return fromhex(h);
}

// The fields Samba reads from a blob (attrib_hex, version, the structure's
// fields by name, numbers in decimal); empty when Samba cannot read it.
inline std::map<std::string, std::string> show(const std::string &blob) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(run("show('" + tohex(blob) + "')"));
  for (std::string line; std::getline(lines, line);) {
    size_t sp = line.find(' ');
    fields[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
  }
  return fields;
}

} // namespace sambaoracle
