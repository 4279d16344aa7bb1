// VOLSTAT: reports the label, the allocation geometry and the total, free
// and used space of one drive.

#include "console.h"
#include "dos.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace {

// Host disks hold far more than 4 GB, so every size is a full 64-bit number;
// the report's formats write them as unsigned long.
static_assert(sizeof(unsigned long) == 8, "sizes need 64-bit unsigned long");

unsigned long kb; // the last kbMbGb argument in kilobytes, rounded
unsigned long Mb; // ... in megabytes
unsigned long Gb; // ... in gigabytes

// Rounds to the nearest unit with halves up: the bit just below the unit
// tells whether the remainder is at least half of it.
// Writes fmt with each %u replaced by the next of values: the line keeps its
// 16-bit era format while a host disk's cluster count needs 64 bits.
void writeunsigned(std::string_view fmt, std::initializer_list<unsigned long> values) {
  std::string out;
  auto next = values.begin();
  for (size_t i = 0; i < fmt.size(); i++) {
    if (fmt.substr(i, 2) == "%u" && next != values.end()) {
      out += std::to_string(*next++);
      i++;
    } else {
      out += fmt[i];
    }
  }
  stdwrite(out);
}

void kbMbGb(unsigned long id) {
  kb = (id >> 10) + ((id & 0x200) ? 1 : 0);
  Mb = (id >> 20) + ((id & 0x80000) ? 1 : 0);
  Gb = (id >> 30) + ((id & 0x20000000) ? 1 : 0);
}

// The drive could not be reported: one line saying why, and exit status 1,
// as for a wrong command line.
[[noreturn]] void baddrive(char letter, int rc) {
  if (rc == ERR_BADDRIVE || rc == ERR_PATHNOTFOUND)
    stdwritef("Error: There is no drive %c:\n", letter);
  else if (rc == ERR_NOTREADY)
    stdwritef("Error: Drive %c: is not ready\n", letter);
  else
    stdwritef("Error: The space of drive %c: cannot be read (code %d)\n", letter, rc);
  halt(1);
}

} // namespace

int main(int argc, char **argv) {
  dosinit(argc, argv);
  stdwrite("Volstat v4.0 - reports the label and the space of a drive\n");
  stdwrite("Terminal edition for Linux\n");
  stdwrite("\n");

  int drive = 0;      // 0 the current drive, 1 A, 2 B ...
  std::string letter; // the argument as typed, "" for the current drive
  if (paramcount() == 1 && paramstr(1).size() == 2 && paramstr(1)[1] == ':') {
    letter = paramstr(1);
    char c = letter[0];
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    // Only a letter names a drive; "@:" must not become the current drive.
    if (c < 'A' || c > 'Z') baddrive(c, ERR_BADDRIVE);
    drive = c - 64;
  } else if (paramcount() != 0) {
    stdwrite("Syntax: VOLSTAT [Drive:]\n");
    halt(1);
  }
  char shown = char(drive == 0 ? 'A' + getdisk() : 'A' + drive - 1);

  // The query comes before anything of the report is written, so that a
  // drive it rejects gets its message alone.
  diskfree_t dtable;
  if (int rc = getdfree(drive, dtable)) baddrive(shown, rc);
  unsigned long totclusters = dtable.total_clusters;
  unsigned long freeclusters = dtable.avail_clusters;
  unsigned long sectscluster = dtable.sectors_per_cluster;
  unsigned long bytessects = dtable.bytes_per_sector;
  unsigned long size = totclusters * sectscluster * bytessects;
  // Without a single byte there is nothing to take a share of.
  if (size == 0) {
    stdwritef("Error: Drive %c: reports no space at all\n", shown);
    halt(1);
  }

  std::string temp = letter + "*.*";
  ffblk ff;
  if (findfirst(temp, ff, FA_LABEL) == 0) {
    stdwrite("Volume label: ");
    // The platform gives a long label a dot after its eighth character.
    for (uint8_t work = 0; ff.ff_name[work] != 0; work++)
      if (ff.ff_name[work] != '.') stdwritef("%c", ff.ff_name[work]);
    stdwrite("\n\n");
  }

  writeunsigned("%u total clusters; %u sectors/cluster; %u bytes/sector\n\n",
                {totclusters, sectscluster, bytessects});

  unsigned long free = freeclusters * sectscluster * bytessects;
  unsigned long used =
      (totclusters > freeclusters ? totclusters - freeclusters : 0) * sectscluster * bytessects;

  kbMbGb(size);
  stdwritef("Size: %10lu bytes \xF7 %7lu kbytes \xF7 %4lu Mbytes \xF7 %1lu Gbytes\n", size, kb, Mb,
            Gb);
  kbMbGb(free);
  stdwritef("Free: %10lu bytes \xF7 %7lu kbytes \xF7 %4lu Mbytes \xF7 %1lu Gbytes\n", free, kb, Mb,
            Gb);
  kbMbGb(used);
  stdwritef("Used: %10lu bytes \xF7 %7lu kbytes \xF7 %4lu Mbytes \xF7 %1lu Gbytes\n\n", used, kb,
            Mb, Gb);

  // printf rounds an exact half to the even neighbour.
  float pcnt = float(double(free) * 100.0 / double(size));
  stdwritef("%1.0f%% of disk is free\n", double(pcnt));
  pcnt = float(double(used) * 100.0 / double(size));
  stdwritef("%1.0f%% of disk is used\n", double(pcnt));
  halt(0);
}
