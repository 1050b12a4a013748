/*
 * Checks, stores and reads back the style choice of each slot, and gives `Source` its tagged JSON
 * form. `set_studio_choice` validates first, then loads the whole map, changes one entry and
 * replaces the file, so a refused choice leaves the disk untouched. `validate_source` sends a pack
 * to the file name test and an own look to `validate_look`, which leaves the colour to
 * `parse_colour`. The codec at the end is what `read_json` and `write_json` use for each source in
 * the map.
 */
#include "studio/choices.hpp"

#include <utility>

#include "base/error.hpp"
#include "base/text.hpp"
#include "files/atomic_write.hpp"
#include "files/record_file.hpp"
#include "platform/fs.hpp"
#include "record/json_value.hpp"
#include "studio/things.hpp"

namespace tw::studio {
namespace {

// Needs two digits at `at` that were already checked, as a bad digit has a negative value. "7f"
// gives 7 * 16 + 15 = 127.
std::uint8_t byte_at(std::string_view digits, std::size_t at) {
  return static_cast<std::uint8_t>(text::hex_digit_value(digits[at]) * 16 + text::hex_digit_value(digits[at + 1]));
}

bool is_look_word(std::string_view word) { return word == "clear" || word == "small" || word == "low"; }

// "plain" must stand alone: it is not a look word, so "plain low" is refused, as is an empty look.
// Repeated words pass.
void validate_look(const OwnSource& own) {
  if (own.look != "plain") {
    // Split at every single space, so a leading, trailing or doubled space
    // leaves an empty word, which is no look.
    std::string_view rest = own.look;
    while (true) {
      const auto space = rest.find(' ');
      // Tested before the loop can end, so the last word is checked too. In "small low" the space
      // is at 5, "small" passes, six characters go, and "low" is then taken whole.
      if (!is_look_word(rest.substr(0, space))) throw Error(fmt::format("unknown look \"{}\"", own.look));
      if (space == std::string_view::npos) break;
      rest.remove_prefix(space + 1);
    }
  }
  // The colour itself is not needed; the call is made for its exceptions.
  if (own.colour) parse_colour(*own.colour);
}

// Whatever is not `OwnSource` counts as "pack", so a third kind needs a change here as well as in
// the reader.
template <class S>
constexpr std::string_view kind_of() {
  return std::is_same_v<S, OwnSource> ? "own" : "pack";
}

}  // namespace

Rgb parse_colour(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('#')) digits.remove_prefix(1);
  const std::string context = fmt::format("not a colour: {}", text);
  // The length comes first, so `byte_at` never reads past the end. "#7f00ff" gives 127, 0, 255;
  // "##12345" has six characters left after one "#" and fails on the second.
  if (digits.size() != 6) throw Error(context);
  for (const char c : digits)
    if (text::hex_digit_value(c) < 0) throw Error("invalid digit found in string").add_context(context);
  return {byte_at(digits, 0), byte_at(digits, 2), byte_at(digits, 4)};
}

void validate_source(const Source& source) {
  if (const auto* pack = std::get_if<PackSource>(&source.form)) {
    // 40 hexadecimal digits are the length of a SHA-1, and a name made of them can hold no dot or
    // path separator.
    bool ok = pack->file.size() == 40;
    for (const char c : pack->file) ok = ok && text::hex_digit_value(c) >= 0;
    if (!ok) throw Error("not a pack file name");
    return;
  }
  validate_look(std::get<OwnSource>(source.form));
}

Choices load_studio_choices(const std::filesystem::path& data_dir) {
  try {
    return record::read_json<Choices>(files::read_record_file(data_dir / kChoicesFile));
  } catch (const std::exception&) {
    return {};
  }
}

Choices set_studio_choice(const std::filesystem::path& data_dir, std::string_view slot,
                          const std::optional<Source>& source) {
  // The result is dropped. The call stands first so that a slot it refuses stops the change before
  // the file is read or written.
  find_studio_thing(slot);
  if (source) validate_source(*source);
  Choices choices = load_studio_choices(data_dir);
  if (source)
    choices.insert_or_assign(std::string(slot), *source);
  else
    choices.erase(std::string(slot));
  platform::create_directories(data_dir);
  files::write_atomic(data_dir / kChoicesFile, record::write_json(choices, record::Style::pretty));
  return choices;
}

StudioState studio_slots(const std::filesystem::path& data_dir) {
  StudioState state;
  for (const auto& thing : studio_things()) state.slots.push_back({thing.id, thing.label, thing.group, thing.looks});
  state.choices = load_studio_choices(data_dir);
  return state;
}

}  // namespace tw::studio

namespace tw::record {

using studio::OwnSource;
using studio::PackSource;
using studio::Source;

// The tag may come after the fields, so the other members are held until the
// object ends and then read as the tagged kind's record, in document order
// and with repeated keys kept, so the record's own messages apply.
void Codec<Source>::read(Parser& p, Source& out) {
  if (p.peek_ws() != '{') p.invalid_type("internally tagged enum Source");
  p.enter();
  p.eat();
  std::optional<std::string> kind;
  std::string held = "{";
  bool first = true;
  std::string key;
  while (p.next_key(first, key)) {
    p.colon();
    if (key == "kind") {
      // Checked here because `kind` is not copied into `held`, so the record's reader could not
      // see the repeat.
      if (kind) p.fail("duplicate field `kind`");
      if (p.peek_ws() != '"') p.invalid_type("variant identifier");
      p.eat();
      std::string name = p.string_after_quote();
      if (name != "own" && name != "pack") p.fail(fmt::format("unknown variant `{}`, expected `own` or `pack`", name));
      kind = std::move(name);
      continue;
    }
    nlohmann::json value;
    read_any(p, value);
    // More than the opening brace means a member is already there. `{"look":"low","kind":"own"}`
    // leaves `{"look":"low"}` in `held`.
    if (held.size() > 1) held += ',';
    escape_string(held, key);
    held += ':';
    held += to_text(value);
  }
  p.end_object();
  p.leave();
  if (!kind) p.fail("missing field `kind`");
  held += '}';
  try {
    // Positions are off because they would count within `held` and not within the document; the
    // catch below reports the message through the outer parser.
    if (*kind == "own")
      out.form = read_json<OwnSource>(held, {.positions = false});
    else
      out.form = read_json<PackSource>(held, {.positions = false});
  } catch (const Error& e) {
    p.fail(e.message());
  }
}

void Codec<Source>::write(Writer& w, const Source& v) {
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        w.begin_object();
        w.key("kind");
        w.string(studio::kind_of<S>());
        for_each_field(Codec<S>::fields(), [&](const auto& f, std::size_t) {
          w.key(f.key);
          encode(w, s.*(f.member));
        });
        w.end_object();
      },
      v.form);
}

}  // namespace tw::record
