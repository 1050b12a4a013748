#pragma once
// Every outside base address the launcher talks to, in one record. The
// defaults are the real services; tests point each one at a local fake.

#include <string>

#include "http/online.hpp"

namespace tw::http {

struct Endpoints {
  // Game versions: the manifest's full address, and the asset store base.
  std::string version_manifest = "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json";
  std::string asset_store = "https://resources.download.minecraft.net";
  // Fabric meta ("/v2", no trailing slash) and Maven (trailing slash).
  std::string fabric_meta = "https://meta.fabricmc.net/v2";
  std::string fabric_maven = "https://maven.fabricmc.net/";
  // Java runtimes.
  std::string adoptium = "https://api.adoptium.net";
  // The catalogue ("/v2", no trailing slash).
  std::string modrinth = "https://api.modrinth.com/v2";
  // Sign-in chain.
  std::string microsoft_login = "https://login.microsoftonline.com";
  std::string xbox_user = "https://user.auth.xboxlive.com";
  std::string xsts = "https://xsts.auth.xboxlive.com";
  std::string minecraft_services = "https://api.minecraftservices.com";
  std::string session_server = "https://sessionserver.mojang.com";
  // The official skin texture host: a current skin is fetched only from an
  // address that begins with this and "/".
  std::string skin_textures = "https://textures.minecraft.net";
  // The product's own online service (TARNWICK_ONLINE overrides it at run time).
  std::string online{kOnlineBaseUrl};
  // The launcher's update feed (the `update_repo` setting overrides it).
  std::string update_feed = "https://updates.tarnwick.net";
  std::string spotify_embed = "https://open.spotify.com";
  // The product's web site (no trailing slash): the Discord application
  // document, the presence picture and the home page behind its button.
  std::string site = "https://tarnwick.net";
};

}  // namespace tw::http
