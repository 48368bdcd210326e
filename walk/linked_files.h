// The files with more than one name a walk has met, so that a further name of one of them is
// taken for the same file and not for another copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelmora {

/// A set of files by device and inode: per device, the inodes in an open-addressing table at
/// most half full (8 bytes a slot; a tree node per file took 64, and a collection of linked
/// files has one per image).
class LinkedFiles {
 public:
  /// Records the file; returns false when it was recorded before.
  bool insert(uint64_t device, uint64_t inode);
  /// Files recorded.
  size_t size() const;

 private:
  struct Device {
    uint64_t id = 0;
    std::vector<uint64_t> slots;  ///< the inodes; 0 marks an empty slot
    size_t count = 0;             ///< inodes in `slots`
    bool has_zero = false;        ///< inode 0 (no slot can hold it) was recorded
  };
  static bool insert_slot(std::vector<uint64_t>& slots, uint64_t inode);
  std::vector<Device> devices_;
};

}  // namespace pelmora
