/*
 * Builds the request body for sharing an instance or one pack, and reads what a received share
 * names. Sending goes from share_candidates through candidate_sha1s to share_post, with the caller
 * supplying the versions known for those digests in between. A received share is split by
 * read_share; its payload then goes through read_share_payload and collect_version_refs, or
 * through pack_share_item. Version ids from a payload are checked for form before they become
 * "version:" references.
 */
#include "online/shares.hpp"

#include <algorithm>
#include <utility>

#include "base/error.hpp"
#include "files/data_dir.hpp"
#include "modrinth/ids.hpp"
#include "online/json_fields.hpp"
#include "record/json_value.hpp"

namespace tw::online {
namespace {

constexpr std::string_view kPackPrefix = "pack:";

// Written out as ranges because std::isalnum depends on the locale and is undefined for negative
// char values.
bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_version_id(std::string_view v) { return v.size() == 8 && std::all_of(v.begin(), v.end(), ascii_alnum); }

}  // namespace

// With "pack:a.zip" the draft holds enabled rows whose file is "a.zip", of whatever kind; any
// other text selects the enabled rows of the whole instance except shaders. The launcher's own jar
// is left out in both cases.
ShareDraft share_candidates(const std::vector<content::ContentEntry>& rows, std::string_view what) {
  ShareDraft draft;
  draft.pack = what.starts_with(kPackPrefix);
  const std::string_view file = draft.pack ? what.substr(kPackPrefix.size()) : std::string_view{};
  for (const auto& row : rows) {
    if (!row.enabled || files::is_launcher_jar(row.file)) continue;
    if (draft.pack ? row.file != file : row.kind == instance::ContentKind::shader) continue;
    draft.candidates.push_back(row);
  }
  return draft;
}

std::vector<std::string> candidate_sha1s(const ShareDraft& draft) {
  std::vector<std::string> out;
  out.reserve(draft.candidates.size());
  // A folder pack has no digest: it is left out as unknown.
  for (const auto& c : draft.candidates)
    if (!c.sha1.empty()) out.push_back(c.sha1);
  return out;
}

// Candidates are matched to `known` by digest; those without a match are listed by title in
// left_out. A pack share with no match throws, while a modpack is still built with empty arrays.
SharePost share_post(const ShareDraft& draft, const instance::InstanceMeta& meta,
                     const std::map<std::string, modrinth::Version>& known, const std::string& to) {
  SharePost post;
  nlohmann::json mods = nlohmann::json::array();
  nlohmann::json packs = nlohmann::json::array();
  for (const auto& c : draft.candidates) {
    auto it = known.find(c.sha1);
    if (it == known.end()) {
      post.left_out.push_back(c.title);
      continue;
    }
    nlohmann::json entry = {{"project", it->second.project_id}, {"version", it->second.id}};
    (c.kind == instance::ContentKind::mod ? mods : packs).push_back(std::move(entry));
  }
  nlohmann::json& body = post.body;
  body["to"] = to;
  if (draft.pack) {
    if (packs.empty()) throw Error(std::string(kOnlyModrinthPacks));
    body["kind"] = "pack";
    // `packs` is filled from the candidates, so once it is known not to be empty, front() is valid
    // here too.
    body["title"] = draft.candidates.front().title;
    body["payload"] = packs.front();
  } else {
    body["kind"] = "modpack";
    body["title"] = meta.name;
    body["payload"] = {{"minecraft", meta.minecraft},
                       {"loader", "fabric"},
                       {"loaderVersion", meta.fabric_loader},
                       {"mods", std::move(mods)},
                       {"packs", std::move(packs)}};
  }
  return post;
}

nlohmann::json share_sent_reply(const nlohmann::json& service_reply, const std::vector<std::string>& left_out) {
  const nlohmann::json* id = member(service_reply, "id");
  return {{"id", id ? *id : nlohmann::json(nullptr)}, {"leftOut", left_out}};
}

// The JSON is written out and parsed again so that the typed record reader, which works on text,
// can fill the struct.
SharePayload read_share_payload(const nlohmann::json& payload) {
  try {
    return record::read_json<SharePayload>(record::to_text(payload), {.positions = false, .lenient = true});
  } catch (const Error&) {
    return {};  // text that does not read back (not UTF-8): nothing named
  }
}

std::optional<std::string> modrinth_version_ref(const ShareEntry& entry) {
  if (!is_version_id(entry.version)) return std::nullopt;
  return "version:" + entry.version;
}

// An absent list and an empty one give the same empty result; entries with a malformed version are
// dropped and the rest keep their order.
std::vector<std::string> collect_version_refs(const std::optional<std::vector<ShareEntry>>& entries) {
  std::vector<std::string> out;
  if (!entries) return out;
  for (const auto& e : *entries)
    if (auto ref = modrinth_version_ref(e)) out.push_back(std::move(*ref));
  return out;
}

ReceivedShare read_share(const nlohmann::json& share) {
  ReceivedShare out;
  out.kind = text_member(share, "kind").value_or("");
  out.title = text_member(share, "title").value_or("Shared");
  if (const nlohmann::json* payload = member(share, "payload")) out.payload = *payload;
  return out;
}

// The project is required, the version optional: an absent version passes, but one that is present
// and malformed throws instead of falling back to the project.
PackShareFields pack_share_fields(const nlohmann::json& payload) {
  PackShareFields out{text_member(payload, "project").value_or(""), text_member(payload, "version")};
  if (!modrinth::is_project_id(out.project) || (out.version && !is_version_id(*out.version)))
    throw Error(std::string(kCannotInstall));
  return out;
}

// A given version pins the install, as in "version:AbCd1234"; without one the bare project id is
// returned.
std::string pack_share_item(const nlohmann::json& payload) {
  PackShareFields fields = pack_share_fields(payload);
  return fields.version ? "version:" + *fields.version : std::move(fields.project);
}

}  // namespace tw::online
