#pragma once
// Shares: the small JSON description of an instance's modpack or of one
// resource pack that a player sends a friend through the online service.
// A share names catalogue versions by id; no file is ever uploaded. Here:
// building one from an instance's content list, and reading a received one
// back into what an install asks the catalogue for.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/inventory.hpp"
#include "instance/meta.hpp"
#include "modrinth/records.hpp"
#include "record/record.hpp"

namespace tw::online {

inline constexpr std::string_view kOnlyModrinthPacks = "Only resource packs from Modrinth can be shared.";
inline constexpr std::string_view kCannotInstall = "This share cannot be installed.";

// What a share is made of, in listing order: enabled rows that are not the
// launcher's jars (`files::is_launcher_jar`), and then, for `what` = "pack:{file}", the row of exactly
// that file name, else every row but shader packs.
struct ShareDraft {
  bool pack = false;
  std::vector<content::ContentEntry> candidates;
};
ShareDraft share_candidates(const std::vector<content::ContentEntry>& rows, std::string_view what);

// The candidates' SHA-1 texts in order, repeats kept.
std::vector<std::string> candidate_sha1s(const ShareDraft& draft);

// The request body {kind, payload, title, to} and the titles of candidates
// the catalogue did not know. A pack share with no known resource or shader
// pack throws kOnlyModrinthPacks.
struct SharePost {
  nlohmann::json body;
  std::vector<std::string> left_out;
};
SharePost share_post(const ShareDraft& draft, const instance::InstanceMeta& meta,
                     const std::map<std::string, modrinth::Version>& known, const std::string& to);

// The command's reply {id, leftOut}: the service reply's `id` whatever its
// type, null when it has none.
nlohmann::json share_sent_reply(const nlohmann::json& service_reply, const std::vector<std::string>& left_out);

// ---- received shares ----

// One catalogue version a share names.
struct ShareEntry {
  std::string project;
  std::string version;
};
TW_RECORD(ShareEntry, TW_REQ(project), TW_REQ(version))

// A modpack's payload names its version, its mods and its resource packs;
// a pack's is one entry.
struct SharePayload {
  std::optional<std::string> minecraft;
  std::optional<std::vector<ShareEntry>> mods;
  std::optional<std::vector<ShareEntry>> packs;
};
TW_RECORD(SharePayload, TW_OPT_OMIT(minecraft), TW_OPT_OMIT(mods), TW_OPT_OMIT(packs))

// A received modpack's payload, read leniently, for a friend may send
// anything: a payload that is not an object is empty, a field of another
// type is absent, and an entry that is not an object, or a text of one that
// is not a text, reads as empty.
SharePayload read_share_payload(const nlohmann::json& payload);

// "version:{id}" for an entry whose `version` is exactly 8 ASCII letters or
// digits; none otherwise.
std::optional<std::string> modrinth_version_ref(const ShareEntry& entry);
// The references of the entries that have one, in order.
std::vector<std::string> collect_version_refs(const std::optional<std::vector<ShareEntry>>& entries);

// A received share as an install reads it.
struct ReceivedShare {
  std::string kind;  // as sent; empty when missing or not a text
  std::string title;  // "Shared" when missing or not a text
  nlohmann::json payload;  // null when missing
};
ReceivedShare read_share(const nlohmann::json& share);

// The catalogue item a "pack" share asks for: "version:{version}" when the
// payload names a version, else its project (possibly empty). A friend
// controls both and they reach catalogue addresses, so a version must be 8
// ASCII letters or digits and a project only letters, digits, "-", "_" and
// "." (not "." or ".."); anything else throws kCannotInstall.
std::string pack_share_item(const nlohmann::json& payload);

// The same two fields as read for the install, for any payload: the
// project when it is a text, else the empty text; the version when it is a
// text, else none. Checked as above.
struct PackShareFields {
  std::string project;
  std::optional<std::string> version;
};
PackShareFields pack_share_fields(const nlohmann::json& payload);

}  // namespace tw::online
