import { describe, expect, it } from "vitest";
import { explainFailure } from "./failure";

describe("the launcher's own failures told to a player", () => {
  it.each([
    [
      "no Temurin 25 JRE for linux x64",
      "Adoptium has no Java 25 for this computer (linux x64), so the launcher cannot download it. Try again later.",
    ],
    [
      "read /home/u/.local/share/TarnwickClient/versions/1.21.1/1.21.1.jar: Not a zip archive",
      "The game's file 1.21.1.jar is damaged, so it cannot be read. Repair an instance of Minecraft 1.21.1 to download it again.",
    ],
    ["read /home/u/Downloads/Faithful.zip: Not a zip archive", "Faithful.zip is not a zip file, or it is damaged, so it cannot be read."],
    [
      "GET https://piston-meta.mojang.com/mc/game/version_manifest_v2.json: Failed to connect to piston-meta.mojang.com port 443 after 0 ms: Couldn't connect to server",
      "Could not reach piston-meta.mojang.com. Check your internet connection, then try again.",
    ],
  ])("%s", (text, sentence) => {
    expect(explainFailure(text)).toEqual({ sentence, detail: text });
  });

  it.each(["Close the game before updating mods.", "read /data/instances/a/tarnwick.json: No such file or directory"])("leaves %j as it is", (text) => {
    expect(explainFailure(text)).toBeNull();
  });
});
