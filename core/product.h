// The program's own names: its name, version and family, and the files and folders it makes.
// Every subsystem takes them from here.
#pragma once

#include "core/version.h"  // generated: kVersion

namespace pelmora {

/// The program name printed in messages and used for the database and marker file names.
inline constexpr const char* kProgramName = "Pelmora";
inline constexpr const char* kFamilyName = "Sega Master System/SG-1000/SC-3000/SF-7000/Microvision";

/// The folder a rename or move puts the images in, and the one for further copies.
inline constexpr const char* kTargetDir = "SMSRen";
inline constexpr const char* kDupesDir = "SMSDupes";
/// Where --1g1r puts every image of a game but the one the game keeps.
inline constexpr const char* kOtherDir = "SMSOther";

/// The database beside the program.
inline constexpr const char* kDatabaseFile = "Pelmora.db";
/// The have list, by the base name its messages use, and as a file.
inline constexpr const char* kHaveListBase = "SMSHave";
inline constexpr const char* kHaveListFile = "SMSHave.txt";
inline constexpr const char* kMissingListBase = "SMSMiss";
inline constexpr const char* kMissingListFile = "SMSMiss.txt";
inline constexpr const char* kAllTimeDupesFile = "SMSDupesG.txt";
inline constexpr const char* kSessionDupesFile = "SMSDupesL.txt";
/// The scan listing, the change log and the archive error log, by the base names the usage
/// text gives them.
inline constexpr const char* kScanListBase = "SMSScan";
inline constexpr const char* kChangeLogBase = "SMSLog";
inline constexpr const char* kZipLogBase = "Vexa_ZIP";
/// The move journal of the runs that move files, in the start folder (or the last-resort
/// folder, as every text file of a run).
inline constexpr const char* kJournalFile = "SMSMoves.txt";
/// The lock file a moving run holds in its start folder where the folder itself cannot be
/// locked (Windows).
inline constexpr const char* kFolderLockFile = "Pelmora.lock";

}  // namespace pelmora
