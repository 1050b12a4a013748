#pragma once
// The documents the game's version service and the Fabric meta service
// publish (version manifest, version JSON, asset index, loader list, loader
// profile), as read-only records. Only the version installer and the version
// list commands read them; nothing here is ever written back.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "record/record.hpp"

namespace tw::version {

struct ManifestEntry {
  std::string id;
  std::string type;
  std::string url;
  std::string sha1;
  std::string release_time;  // kept as published; never parsed
};
TW_RECORD(ManifestEntry, TW_REQ(id), TW_REQ(type), TW_REQ(url), TW_REQ(sha1),
          TW_REQ_AS("releaseTime", release_time))

struct Manifest {
  std::vector<ManifestEntry> versions;
};
TW_RECORD(Manifest, TW_REQ(versions))

struct OsRule {
  std::optional<std::string> name;
  std::optional<std::string> arch;
};
TW_RECORD(OsRule, TW_OPT(name), TW_OPT(arch))

struct Rule {
  std::string action;
  std::optional<OsRule> os;
  std::optional<std::map<std::string, bool>> features;
};
TW_RECORD(Rule, TW_REQ(action), TW_OPT(os), TW_OPT(features))

// One argument text, or several kept in order.
struct ArgValue {
  std::variant<std::string, std::vector<std::string>> form;
};

// The texts of `value`, used only where `rules` allow.
struct Ruled {
  std::vector<Rule> rules;
  ArgValue value;
};

// A plain argument text (always used) or a ruled one, told apart by the JSON
// value alone.
struct Argument {
  std::variant<std::string, Ruled> form;
};

}  // namespace tw::version

// The two untagged unions: each element is first held whole, then its forms
// are tried in turn; a failure of every form has one fixed text.
template <>
struct tw::record::Codec<tw::version::ArgValue> {
  static void read(Parser& p, tw::version::ArgValue& out);
  static void write(Writer& w, const tw::version::ArgValue& v);
};
template <>
struct tw::record::Codec<tw::version::Argument> {
  static void read(Parser& p, tw::version::Argument& out);
  static void write(Writer& w, const tw::version::Argument& v);
};

namespace tw::version {

struct Arguments {
  std::vector<Argument> game;
  std::vector<Argument> jvm;
};
TW_RECORD(Arguments, TW_DEF(game), TW_DEF(jvm))

struct FileRef {
  std::optional<std::string> id;
  std::optional<std::string> path;
  std::string sha1;
  std::uint64_t size = 0;
  std::string url;
};
TW_RECORD(FileRef, TW_OPT(id), TW_OPT(path), TW_REQ(sha1), TW_REQ(size), TW_REQ(url))

struct VersionDownloads {
  FileRef client;
};
TW_RECORD(VersionDownloads, TW_REQ(client))

struct LibraryDownloads {
  std::optional<FileRef> artifact;
  // Further jars of the library by classifier ("natives-linux", "sources").
  std::optional<std::map<std::string, FileRef>> classifiers;
};
TW_RECORD(LibraryDownloads, TW_OPT(artifact), TW_OPT(classifiers))

// What of a natives jar is not unpacked: entries whose names begin with one
// of these ("META-INF/").
struct ExtractRules {
  std::vector<std::string> exclude;
};
TW_RECORD(ExtractRules, TW_DEF(exclude))

struct Library {
  std::string name;
  std::optional<LibraryDownloads> downloads;
  std::optional<std::vector<Rule>> rules;
  std::optional<std::string> url;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  // Older version files (up to 1.18) give the native code this way: per
  // system name ("linux", "windows", "osx") the classifier of its jar,
  // "${arch}" standing for the word size, unpacked into the natives folder.
  std::optional<std::map<std::string, std::string>> natives;
  std::optional<ExtractRules> extract;
};
TW_RECORD(Library, TW_REQ(name), TW_OPT(downloads), TW_OPT(rules), TW_OPT(url), TW_OPT(sha1),
          TW_OPT(size), TW_OPT(natives), TW_OPT(extract))

struct JavaVersion {
  std::uint32_t major_version = 0;
};
TW_RECORD(JavaVersion, TW_REQ_AS("majorVersion", major_version))

struct VersionJson {
  std::string id;
  std::string main_class;
  Arguments arguments;
  FileRef asset_index;
  VersionDownloads downloads;
  std::vector<Library> libraries;
  std::optional<JavaVersion> java_version;
  std::string type;
};
TW_RECORD(VersionJson, TW_REQ(id), TW_REQ_AS("mainClass", main_class), TW_DEF(arguments),
          TW_REQ_AS("assetIndex", asset_index), TW_REQ(downloads), TW_REQ(libraries),
          TW_OPT_AS("javaVersion", java_version), TW_REQ(type))

struct AssetObject {
  std::string hash;
  std::uint64_t size = 0;
};
TW_RECORD(AssetObject, TW_REQ(hash), TW_REQ(size))

struct AssetIndex {
  std::map<std::string, AssetObject> objects;
};
TW_RECORD(AssetIndex, TW_REQ(objects))

struct LoaderInfo {
  std::string version;
  bool stable = false;
};
TW_RECORD(LoaderInfo, TW_REQ(version), TW_REQ(stable))

struct LoaderEntry {
  LoaderInfo loader;
};
TW_RECORD(LoaderEntry, TW_REQ(loader))

struct LoaderProfile {
  std::string id;
  std::string main_class;
  Arguments arguments;
  std::vector<Library> libraries;
};
TW_RECORD(LoaderProfile, TW_REQ(id), TW_REQ_AS("mainClass", main_class), TW_DEF(arguments),
          TW_REQ(libraries))

// The one read per document; each is a pure function of the bytes.
Manifest read_manifest(std::string_view bytes);
VersionJson read_version_json(std::string_view bytes);
AssetIndex read_asset_index(std::string_view bytes);
std::vector<LoaderEntry> read_loader_list(std::string_view bytes);
LoaderProfile read_loader_profile(std::string_view bytes);

}  // namespace tw::version
