// The flat entries of a table: every field given back exactly as added whichever texts are
// shared, across many chunks of the arena and after a move; the texts an entry shares with its
// ROM's name and its game stored once; a rollback that leaves the table as it was.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dat/entry_table.h"

namespace pelmora {
namespace {

// One entry as the test owns it.
struct Owned {
  std::string name, rom, game, description, cloneof;
  uint32_t crc = 0;
  uint64_t size = 0;
  bool has_md5 = false, has_sha1 = false;
  std::array<uint8_t, 16> md5{};
  std::array<uint8_t, 20> sha1{};
  std::vector<std::pair<std::string, uint32_t>> roms;  // name, CRC; the size is 100 * CRC
};

void add(EntryTable& table, const Owned& o) {
  std::vector<EntryRom> roms;
  for (const auto& [name, crc] : o.roms) roms.push_back(EntryRom{name, 100u * crc, crc});
  EntryFields f;
  f.name = o.name;
  f.rom = o.rom;
  f.game = o.game;
  f.description = o.description;
  f.cloneof = o.cloneof;
  f.crc = o.crc;
  f.size = o.size;
  f.md5 = o.has_md5 ? o.md5.data() : nullptr;
  f.sha1 = o.has_sha1 ? o.sha1.data() : nullptr;
  f.roms = roms.data();
  f.rom_count = roms.size();
  table.add(f);
}

void expect_entry(const EntryTable& table, size_t i, const Owned& o) {
  SCOPED_TRACE("entry " + std::to_string(i) + " " + o.name);
  EXPECT_EQ(table.name(i), o.name);
  EXPECT_EQ(table.rom(i), o.rom);
  EXPECT_EQ(table.game(i), o.game);
  EXPECT_EQ(table.description(i), o.description);
  EXPECT_EQ(table.cloneof(i), o.cloneof);
  EXPECT_EQ(table.crc(i), o.crc);
  EXPECT_EQ(table.image_size(i), o.size);
  ASSERT_EQ(table.md5(i) != nullptr, o.has_md5);
  if (o.has_md5) {
    EXPECT_EQ(*table.md5(i), o.md5);
  }
  ASSERT_EQ(table.sha1(i) != nullptr, o.has_sha1);
  if (o.has_sha1) {
    EXPECT_EQ(*table.sha1(i), o.sha1);
  }
  ASSERT_EQ(table.rom_count(i), o.roms.size());
  for (size_t k = 0; k < o.roms.size(); ++k) {
    const EntryRom r = table.rom_of(i, k);
    EXPECT_EQ(r.name, o.roms[k].first);
    EXPECT_EQ(r.crc, o.roms[k].second);
    EXPECT_EQ(r.size, 100u * o.roms[k].second);
  }
}

// Entries whose texts share in every way the table looks for, and in ways it must not take
// for sharing (a longer name than the ROM's, a game that only looks alike, bytes a C string
// would cut).
std::vector<Owned> cases() {
  std::vector<Owned> out;
  auto make = [&](std::string name, std::string rom, std::string game, std::string description,
                  std::string cloneof) {
    Owned o;
    o.name = std::move(name);
    o.rom = std::move(rom);
    o.game = std::move(game);
    o.description = std::move(description);
    o.cloneof = std::move(cloneof);
    o.crc = 0x1000u + static_cast<uint32_t>(out.size());
    o.size = 8192u * (out.size() + 1);
    out.push_back(std::move(o));
    return &out.back();
  };
  make("Alex Kidd (USA)", "Alex Kidd (USA).sms", "Alex Kidd (USA)", "Alex Kidd (USA)", "");
  // The next ROM of the same game: one game record.
  make("Alex Kidd (USA) (Track 2)", "Alex Kidd (USA) (Track 2).sms", "Alex Kidd (USA)",
       "Alex Kidd (USA)", "");
  // The same game name with another description is another game.
  make("Alex", "Alex.sms", "Alex Kidd (USA)", "Another", "Alex Kidd (Japan)");
  make("Safe_name", "Safe/name.sms", "g", "", "");           // the safe name is no prefix
  make("Name (2)", "Name.sms", "Name", "Name", "");          // a unique name is longer
  make("Name.sms and more", "Name.sms", "Name.s", "N", "");  // name longer than the ROM's
  make("Built in", "", "", "", "");                          // no game at all
  make("", "", "", "", "");                                  // nothing but numbers
  make("Caf\xc3\xa9", std::string("Caf\xc3\xa9\0x.sms", 10), std::string("nul\0in", 6),
       "Caf\xc3\xa9", "p");
  Owned* digests = make("Digests", "Digests.gg", "Digests", "Digests", "");
  digests->has_md5 = digests->has_sha1 = true;
  for (size_t k = 0; k < 16; ++k) digests->md5[k] = static_cast<uint8_t>(k + 1);
  for (size_t k = 0; k < 20; ++k) digests->sha1[k] = static_cast<uint8_t>(0xf0 - k);
  Owned* sha1_only = make("SHA-1 only", "", "", "", "");
  sha1_only->has_sha1 = true;
  sha1_only->sha1[19] = 7;
  Owned* chips = make("Chips (Europe)", "ic1.bin", "chips", "Chips (Europe)", "chipsj");
  chips->roms = {{"ic1.bin", 1}, {"ic2.bin", 2}, {"ic3.bin", 3}};
  make("After the chips", "After the chips.sms", "chips", "Chips (Europe)", "chipsj");
  Owned* two = make("Two chips", "a.bin", "two", "two", "");
  two->roms = {{"a.bin", 4}, {"b.bin", 5}};
  return out;
}

TEST(EntryTable, EveryFieldComesBackAsAddedWhateverIsShared) {
  const std::vector<Owned> want = cases();
  EntryTable table;
  for (const Owned& o : want) add(table, o);
  ASSERT_EQ(table.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) expect_entry(table, i, want[i]);
  // Moved, the table gives the same views.
  const EntryTable moved = std::move(table);
  for (size_t i = 0; i < want.size(); ++i) expect_entry(moved, i, want[i]);
}

TEST(EntryTable, ManyEntriesAcrossChunksAndATextLongerThanAnyChunk) {
  std::vector<Owned> want;
  for (uint32_t i = 0; i < 40000; ++i) {
    Owned o;
    o.game = "Game " + std::to_string(i / 3) + std::string(40 + i % 50, 'x');
    o.description = i % 2 == 0 ? o.game : "Description " + std::to_string(i);
    o.name = o.game + " (" + std::to_string(i) + ")";
    o.rom = o.name + ".sms";
    o.crc = i * 2654435761u;
    o.size = i;
    if (i == 20000) o.cloneof = std::string(5 * 1024 * 1024, 'c');
    want.push_back(std::move(o));
  }
  EntryTable table;
  for (const Owned& o : want) add(table, o);
  ASSERT_EQ(table.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(table.name(i), want[i].name) << i;
    ASSERT_EQ(table.rom(i), want[i].rom) << i;
    ASSERT_EQ(table.game(i), want[i].game) << i;
    ASSERT_EQ(table.description(i), want[i].description) << i;
    ASSERT_EQ(table.cloneof(i), want[i].cloneof) << i;
    ASSERT_EQ(table.crc(i), want[i].crc) << i;
  }
}

TEST(EntryTable, TextsAnEntrySharesWithItsRomAndItsGameAreStoredOnce) {
  // The shape of most DATs: the game named as the ROM without its extension, described by its
  // own name, one ROM a game, or several ROMs of one game one after the other. Only the ROMs'
  // names are stored; every other text is a part of one of them.
  EntryTable table;
  size_t rom_bytes = 0;
  for (uint32_t i = 0; i < 1000; ++i) {
    Owned o;
    o.game = "Maze Golf Sonic Pro Tower " + std::to_string(i / 2) + " (Europe, Brazil) (En,Fr)";
    o.description = o.game;
    o.name = o.game;
    o.rom = o.name + (i % 2 == 0 ? ".sms" : " (Disk 2).sms");
    o.crc = i;
    add(table, o);
    rom_bytes += o.rom.size();
  }
  EXPECT_EQ(table.text_bytes(), rom_bytes);
}

TEST(EntryTable, LongTextsBetweenShortOnesLeaveNoChunkMostlyEmpty) {
  // A DAT can give a long description to every other game: each long text in a chunk of its
  // own, the short ones filling one chunk between them, so the arena holds about what the
  // texts are (it held a new chunk for the short text behind each long one).
  EntryTable table;
  for (uint32_t i = 0; i < 40; ++i) {
    Owned o;
    o.name = "Game " + std::to_string(i);
    o.game = o.name;
    o.description = i % 2 == 0 ? std::string(2 * 1024 * 1024 + i, 'd') : o.name;
    o.crc = i;
    add(table, o);
  }
  // The records' and the games' first blocks, the first chunk of short texts.
  const size_t fixed = 4096 * (88 + 36) + 64 * 1024 + 4096;
  EXPECT_LE(table.bytes_held(), table.text_bytes() + fixed);
}

TEST(EntryTable, ARollbackLeavesTheTableAsItWasAtTheMark) {
  const std::vector<Owned> want = cases();
  EntryTable table;
  for (size_t i = 0; i < 5; ++i) add(table, want[i]);
  const EntryTable::Mark mark = table.mark();
  const size_t text_at_mark = table.text_bytes();
  // Enough after the mark to fill new chunks, and a game the later entries would share.
  for (size_t i = 5; i < want.size(); ++i) add(table, want[i]);
  Owned big = want[0];
  big.rom = std::string(6 * 1024 * 1024, 'r');
  for (int n = 0; n < 3; ++n) add(table, big);
  table.rollback(mark);
  ASSERT_EQ(table.size(), 5u);
  EXPECT_EQ(table.text_bytes(), text_at_mark);
  for (size_t i = 0; i < 5; ++i) expect_entry(table, i, want[i]);
  // Added again, the entries behind the mark are whole, their game no longer the one dropped.
  for (size_t i = 5; i < want.size(); ++i) add(table, want[i]);
  ASSERT_EQ(table.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) expect_entry(table, i, want[i]);
}

}  // namespace
}  // namespace pelmora
