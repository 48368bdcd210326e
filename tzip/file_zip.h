// One plain file into a TorrentZip archive of its own and back, as the rename engine's --zip and
// the undo of it do: nothing is lost on the way. Zipping writes the archive under a temporary
// name, flushes it, reads it back and compares its member's CRC-32 with that of the bytes read
// from the file, renames it into place without replacing anything, and only then removes the
// plain file. Unzipping does the same the other way: the member written to a temporary file,
// flushed, its CRC-32 checked against the one the archive records, renamed into place without
// replacing anything, then the archive removed. Paths as the platform takes them; the zip
// reader (zip/) reads the archives back.
#pragma once

#include <cstdint>
#include <string>

namespace pelmora {

/// The name of the one member an archive `archive` made of the plain file `plain` holds: the
/// archive's file name without its ".zip", then the plain file's extension in lower case (from
/// its last '.', not a leading one), so that the names of the two files alone say it.
std::string zip_member_name(const std::string& plain, const std::string& archive);

/// The temporary name an archive (or a file extracted from one) bears while process `pid`
/// writes it: "<path>.<pid>.tmp".
std::string zip_temporary_name(const std::string& path, uint64_t pid);

/// What a zip or unzip did.
struct FileZipResult {
  int code = 0;                ///< platform::kOk, kAlreadyExists (the target was there), or other
  int system_error = 0;        ///< the system's value behind a failure, when there is one
  const char* what = nullptr;  ///< else what went wrong ("the archive read back differs")

  /// The reason for a message: `what`, else the system's text.
  std::string reason() const;
};

/// Writes the plain file `plain` as the archive `archive` with the one member `member`, in the
/// TorrentZip form, then removes `plain` (see the header). The archive's temporary name is
/// zip_temporary_name(archive, this process). Whatever fails, `plain` is where it was and no
/// archive or temporary is left; a plain file that cannot be removed takes the archive back.
FileZipResult zip_plain_file(const std::string& plain, const std::string& archive,
                             const std::string& member);

/// Extracts the one member of the archive `archive` (which must hold exactly one) to the new
/// file `plain`, byte for byte, then removes the archive. Whatever fails, the archive is where
/// it was and no file or temporary is left.
FileZipResult unzip_archive(const std::string& archive, const std::string& plain);

/// Whether `archive` holds exactly one member and its bytes are those of the file `plain`.
bool archive_holds_file(const std::string& archive, const std::string& plain);

}  // namespace pelmora
