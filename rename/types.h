// The types of the rename engine: what it keeps from one image to the next in a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/fs.h"

#include "sets/sets.h"

namespace pelmora {

/// A file an in-place run parked under a "{Vexa}" name, for the second pass.
struct ParkedFile {
  std::string name;      ///< its parking name
  std::string crc_text;  ///< the CRC text of its table entry
  bool from_archive;     ///< it is an archive
  uint64_t size = 0;     ///< the image's length, for a table that matches sizes
  /// Its record among the run's findings (RunContext::findings), when they are kept.
  size_t finding = static_cast<size_t>(-1);
};

/// An image of a game whose preferred entry's image the walk had not met when it met this one
/// (--1g1r): left where it is until the walk ends, then the game's own image or an other one.
struct HeldImage {
  std::string name;    ///< its file name in the start folder
  uint32_t entry = 0;  ///< its table entry
  bool from_archive = false;
  /// Its record among the run's findings (RunContext::findings), when they are kept.
  size_t finding = static_cast<size_t>(-1);
  /// The file as its read's handle described it (`known` false: not known), checked again
  /// before the move.
  platform::FileIdentity identity;
};

/// One game, one image (--1g1r): the active table's games and what the engine did with them.
struct OneGame {
  bool on = false;    ///< --1g1r was given
  sets::Games games;  ///< the table's entries grouped, each game's preferred entry chosen
  /// Per game: the entry whose image it keeps in this run (its preferred entry, or the best one
  /// met), -1 while none: the images of every other entry of the game go to "SMSOther", a
  /// second copy of the kept one to "SMSDupes" as without --1g1r.
  std::vector<int32_t> kept;
  std::vector<HeldImage> held;  ///< in the order met
};

/// The zip a killed run had in flight (its journal's last intend line without its act): the
/// plain file and the archive, relative to the start folder; both empty when there is none.
struct KilledZip {
  std::string from, to;
};

/// What a run has learnt of the temporary names of one target in "SMSDupes" or "SMSOther":
/// every name before `next`, counted from the target's first name, was taken when it was tried
/// (or taken by the run's own move).
struct TemporaryNames {
  std::string next;        ///< the first name not known to be taken
  bool exhausted = false;  ///< `next` is the last name, and it is taken too
};

/// The names a run has found taken below one folder of the walk, so that a further copy of an
/// image is not sent to each of them again: its targets in "SMSRen" (not in place) and the
/// temporary names of its targets in "SMSDupes" and "SMSOther", by their first name. The run
/// frees none of these names, except where the walk works in one of those folders itself
/// (RenameState::learnt_names then forgets the folder's).
struct LearntNames {
  std::unordered_set<std::string> taken_targets;
  std::unordered_map<std::string, TemporaryNames> temporary;
};

/// The engine's state over a run.
struct RenameState {
  KilledZip killed_zip;         ///< set before the walk from the journal (recover_killed_run)
  bool dirs_prepared = false;   ///< "SMSRen" and the group directories have been prepared
  bool target_refused = false;  ///< "SMSRen" could not be made ready: nothing moves into it
  bool moves_stopped = false;   ///< the change log failed: no further file is moved
  std::set<std::string> ready_group_dirs;  ///< group directories made ready below "SMSRen"
  /// "SMSDupes" and "SMSOther" made ready, by the walk's folder (relative to the start folder)
  /// and their name.
  std::set<std::string> ready_folders;
  bool second_pass_request = false;  ///< an in-place rename parked a file under "{Vexa}"
  std::vector<ParkedFile> parked;    ///< the parked files, in the order they were parked
  bool second_pass = false;          ///< the walk is the second pass of an in-place run
  /// By the walk's folder (relative to the start folder): the names found taken below it.
  std::map<std::string, LearntNames> learnt_names;
  /// The gather folder, looked up at the first file gathered.
  std::string gather_folder;
  /// The file in hand is taken through a symbolic link (its target lies outside the walked
  /// folders): identified and counted where it is, never moved or logged as renamed.
  bool hold_in_place = false;
  /// The files (device and inode, or volume and file index) this run has moved or tried to:
  /// a move of one name changes the change time of every other name of the file, which is no
  /// change of what was read.
  std::set<std::pair<uint64_t, uint64_t>> moved_files;
  /// The file last handed to the engine no longer bears the name it was met under (moved,
  /// parked, zipped or its extra name removed): the facts of its read would be kept under a
  /// name gone.
  bool left_its_name = false;

  // What the run's summary line counts.
  int moved = 0;          ///< files moved to their targets (or parked)
  int to_duplicates = 0;  ///< files moved into "SMSDupes"
  int to_other = 0;       ///< files moved into "SMSOther" (--1g1r)
  int unknown = 0;        ///< identified images the table does not know, left in place
  int failed = 0;         ///< moves that failed for another reason than a taken name
};

}  // namespace pelmora
