// The intake's decisions: which files are candidates, and what becomes of an archive.
#include "walk/decisions.h"

#include "core/names.h"
#include "ident/pipeline.h"

namespace pelmora {
namespace {

// ZIPs through zip/, 7z and RAR files through arc/.
constexpr std::string_view kArchiveExtensions = ".zip.7z.rar";
constexpr std::string_view kProgramExtensions = ".exe";

}  // namespace

CandidateKind candidate_kind(std::string_view image_extensions, std::string_view name,
                             uint64_t length) {
  if (match_extension_list(kArchiveExtensions, name)) return CandidateKind::kArchive;
  if (!match_extension_list(image_extensions, name)) return CandidateKind::kNone;
  return in_size_window(length) ? CandidateKind::kImage : CandidateKind::kImageOutside;
}

ArchivePlan plan_archive(const std::vector<ZipMember>& members, const ArchiveRules& rules,
                         const std::function<bool(const ZipMember&)>& known) {
  ArchivePlan plan;
  // Member names are compared as the NUL-terminated texts they are stored as.
  const auto named = [](std::string_view list, const ZipMember& m) {
    return match_extension_list(list, m.name.c_str());
  };
  // The counting pass: members without a name count as nothing.
  for (size_t i = 0; i < members.size(); ++i) {
    const ZipMember& m = members[i];
    if (m.name_length == 0) continue;
    if (rules.refuses_program_archives && named(kProgramExtensions, m)) plan.program = true;
    if (named(rules.image_extensions, m)) {
      plan.image_members.push_back(i);
      ++plan.images;
    }
  }
  plan.refused = rules.refuses_program_archives && (plan.images > 1 || plan.program);
  if (plan.refused) return plan;
  // The taking pass: the first member known by its recorded CRC or named as an image.
  for (size_t i = 0; i < members.size(); ++i) {
    const ZipMember& m = members[i];
    const bool is_known = known(m);
    if (!is_known && !named(rules.image_extensions, m)) continue;
    plan.taken = i;
    plan.taken_known = is_known;
    // Outside scan runs the recorded CRC identifies the member; one larger than any image is
    // refused by its size, so neither is read.
    plan.extracted =
        !(is_known && !rules.extracts_recorded) && m.uncompressed_size <= kMaxImageLength;
    break;
  }
  return plan;
}

}  // namespace pelmora
