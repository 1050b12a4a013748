#pragma once
// The game files a player picks to take out of an instance or into a new
// one (the content folders, the configuration, the options, the server
// list, worlds, screenshots), as one record and one walk: the export and
// the import both hold this choice and both go through `chosen_parts`, so a
// part added here reaches both.

#include <string>
#include <vector>

#include "record/record.hpp"

namespace tw::instance {

struct GameFileChoice {
  bool mods = false;
  bool resourcepacks = false;
  bool shaderpacks = false;
  bool config = false;
  bool options = false;
  bool servers = false;
  std::vector<std::string> worlds;
  bool screenshots = false;

  bool operator==(const GameFileChoice&) const = default;
};

// The choice's fields, by the keys the page sends, as a record that holds
// the choice (derives from it) declares them among its own:
// TW_RECORD(T, TW_REQ(format), TW_GAME_FILE_CHOICE, TW_DEF(version)).
#define TW_GAME_FILE_CHOICE                                                                                  \
  TW_REQ(mods), TW_REQ(resourcepacks), TW_REQ(shaderpacks), TW_REQ(config), TW_REQ(options), TW_REQ(servers), \
      TW_DEF(worlds), TW_REQ(screenshots)
TW_RECORD(GameFileChoice, TW_GAME_FILE_CHOICE)

// How a chosen part lies in a game folder.
enum class GamePartShape {
  content_folder,  // files the catalogue may know: mods, resource packs, shader packs
  folder,          // a tree taken as it is
  file,            // one file
  world,           // one world folder under `saves`
};

struct ChosenPart {
  GamePartShape shape = GamePartShape::folder;
  std::string path;   // in the game folder: "mods", "options.txt", "saves/{world}"
  std::string label;  // how an import's list names it: "resource packs", "servers.dat (server list)", the world
  // Mods keep sign-in data in their configuration: an export leaves files
  // named like it out of this part.
  bool holds_login_data = false;

  bool operator==(const ChosenPart&) const = default;
};

// The chosen parts, each once, in the one order both walk them: the content
// folders (mods, resource packs, shader packs), the configuration,
// options.txt, servers.dat, the worlds in the choice's order, the
// screenshots. A world whose name is not one plain component (it would
// leave `saves`, or name it) is no part.
std::vector<ChosenPart> chosen_parts(const GameFileChoice& choice);

}  // namespace tw::instance
