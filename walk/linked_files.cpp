/*
 * Keeps one inode table per device, found by a linear scan; an insert grows the table before
 * probing it, so a probe meets an empty slot.
 */
#include "walk/linked_files.h"

namespace pelmora {

namespace {

constexpr size_t kFirstSlots = 64;

size_t slot_of(uint64_t inode, size_t mask) {
  // Fibonacci hashing: inodes are often consecutive, the multiply spreads them.
  return static_cast<size_t>((inode * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

}  // namespace

// Needs a nonzero inode and a power-of-two table with a free slot: the mask wraps the probe, and
// only a match or a 0 ends it.
bool LinkedFiles::insert_slot(std::vector<uint64_t>& slots, uint64_t inode) {
  const size_t mask = slots.size() - 1;
  for (size_t i = slot_of(inode, mask);; i = (i + 1) & mask) {
    if (slots[i] == inode) return false;
    if (slots[i] == 0) {
      slots[i] = inode;
      return true;
    }
  }
}

bool LinkedFiles::insert(uint64_t device, uint64_t inode) {
  Device* d = nullptr;
  for (Device& known : devices_) {
    if (known.id == device) d = &known;
  }
  if (d == nullptr) {
    devices_.push_back(Device{device, {}, 0, false});
    d = &devices_.back();
  }
  if (inode == 0) {
    if (d->has_zero) return false;
    d->has_zero = true;
    return true;
  }
  // With 64 slots, the 33rd inode gives 66 > 64 and doubles the table; inodes are rehashed because
  // the mask changes.
  if ((d->count + 1) * 2 > d->slots.size()) {
    std::vector<uint64_t> grown(d->slots.empty() ? kFirstSlots : d->slots.size() * 2, 0);
    for (uint64_t kept : d->slots) {
      if (kept != 0) insert_slot(grown, kept);
    }
    d->slots.swap(grown);
  }
  if (!insert_slot(d->slots, inode)) return false;
  ++d->count;
  return true;
}

size_t LinkedFiles::size() const {
  size_t files = 0;
  // Inode 0 is not in `count`.
  for (const Device& d : devices_) files += d.count + (d.has_zero ? 1 : 0);
  return files;
}

}  // namespace pelmora
