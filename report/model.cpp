// The counts of a report model and the systems of the built-in table's names.
#include "report/report.h"

namespace pelmora {
namespace {

/// A system qualifier of a built-in table name and the system it stands for.
struct Qualifier {
  std::string_view text;
  BuiltInSystem system;
};

constexpr Qualifier kQualifiers[] = {
    {"(SG-1000)", BuiltInSystem::kSg1000}, {"(SC-3000)", BuiltInSystem::kSc3000},
    {"(SF-7000)", BuiltInSystem::kSf7000}, {"(MV)", BuiltInSystem::kMultivision},
    {"(GG)", BuiltInSystem::kGameGear},    {"[GG]", BuiltInSystem::kGameGear},
};

/// Display names, indexed by BuiltInSystem.
constexpr const char* kSystemNames[] = {
    "Master System", "Game Gear", "SG-1000", "SC-3000", "SF-7000", "Othello Multivision",
};

// The row of `index` among `rows` named rows and the one catch-all row behind them.
size_t row_of(int index, size_t rows) {
  return index >= 0 && static_cast<size_t>(index) < rows ? static_cast<size_t>(index) : rows;
}

}  // namespace

ReportTotals tally(const ReportModel& model) {
  ReportTotals t;
  t.groups.resize(model.groups.size() + 1);
  t.systems.resize(model.systems.size() + 1);
  for (const ReportEntry& e : model.entries) {
    if (e.other) {
      ++t.other;
      continue;
    }
    ++t.images;
    ReportCounts& group = t.groups[row_of(e.group, model.groups.size())];
    ReportCounts& system = t.systems[row_of(e.system, model.systems.size())];
    switch (e.state) {
      case EntryState::kPresent:
        ++t.have, ++group.have, ++system.have;
        if (e.files.size() > 1) ++t.duplicates;
        break;
      case EntryState::kMissing:
        ++t.missing, ++group.missing, ++system.missing;
        break;
      case EntryState::kExcluded:
        ++t.excluded, ++group.excluded, ++system.excluded;
        break;
    }
  }
  t.unknown = model.unknown.size();
  t.damaged = model.damaged.size();
  return t;
}

BuiltInSystem system_of_name(std::string_view name) {
  size_t first = std::string_view::npos;
  BuiltInSystem system = BuiltInSystem::kMasterSystem;
  for (const Qualifier& q : kQualifiers) {
    const size_t at = name.find(q.text);
    if (at < first) {
      first = at;
      system = q.system;
    }
  }
  return system;
}

std::vector<std::string> built_in_system_names() {
  return std::vector<std::string>(std::begin(kSystemNames), std::end(kSystemNames));
}

}  // namespace pelmora
