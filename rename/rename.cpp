// The rename and move engine: gives each identified image its canonical file name. Every move
// goes through the disk's no-replace move, so a file is never overwritten; a move that fails
// leaves the file where it was. Name conflicts lead to a parking name (in-place runs), then to
// the duplicates directory and its temporary names.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "core/names.h"
#include "ident/pipeline.h"
#include "ident/table.h"
#include "platform/fs.h"
#include "rename/rename.h"
#include "text/text.h"
#include "tzip/file_zip.h"

namespace pelmora {
namespace {

constexpr const char* kParkingPrefix = "{Vexa}";

constexpr const char* kMovingMessage = "Moving %s to %s\n";
constexpr const char* kDirErrorMessage = "Error creating dir: '%s'\n";
constexpr const char* kExistsMessage = "File %s already exists (Original: %s)\n";
constexpr const char* kDeniedMessage = "File %s cannot be written, access denied (Original: %s)\n";
constexpr const char* kCannotMove = "Cannot move \"%s\" to \"%s\": %s\n";
constexpr const char* kChangedMessage = "\"%s\" changed while it was read; not moved\n";
constexpr const char* kCannotZip = "Cannot zip \"%s\" to \"%s\": %s\n";
constexpr const char* kZipExtension = ".zip";

// "." and the separator: where in-place targets and parking names lie.
std::string current_dir_prefix() {
  return std::string(".") + platform::kSeparator;
}

std::string in_dir(const char* dir) {
  return std::string(dir) + platform::kSeparator;
}

// Makes "SMSRen" or "SMSDupes" ready: a real directory, made now or before. Anything else of
// that name (a planted link could lead the images out of the collection) is refused.
bool directory_ready(RunContext& ctx, const char* dir) {
  if (ctx.disk->prepare_directory(dir) == platform::kOk) return true;
  // Refused because the journal failed: said once already.
  if (ctx.rename.moves_stopped) return false;
  std::fprintf(ctx.console.err(), kDirErrorMessage, dir);
  ++ctx.failures;
  return false;
}

// directory_ready for "SMSDupes" or "SMSOther" of the walk's folder, made ready once a run: as
// "SMSRen" is, at the first file that needs it; every further copy takes it as found then. One
// that could not be made is tried again by the next copy.
bool folder_ready(RunContext& ctx, const char* dir) {
  std::string key = ctx.relative_dir;
  key += dir;
  if (ctx.rename.ready_folders.count(key) != 0) return true;
  if (!directory_ready(ctx, dir)) return false;
  ctx.rename.ready_folders.insert(std::move(key));
  return true;
}

// Groups sort the images only in dirs runs whose configuration file was read.
bool groups_apply(const RunContext& ctx) {
  return ctx.opts.dirs && ctx.config.read;
}

std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The file's own extension from its last "." (not a leading one), or an empty text.
std::string own_extension(const std::string& name) {
  const size_t dot = extension_start(name);
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// A move that failed for another reason than a taken or refused name: the file stays where it
// is, counted (it is in the collection), and the failure is said with the system's reason (a
// zip's own `reason` when it has one: "Cannot zip ...").
void report_failed_move(RunContext& ctx, const std::string& from, const std::string& to, int error,
                        const std::string* reason = nullptr) {
  ++ctx.rename.failed;
  // Refused because the journal could not announce it: the journal's failure was said, and
  // counted, once.
  if (ctx.rename.moves_stopped) return;
  std::fprintf(ctx.console.err(), reason != nullptr ? kCannotZip : kCannotMove,
               text::printable(from).c_str(), text::printable(to).c_str(),
               reason != nullptr && !reason->empty() ? reason->c_str()
                                                     : platform::error_text(error).c_str());
  ++ctx.failures;
}

// Where the file named `where` in the walk's folder lies, as the findings say it: relative to
// the start folder, without a leading "./".
std::string found_path(const RunContext& ctx, const std::string& where) {
  const std::string here = current_dir_prefix();
  const bool dotted = where.compare(0, here.size(), here) == 0;
  return ctx.relative_dir + (dotted ? where.substr(here.size()) : where);
}

// Whether the file goes into an archive of its own (--zip): a plain image; an archive moves.
bool zips(const RunContext& ctx, bool from_archive) {
  return ctx.opts.zip && !from_archive && ctx.mode != Mode::kGather;
}

// The archive name --zip gives a plain file whose target is `path`: its extension (of the last
// level, not a leading '.') replaced by ".zip", or ".zip" appended.
std::string archive_target(const std::string& path) {
  const size_t sep = path.rfind(platform::kSeparator);
  const size_t base = sep == std::string::npos ? 0 : sep + 1;
  const size_t dot = extension_start(std::string_view(path).substr(base));
  return (dot == std::string::npos ? path : path.substr(0, base + dot)) + kZipExtension;
}

// Gives the file `name` the name `path`: a no-replace move, or with `zip` the archive `path`
// made of it (tzip/file_zip.h), through the run's disk. `reason` receives a zip's own reason
// for a failure that has no system error behind it.
int transfer(RunContext& ctx, const std::string& name, const std::string& path, bool zip,
             int& error, std::string& reason) {
  if (!zip) return ctx.disk->move_file(name, path, &error);
  const std::string member = zip_member_name(name, path);
  return ctx.disk->zip_file(
      name, path,
      [&](int* e) {
        const FileZipResult r = zip_plain_file(name, path, member);
        if (e != nullptr) *e = r.system_error;
        if (r.what != nullptr) reason = r.what;
        return r.code;
      },
      &error);
}

// The gather option: every file, known or not, to the gather directory; when that fails, once
// more under the same name with "_" appended. Nothing is logged or counted. Returns whether the
// file was moved.
bool gather_file(RunContext& ctx, const std::string& name) {
  std::string& folder = ctx.rename.gather_folder;
  if (folder.empty()) folder = platform::gather_directory();
  const std::string target = folder + name;
  if (!ctx.opts.quiet) {
    std::fprintf(ctx.console.out(), kMovingMessage, text::printable(name).c_str(),
                 text::printable(target).c_str());
  }
  if (ctx.rename.moves_stopped) return false;  // the journal failed: nothing more is moved
  if (ctx.disk->move_file(name, target, nullptr) == platform::kOk) return true;
  if (ctx.rename.moves_stopped) return false;
  int error = 0;
  if (ctx.disk->move_file(name, target + "_", &error) == platform::kOk) return true;
  report_failed_move(ctx, name, target + "_", error);
  return false;
}

// The directories of the run, made at its first known image: "SMSRen" (not in list and
// in-place runs) and, in dirs runs, the group directories below it. Returns false only when
// "SMSRen" cannot be made.
bool prepare_directories(RunContext& ctx) {
  if (ctx.mode == Mode::kList || ctx.mode == Mode::kInplace) return true;
  if (!directory_ready(ctx, kTargetDir)) return false;
  if (ctx.mode != Mode::kMove && groups_apply(ctx)) create_group_directories(ctx);
  return true;
}

// The group of entry `index` in dirs runs, or nullptr.
const GroupPattern* group_of(const RunContext& ctx, int index) {
  if (!groups_apply(ctx)) return nullptr;
  const int group = match_group(ctx.config, ctx.table.name(index));
  return group >= 0 ? &ctx.config.groups[group] : nullptr;
}

// Where a known image goes: "SMSRen" (or "." in place), the group directory in dirs runs, then
// the target name and extension; a move keeps the file's own name.
std::string build_target(const RunContext& ctx, int index, const std::string& name,
                         bool from_archive) {
  std::string target = ctx.mode == Mode::kInplace ? current_dir_prefix() : in_dir(kTargetDir);
  if (ctx.mode == Mode::kMove) return target + name;

  const GroupPattern* pattern = group_of(ctx, index);
  if (pattern != nullptr) target += pattern->directory;
  target += target_name(ctx.opts, ctx.table.name(index));
  if (from_archive) {
    // The archive itself is renamed, with its own extension (".zip", ".7z", ".rar"); its
    // members are untouched.
    target += lower_case(own_extension(name));
  } else if (pattern != nullptr && !pattern->extension.empty()) {
    target += "." + pattern->extension;
  } else {
    target += lower_case(own_extension(name));
  }
  return target;
}

// Whether the archive `target` is the one a killed run's zip of the file `name` left renamed
// into place, the plain file not yet removed: the journal's last run was killed with that zip in
// flight, and the archive holds the file's bytes exactly.
bool finishes_killed_zip(RunContext& ctx, const std::string& name, const std::string& target) {
  const KilledZip& killed = ctx.rename.killed_zip;
  if (killed.from.empty() || killed.from != found_path(ctx, name) ||
      killed.to != found_path(ctx, target)) {
    return false;
  }
  return archive_holds_file(target, name);
}

// Whether the file `name` is the plain file of the zip a killed run had in flight: the archive
// of that zip may lie under a name the run knows to be taken.
bool killed_zip_of(const RunContext& ctx, const std::string& name) {
  const KilledZip& killed = ctx.rename.killed_zip;
  return !killed.from.empty() && killed.from == found_path(ctx, name);
}

// The name `path` of a target in "SMSDupes" or "SMSOther" is taken now: the first name not
// known to be taken moves on past it when it is that one.
void name_taken(TemporaryNames& known, const std::string& path) {
  if (known.exhausted || path != known.next) return;
  if (!following_temporary_name(known.next)) known.exhausted = true;
}

// Before the engine works on a file of the walk's folder: when that lies in a folder
// "SMSRen", "SMSDupes" or "SMSOther" (at any depth), a move out of it frees a name there that
// the run may know to be taken, so what the run learnt below the folder above it is forgotten.
void forget_freed_names(RunContext& ctx) {
  std::map<std::string, LearntNames>& learnt = ctx.rename.learnt_names;
  if (learnt.empty()) return;
  const std::string& here = ctx.relative_dir;
  for (size_t start = 0; start < here.size();) {
    size_t end = here.find(platform::kSeparator, start);
    if (end == std::string::npos) end = here.size();
    const std::string_view level(here.data() + start, end - start);
    if (level == kTargetDir || level == kDupesDir || level == kOtherDir) {
      learnt.erase(here.substr(0, start));
    }
    start = end + 1;
  }
}

// Whether the file in hand has this one name, asked of the disk at most once; not at all when
// the look-up just before the move (changed_since_read) told its names (`links` above 0).
class OneName {
 public:
  OneName(RunContext& ctx, const std::string& name, uint32_t links = 0)
      : ctx_(ctx), name_(name), asked_(links != 0), answer_(links == 1) {}
  bool operator()() {
    if (!asked_) answer_ = ctx_.disk->has_one_name(name_);
    asked_ = true;
    return answer_;
  }

 private:
  RunContext& ctx_;
  const std::string& name_;
  bool asked_;
  bool answer_;
};

// Moves the file `name` to `path`, a name in the folder "SMSDupes" or "SMSOther", or when that
// is taken or refused under each temporary name in turn, and sets `where` to the name the file
// bears in the end; counts a move made in `count`. Whatever happens, the file is either moved
// or where it was.
//
// The names the run knows to be taken (refused as taken before, or given to an earlier copy)
// are not tried again, so a copy costs one move however many came before it: it starts at the
// first name not known to be taken. A file with other names starts at the first name all the
// same, since one of those may be a name it has there already (which only goes). A name taken
// meanwhile by another program is refused by the no-replace move like any other, and the next
// one is tried; a name refused for access is tried again by the next copy (the refusal may be
// this file's own).
void move_into_folder(RunContext& ctx, const std::string& name, std::string path, int& count,
                      std::string& where, OneName& one_name, bool zip = false) {
  TemporaryNames& known = ctx.rename.learnt_names[ctx.relative_dir].temporary[path];
  if (known.next.empty()) known.next = path;
  // A name known to be taken can be this very file's only when it has more names, or when it
  // is the plain file of the zip a killed run left renamed into place.
  const bool skip = known.next != path && (zip ? !killed_zip_of(ctx, name) : one_name());
  if (skip) path = known.next;
  for (;;) {
    // With every name known to be taken, the last one too, nothing is tried.
    if (!skip || !known.exhausted) {
      int error = 0;
      std::string reason;
      const int moved = transfer(ctx, name, path, zip, error, reason);
      if (moved == platform::kOk) {
        ++count;
        name_taken(known, path);
        where = path;
        return;
      }
      if (ctx.rename.moves_stopped ||
          (moved != platform::kAlreadyExists && moved != platform::kAccessDenied)) {
        report_failed_move(ctx, name, path, error, zip ? &reason : nullptr);
        return;
      }
      if (moved == platform::kAlreadyExists) {
        name_taken(known, path);
        if (zip && finishes_killed_zip(ctx, name, path)) {
          // The archive a killed run's zip of this file left renamed into place: finished now.
          ctx.disk->remove_file(name);
          where = path;
          return;
        }
        if (!zip && !one_name() && ctx.disk->same_file(name, path)) {
          // This very file already lies there under that name (a move into the folder cut
          // short between its link and its unlink): the extra name goes.
          ctx.disk->remove_file(name);
          where = path;
          return;
        }
      }
    }
    if (!next_temporary_name(path, ctx.console.out())) return;
  }
}

// A second copy (or a target the system refuses): into "SMSDupes" under the table name and
// the file's own extension as it stands (a move keeps the whole file name), with the
// temporary names of move_into_folder, and sets `where` to the name the file bears in the end.
// Returns false only when "SMSDupes" cannot be made.
bool move_to_duplicates(RunContext& ctx, int index, const std::string& name,
                        const std::string& target, int code, std::string& where, bool zip,
                        OneName& one_name) {
  if (!ctx.opts.quiet) {
    std::fprintf(ctx.console.out(),
                 code == platform::kAccessDenied ? kDeniedMessage : kExistsMessage,
                 text::printable(target).c_str(), text::printable(name).c_str());
  }
  if (!folder_ready(ctx, kDupesDir)) return false;
  std::string path = in_dir(kDupesDir);
  path += ctx.mode == Mode::kMove ? name : std::string(ctx.table.name(index)) + own_extension(name);
  if (zip) path = archive_target(path);
  move_into_folder(ctx, name, path, ctx.rename.to_duplicates, where, one_name, zip);
  return true;
}

// An image of a game that keeps another (--1g1r): into "SMSOther" under its canonical name as
// the run gives it (a move keeps the file's own name), with the conflict rules of the
// duplicates folder, and sets `where` to the name the file bears in the end. A folder that
// cannot be made leaves the file where it is, a failure.
void move_to_other(RunContext& ctx, int index, const std::string& name, bool from_archive,
                   std::string& where, uint32_t links) {
  where = name;
  if (!folder_ready(ctx, kOtherDir)) {
    ++ctx.rename.failed;
    return;
  }
  std::string path = in_dir(kOtherDir);
  if (ctx.mode == Mode::kMove) {
    path += name;
  } else {
    path += target_name(ctx.opts, ctx.table.name(index));
    // An archive keeps its own extension (".zip", ".7z", ".rar"), as in "SMSRen".
    path += lower_case(own_extension(name));
  }
  const bool zip = zips(ctx, from_archive);
  if (zip) path = archive_target(path);
  OneName one_name(ctx, name, links);
  move_into_folder(ctx, name, path, ctx.rename.to_other, where, one_name, zip);
}

// Whether the target's group directory was made ready (a real directory below "SMSRen"): a
// move into one that was refused could follow a link out of the collection.
bool group_directory_ready(const RunContext& ctx, int index) {
  if (ctx.mode == Mode::kMove) return true;
  const GroupPattern* pattern = group_of(ctx, index);
  return pattern == nullptr || ctx.rename.ready_group_dirs.count(pattern->directory) != 0;
}

// Moves the file to its target, resolving conflicts, and sets `where` to the name it bears
// afterwards; `links` is its names as the look-up before the move told them (0: not told).
// Returns false only when the duplicates directory was needed and could not be made; the file
// then stays where it was.
bool place_file(RunContext& ctx, int index, const std::string& name, bool from_archive,
                std::string& where, uint32_t links) {
  where = name;
  if (!group_directory_ready(ctx, index)) {
    ++ctx.rename.failed;  // stays where it is: its folder was refused
    return true;
  }
  // With --zip a plain image goes into the archive of its target's name with ".zip"; it is
  // parked (in place) under its plain target's name.
  const std::string plain_target = build_target(ctx, index, name, from_archive);
  const bool zip = zips(ctx, from_archive);
  const std::string target = zip ? archive_target(plain_target) : plain_target;
  // A file that already bears its target name in place has nothing to do. The no-replace move
  // would report the name as taken by the file itself and park it for nothing.
  if (target == current_dir_prefix() + name) return true;

  // A target in "SMSRen" that the run found taken before is not tried again (in place, the
  // walk itself may free the name). A file with other names tries it all the same: it may be
  // one of them.
  OneName one_name(ctx, name, links);
  std::unordered_set<std::string>* taken = nullptr;
  if (ctx.mode != Mode::kInplace) taken = &ctx.rename.learnt_names[ctx.relative_dir].taken_targets;
  int error = 0;
  std::string reason;
  int code = platform::kAlreadyExists;
  // Tried all the same by a file that may bear it already: one of more names, or the plain
  // file of the zip a killed run left renamed into place.
  const auto may_be_its_own = [&] { return zip ? killed_zip_of(ctx, name) : !one_name(); };
  if (taken == nullptr || taken->count(target) == 0 || may_be_its_own()) {
    code = transfer(ctx, name, target, zip, error, reason);
    if (taken != nullptr && (code == platform::kOk || code == platform::kAlreadyExists)) {
      taken->insert(target);
    }
  }
  if (code == platform::kOk) {
    ++ctx.rename.moved;
    where = target;
    return true;
  }
  if (ctx.rename.moves_stopped) {
    // counted; the journal's failure was said
    report_failed_move(ctx, name, target, error, zip ? &reason : nullptr);
    return true;
  }
  if (zip && code == platform::kAlreadyExists && finishes_killed_zip(ctx, name, target)) {
    // The archive of a zip that a killed run had renamed into place, its plain file not yet
    // removed: the zip is finished now (the killed run's journal undoes it).
    ctx.disk->remove_file(name);
    where = target;
    return true;
  }
  // A file of one name cannot be the file that has the target's.
  if (!zip && code == platform::kAlreadyExists && !one_name() &&
      ctx.disk->same_file(name, target)) {
    // The target is this very file under another name (a move cut short between its link and
    // its unlink): the extra name goes, the file stays where it belongs.
    ctx.disk->remove_file(name);
    where = target;
    return true;
  }
  if (code == platform::kAlreadyExists && ctx.mode == Mode::kInplace && !ctx.rename.second_pass) {
    // The name may be freed later in this walk: park the file under a name the second pass
    // looks for. Parking is never repeated in the second pass.
    const size_t sep = plain_target.find(platform::kSeparator);
    const std::string parking =
        current_dir_prefix() + kParkingPrefix + plain_target.substr(sep + 1);
    ctx.rename.second_pass_request = true;
    char crc_text[9];
    format_crc_text(ctx.table.crc(index), crc_text);
    // The entry's size is the image's: the second pass finds the same entry.
    const ParkedFile parked{kParkingPrefix + plain_target.substr(sep + 1), crc_text, from_archive,
                            ctx.table.image_size(index)};
    // A file that bears its parking name already (left so by an earlier run) stays parked:
    // moving it onto its own name would only report the name taken.
    if (parking == current_dir_prefix() + name) {
      ctx.rename.parked.push_back(parked);
      return true;
    }
    code = ctx.disk->move_file(name, parking, &error);
    if (code != platform::kOk && ctx.rename.moves_stopped) {
      report_failed_move(ctx, name, parking, error);
      return true;
    }
    if (code == platform::kOk) {
      // Counted as moved when the second pass gives it its name.
      ctx.rename.parked.push_back(parked);
      where = parking;
      return true;
    }
  }
  if (code != platform::kAlreadyExists && code != platform::kAccessDenied) {
    // Refused for another reason (another file system, a name too long, a missing directory):
    // the file stays where it was, and the failure is said.
    report_failed_move(ctx, name, target, error, zip ? &reason : nullptr);
    return true;
  }
  return move_to_duplicates(ctx, index, name, target, code, where, zip, one_name);
}

// The file named `where` in the walk's folder as the findings name it there: without a leading
// "./".
std::string found_name(const std::string& where) {
  const std::string here = current_dir_prefix();
  const bool dotted = where.compare(0, here.size(), here) == 0;
  return dotted ? where.substr(here.size()) : where;
}

// Whether the file `name` now named `where` is an archive --zip wrote of it.
bool zipped_into(const RunContext& ctx, bool from_archive, const std::string& name,
                 const std::string& where) {
  return zips(ctx, from_archive) && where != name && where.size() > 4 &&
         where.compare(where.size() - 4, 4, kZipExtension) == 0;
}

// The findings' record `record` of the file `name` follows it to `where`, as the archive's member
// when --zip wrote it into one.
void moved_found(RunContext& ctx, size_t record, bool from_archive, const std::string& name,
                 const std::string& where) {
  if (zipped_into(ctx, from_archive, name, where)) {
    ctx.findings.moved(record, ctx.relative_dir, found_name(where), zip_member_name(name, where));
  } else {
    ctx.findings.moved(record, ctx.relative_dir, found_name(where));
  }
}

// Records where the file of entry `index` lies after the engine's move, named `where`: a new
// record for a file of the walk (which a file parked now keeps the place of), the parked
// file's own record moved along in the second pass. Returns the record's number.
size_t record_found(RunContext& ctx, int index, const std::string& where,
                    const IdentifiedImage* image, const ParkedFile* parked, size_t parked_before) {
  if (!ctx.findings.on()) return Findings::kNoRecord;
  if (parked != nullptr) {
    moved_found(ctx, parked->finding, parked->from_archive, parked->name, where);
    return parked->finding;
  }
  std::string member = image != nullptr ? image->member : std::string();
  // An image --zip wrote into an archive of its own is that archive's member.
  if (image != nullptr && zipped_into(ctx, image->from_archive, image->name, where)) {
    member = zip_member_name(image->name, where);
  }
  const size_t record = ctx.findings.image(ctx.relative_dir, found_name(where), member, index);
  if (ctx.rename.parked.size() > parked_before) ctx.rename.parked.back().finding = record;
  return record;
}

// What --1g1r does with an image of entry `index` when the walk meets it.
enum OneGameStep {
  kPlace,  // its canonical name, as without --1g1r
  kOther,  // into "SMSOther": its game keeps another image
  kHold,   // left where it is until the walk ends (place_held_images decides)
};

OneGameStep one_game_step(RunContext& ctx, int index) {
  OneGame& one = ctx.one_game;
  if (!one.on) return kPlace;
  const uint32_t game = one.games.game_of[static_cast<size_t>(index)];
  const int32_t preferred = one.games.preferred[game];
  // A game whose every entry is excluded is no game of the set: none of its images is kept.
  if (preferred < 0) return kOther;
  if (one.kept[game] >= 0) return one.kept[game] == index ? kPlace : kOther;
  if (preferred == index) {
    one.kept[game] = index;
    return kPlace;
  }
  return kHold;
}

// Whether the file `name`, read as `identity`, is no longer the one that was read (another device,
// inode, size, modification or change time than its read's handle gave, or gone): it no longer
// holds the image it was taken for, so it is left where it is, and said. Only a run that would move
// it looks; a file whose read gave no identity is taken as read. `links` receives the file's names
// as the look-up told them (0 when it did not: see platform::current_identity).
bool changed_since_read(RunContext& ctx, const std::string& name,
                        const platform::FileIdentity* identity, uint32_t& links) {
  links = 0;
  if (identity == nullptr || !identity->known || !ctx.rules.moves_files) return false;
  const platform::FileIdentity& read = *identity;
  std::set<std::pair<uint64_t, uint64_t>>& moved = ctx.rename.moved_files;
  platform::FileIdentity now;
  if (platform::current_identity(name, now, &links)) {
    const bool same_file = now.device == read.device && now.inode == read.inode;
    // Only the change time differs, and this run moved another name of the file (the walk
    // on Windows cannot tell the names of one file apart): that move changed it.
    const bool moved_by_us = same_file && now.size == read.size && now.modified == read.modified &&
                             moved.count({read.device, read.inode}) != 0;
    if (now == read || moved_by_us) return false;
  }
  links = 0;
  std::fprintf(ctx.console.err(), kChangedMessage, text::printable(name).c_str());
  ++ctx.rename.failed;
  ++ctx.failures;
  return true;
}

// Notes that the file read as `identity` was moved (now named `where`, before `name`): its
// other names have a new change time from now on.
void note_moved(RunContext& ctx, const platform::FileIdentity* identity, const std::string& name,
                const std::string& where) {
  if (identity != nullptr && identity->known && where != name) {
    ctx.rename.moved_files.insert({identity->device, identity->inode});
  }
}

// The engine for one file; `image` is the pipeline's record of it (none in the second pass,
// whose files `parked` names).
int engine(RunContext& ctx, const char* crc_text, const std::string& name, bool from_archive,
           const IdentifiedImage* image, const ParkedFile* parked) {
  const uint64_t size = image != nullptr ? image->length : parked != nullptr ? parked->size : 0;
  const int index = find_by_crc_text(ctx.table, ctx.config.lookup_mask, crc_text, size);
  // A file taken through a symbolic link stays where it is: moved, the link could dangle.
  const bool held = ctx.rename.hold_in_place;
  const platform::FileIdentity* read_as = image != nullptr ? image->identity : nullptr;
  forget_freed_names(ctx);
  ctx.rename.left_its_name = false;
  uint32_t links = 0;
  if (ctx.mode == Mode::kGather) {
    if (!held && !changed_since_read(ctx, name, read_as, links)) {
      ctx.rename.left_its_name = gather_file(ctx, name);
      note_moved(ctx, read_as, name, std::string());
    }
    return index >= 0 ? 1 : 0;
  }
  if (index < 0) {
    ++ctx.rename.unknown;
    if (image != nullptr) {
      ctx.findings.unknown(ctx.relative_dir, name, image->member, image->crc, image->length);
    }
    return 0;
  }

  RenameState& state = ctx.rename;
  // A file that stays where it is needs no folder.
  if (!state.dirs_prepared && !held) {
    // Tried once per run: after a failure nothing is moved into "SMSRen" (a link of that name
    // could lead out of the collection); the later files stay where they are.
    state.dirs_prepared = true;
    if (!prepare_directories(ctx)) {
      state.target_refused = true;
      ++state.failed;
      return 0;
    }
  }
  if (!held && changed_since_read(ctx, name, read_as, links)) return 0;
  if (!held) log_change(ctx, name, std::string(ctx.table.name(index)));
  // Once the change log has failed nothing more is moved; the image still counts, it is in
  // the collection.
  const bool moves = ctx.rules.moves_files && !state.moves_stopped && !state.target_refused;
  // Held back by a refused "SMSRen" or a change log that failed: not moved, a failure.
  if (ctx.rules.moves_files && !moves && !held) ++state.failed;
  std::string where = name;
  const size_t parked_before = state.parked.size();
  // A file held in place (a link) takes no part in --1g1r: it stays where it is.
  const OneGameStep step =
      moves && !held && !state.second_pass ? one_game_step(ctx, index) : kPlace;
  if (step == kPlace && moves && !held &&
      !place_file(ctx, index, name, from_archive, where, links)) {
    return 0;
  }
  if (step == kOther) move_to_other(ctx, index, name, from_archive, where, links);
  note_moved(ctx, read_as, name, where);
  state.left_its_name = where != name;
  const size_t finding = record_found(ctx, index, where, image, parked, parked_before);
  if (step == kHold) {
    ctx.one_game.held.push_back(
        HeldImage{name, static_cast<uint32_t>(index), from_archive, finding,
                  read_as != nullptr ? *read_as : platform::FileIdentity{}});
  }
  // A parked file was counted when it was parked.
  if (!state.second_pass) ctx.table.count_copy(index);
  return 1;
}

}  // namespace

int rename_image(RunContext& ctx, const char* crc_text, const std::string& name,
                 bool from_archive) {
  return engine(ctx, crc_text, name, from_archive, nullptr, nullptr);
}

int rename_parked(RunContext& ctx, const ParkedFile& parked) {
  return engine(ctx, parked.crc_text.c_str(), parked.name, parked.from_archive, nullptr, &parked);
}

void rename_handoff(RunContext& ctx, const IdentifiedImage& image) {
  engine(ctx, image.crc_text, image.name, image.from_archive, &image, nullptr);
}

void place_held_images(RunContext& ctx) {
  OneGame& one = ctx.one_game;
  if (one.held.empty()) return;
  if (ctx.rename.moves_stopped || ctx.rename.target_refused) {
    // Nothing more moves in this run: each held image stays where it is, a failure.
    ctx.rename.failed += static_cast<int>(one.held.size());
    one.held.clear();
    return;
  }
  // Per game whose preferred image was not met: it keeps its best present entry by the game's
  // order, the one the reports count it by (present as every count has it: met in this run, or
  // recorded by the database or by a killed run's journal). When that is a held image's entry,
  // that image is kept; else the game's image lies elsewhere and every held one is an other.
  for (const HeldImage& held : one.held) {
    const uint32_t game = one.games.game_of[held.entry];
    if (one.kept[game] >= 0) continue;  // its preferred image was met, or the game decided
    for (const uint32_t entry : one.games.entries(game)) {
      if (ctx.table.present(entry) != 0) {
        one.kept[game] = static_cast<int32_t>(entry);
        break;
      }
    }
  }
  // In the order met: the kept entry's images to their canonical name (a second copy to
  // "SMSDupes"), every other into "SMSOther".
  for (const HeldImage& held : one.held) {
    const int index = static_cast<int>(held.entry);
    const uint32_t game = one.games.game_of[held.entry];
    std::string where = held.name;
    // Held since its read: checked again just before its move.
    uint32_t links = 0;
    if (changed_since_read(ctx, held.name, &held.identity, links)) continue;
    if (one.kept[game] == index) {
      const size_t parked_before = ctx.rename.parked.size();
      // "SMSDupes" could not be made (said): the file stays where it is.
      if (!place_file(ctx, index, held.name, held.from_archive, where, links)) continue;
      // A file parked now keeps its record for the second pass.
      if (ctx.rename.parked.size() > parked_before) ctx.rename.parked.back().finding = held.finding;
    } else {
      move_to_other(ctx, index, held.name, held.from_archive, where, links);
    }
    note_moved(ctx, &held.identity, held.name, where);
    moved_found(ctx, held.finding, held.from_archive, held.name, where);
  }
  one.held.clear();
}

}  // namespace pelmora
