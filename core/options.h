// Run options: every flag the command line can set, filled once by the argument scan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelmora {

/// The options of one run. The argument scan fills them; from the mode decision on they are
/// read only.
struct RunOptions {
  bool rename_type = false;   ///< rename, move, inplace, gather
  bool move = false;          ///< move keeps the file's own name
  bool inplace = false;       ///< rename where the file lies, no SMSRen directory
  bool gather = false;        ///< hidden option: every file goes to the gather directory
  bool scan = false;          ///< scan listing run (scan, scand, scannew, scannewd)
  bool scannew = false;       ///< scan listing of unknown images only
  bool list = false;          ///< have/missing reports without moving anything
  bool subdirs = false;       ///< walk sub-directories too (listd, scand, scannewd)
  bool audit = false;         ///< any audit form
  bool audit2 = false;        ///< audit: long names
  bool audit3 = false;        ///< audit: echo parenthesised parts
  bool audit4 = false;        ///< audit: echo bracketed parts
  bool audit5 = false;        ///< audit: comma-separated dump of the name table
  bool dirs = false;          ///< sort into the configured group directories
  bool deep = false;          ///< long lines in scan listings
  bool quiet = false;         ///< suppress informational messages
  bool nodb = false;          ///< neither read nor write the database file
  bool force63 = false;       ///< shorten names to fit Joliet's 64-character limit
  bool changes = false;       ///< write the change log
  bool changesnew = false;    ///< log only names that change
  bool reversed_log = false;  ///< old name first in the change log
  bool sep_flag = false;      ///< sepX or nosep given
  char sep_char = ' ';        ///< the X of sepX; a blank when none was given
  bool nosep = false;         ///< remove blanks from new names
  bool mess = false;          ///< print the table as a MESS CRC file
  bool whole_names = false;   ///< MESS export keeps names whole
  bool stdout_flag = false;   ///< banner on standard output; also set when no mode is chosen

  // Long options.
  bool help = false;      ///< --help: the help on standard output, nothing else
  bool version = false;   ///< --version: the version on standard output, nothing else
  bool undo = false;      ///< --undo: move the last run of the journal still in effect back
  bool redo = false;      ///< --redo: move the last undone run of the journal again
  bool history = false;   ///< --history: list the runs of the journal
  bool dry_run = false;   ///< --dry-run: every decision of the run, nothing changed on disk
  bool verify = false;    ///< --verify: members inflated and checked, images hashed
  bool fresh = false;     ///< --fresh: neither the database nor the have list is read
  bool zip = false;       ///< --zip: plain images written as TorrentZip archives of their own
  bool no_cache = false;  ///< --no-cache: the folder's cache neither read nor written
  std::string html_file;  ///< --html FILE: the collection page; empty when not asked for
  std::string csv_file;   ///< --csv FILE: the collection as CSV; empty when not asked for
  std::vector<std::string> dat_files;  ///< --dat FILE, each in the order given
  int jobs = 0;  ///< --jobs N: threads that read ahead of the walk (1: none); 0: the default

  // One game, one image (sets/sets.h).
  bool one_game = false;  ///< --1g1r: the reports count games; other images go to SMSOther
  std::vector<std::string> prefer;  ///< --prefer REGION,...: as No-Intro spells them; empty when
                                    ///< not given (the default order then)
  bool prefer_given = false;        ///< --prefer was given
  uint32_t exclude = 0;             ///< --exclude KIND,...: sets::Kind bits
  bool exclude_given = false;       ///< --exclude was given

  // DAT files out; each empty when not asked for.
  std::string fixdat_file;      ///< --fixdat FILE: the missing images
  std::string dir2dat_file;     ///< --dir2dat FILE: the images a scan lists
  std::string export_dat_file;  ///< --export-dat FILE: the whole table (a mode of its own)
};

}  // namespace pelmora
