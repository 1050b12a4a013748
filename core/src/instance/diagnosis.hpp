#pragma once
// The crash verdict the instance record keeps as its last crash. Only the
// record lives here (reading and writing through the record toolkit); how a
// verdict is reached belongs to crash analysis.

#include <cstdint>
#include <optional>
#include <string>

#include "record/record.hpp"

namespace tw::instance {

struct Diagnosis {
  std::string headline;
  std::string detail;
  std::string cause;
  std::string confidence;
  std::optional<std::string> mod_id;
  std::optional<std::string> mod_name;
  std::optional<std::string> mod_file;
  std::optional<std::string> source;
  std::optional<std::string> evidence;
  std::uint64_t at_ms = 0;

  bool operator==(const Diagnosis&) const = default;
};
TW_RECORD(Diagnosis, TW_REQ(headline), TW_REQ(detail), TW_REQ(cause), TW_REQ(confidence),
          TW_OPT(mod_id), TW_OPT(mod_name), TW_OPT(mod_file), TW_OPT(source), TW_OPT(evidence),
          TW_REQ(at_ms))

}  // namespace tw::instance
