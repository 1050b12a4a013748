/*
 * Turns a choice's flags and world names into one flat list by walking two constant tables with
 * the worlds in between, so the order of the table rows, not of the flags, decides the order of
 * the result.
 */
#include "instance/file_choice.hpp"

#include "files/data_dir.hpp"

namespace tw::instance {

namespace {

struct Part {
  // Ties the row to its flag, read as `choice.*part.member`; a flag without a row in either table
  // never yields a part.
  bool GameFileChoice::*member;
  GamePartShape shape;
  const char* path;
  const char* label;
  bool holds_login_data;
};

// Every part but the worlds, which are one per name; in walking order.
constexpr Part kBefore[] = {
    {&GameFileChoice::mods, GamePartShape::content_folder, "mods", "mods", false},
    {&GameFileChoice::resourcepacks, GamePartShape::content_folder, "resourcepacks", "resource packs", false},
    {&GameFileChoice::shaderpacks, GamePartShape::content_folder, "shaderpacks", "shader packs", false},
    {&GameFileChoice::config, GamePartShape::folder, "config", "config files", true},
    {&GameFileChoice::options, GamePartShape::file, "options.txt", "options.txt (game settings and key binds)", false},
    {&GameFileChoice::servers, GamePartShape::file, "servers.dat", "servers.dat (server list)", false},
};
constexpr Part kAfter[] = {
    {&GameFileChoice::screenshots, GamePartShape::folder, "screenshots", "screenshots", false},
};

void add_chosen(std::vector<ChosenPart>& out, const GameFileChoice& choice, const Part& part) {
  if (choice.*part.member) out.push_back({part.shape, part.path, part.label, part.holds_login_data});
}

}  // namespace

std::vector<ChosenPart> chosen_parts(const GameFileChoice& choice) {
  std::vector<ChosenPart> out;
  for (const Part& part : kBefore) add_chosen(out, choice, part);
  for (const std::string& world : choice.worlds) {
    // The name is appended to "saves/" below, so one like "../mods" is dropped without an error
    // and the remaining worlds still go through.
    if (!files::is_plain_component(world)) continue;
    out.push_back({GamePartShape::world, "saves/" + world, world, false});
  }
  for (const Part& part : kAfter) add_chosen(out, choice, part);
  return out;
}

}  // namespace tw::instance
