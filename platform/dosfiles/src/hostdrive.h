// A drive that is a host folder: DOS names resolved onto the host's files
// (hostfs.h), files written through a buffer of their own, searches read
// through the open folder with the entries looked at on two threads.
#pragma once

#include "dosdrive.h"

#include <cstdint>
#include <ctime>

namespace hostdrive {

// The moment a packed DOS date and time on the local clock stand for; in an
// hour a clock change repeats, one of its two.
time_t moment(uint16_t date, uint16_t time);

class drive : public dosdrive::drive {
public:
  int open(std::string_view name, filemode mode, std::unique_ptr<dosdrive::file> &f) override;
  int create(std::string_view name, createhow how, std::unique_ptr<dosdrive::file> &f) override;
  int createbeside(std::string_view name, createhow how,
                   std::unique_ptr<dosdrive::file> &f) override;

  int getattr(std::string_view name, uint8_t &attr) override;
  int setattr(std::string_view name, uint8_t attr) override;
  int erase(std::string_view name) override;
  int rename(std::string_view from, std::string_view to) override;
  int makedir(std::string_view name) override;
  int removedir(std::string_view name) override;
  int changedir(std::string_view name) override;
  int identity(std::string_view name, uint64_t &device, uint64_t &inode) override;

  int list(const std::string &dirname, const std::string &mask, int attrib, uint64_t atleast,
           bool labelonly, dosdrive::folder &out) override; // hostsearch.cpp

  int space(int d, diskfree_t &df) override;
  int spaceat(std::string_view name, diskfree_t &df) override;
  std::string label(int d) override;
  int insertdisk(int d, int disk) override;
  std::string handover(int d) override;
};

} // namespace hostdrive
