import { describe, expect, it } from "vitest";
import type { FailureClass } from "./host/records";
import { explainFailure, failureIn, Refusal } from "./failure";

describe("the launcher's own failures told to a player", () => {
  it.each<[string, FailureClass, string]>([
    ["no Temurin 25 JRE for linux x64", { kind: "no_java", java: "25", system: "linux x64" }, "Adoptium has no Java 25 for this computer (linux x64), so the launcher cannot download it. Try again later."],
    [
      "read /home/u/.local/share/TarnwickClient/versions/1.21.1/1.21.1.jar: Not a zip archive",
      { kind: "not_a_zip", version: "1.21.1", file: "1.21.1.jar" },
      "The game's file 1.21.1.jar is damaged, so it cannot be read. Repair an instance of Minecraft 1.21.1 to download it again.",
    ],
    ["read /home/u/Downloads/Faithful.zip: Not a zip archive", { kind: "not_a_zip", file: "Faithful.zip" }, "Faithful.zip is not a zip file, or it is damaged, so it cannot be read."],
    [
      "unknown Minecraft version 9.99",
      { kind: "unknown_version", version: "9.99" },
      "Minecraft 9.99 is not in the game's version list, so it cannot be installed. Choose a version from the list, or update the launcher if that version is new.",
    ],
    [
      "GET https://piston-meta.mojang.com/mc/game/version_manifest_v2.json: Failed to connect to piston-meta.mojang.com port 443 after 0 ms: Couldn't connect to server",
      { kind: "unreachable", host: "piston-meta.mojang.com" },
      "Could not reach piston-meta.mojang.com. Check your internet connection, then try again.",
    ],
  ])("%s", (text, failure, sentence) => {
    expect(explainFailure(text, failure)).toEqual({ sentence, detail: text });
    // A refusal carries its kind with its text, to wherever it is shown.
    const refused = new Refusal(text, failure);
    expect(refused.message).toBe(text);
    expect(explainFailure(refused.message, failureIn(refused))).toEqual({ sentence, detail: text });
  });

  it.each(["Close the game before updating mods.", "read /data/instances/b/Pack.zip: Not a zip archive"])("leaves %j, given no kind, as it is", (text) => {
    expect(explainFailure(text, null)).toBeNull();
    expect(failureIn(text)).toBeNull();
  });

  it("words a text by the kind it came with, never by a kind another text had", () => {
    const text = "GET https://a.example/x: Could not resolve host: a.example";
    expect(explainFailure(text, { kind: "unreachable", host: "a.example" })?.sentence).toBe("Could not reach a.example. Check your internet connection, then try again.");
    expect(explainFailure(text, null)).toBeNull();
  });
});
