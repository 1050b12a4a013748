import { describe, expect, it } from "vitest";
import { explainNetworkError } from "./netErrors";

describe("network failures told to a player", () => {
  it.each([
    [
      "download failed: https://resources.download.minecraft.net/f6/f6a1: Failed to connect to resources.download.minecraft.net port 443 after 0 ms: Couldn't connect to server",
      "Could not reach resources.download.minecraft.net. Check your internet connection, then try again.",
    ],
    ["download failed: https://piston-data.mojang.com/v1/x.jar: Empty reply from server", "The connection to piston-data.mojang.com broke off. Try again in a moment."],
    [
      "https://meta.fabricmc.net/v2/versions/loader/9.9/0.1/profile/json: HTTP status client error (404 Not Found) for url (https://meta.fabricmc.net/v2/versions/loader/9.9/0.1/profile/json)",
      "meta.fabricmc.net does not have what the launcher asked for (404 Not Found). It may have moved; try again later.",
    ],
    ["request failed: https://api.modrinth.com/v2/search: HTTP status server error (503 Service Unavailable) for url (https://api.modrinth.com/v2/search)", "There is a problem at api.modrinth.com right now (503 Service Unavailable). Try again in a few minutes."],
    ["Could not resolve host: api.modrinth.com", "Could not reach the server. Check your internet connection, then try again."],
    ["download failed: https://a.example/x: Timeout was reached", "No answer came from a.example in time. Check your internet connection, then try again."],
  ])("%s", (text, sentence) => {
    expect(explainNetworkError(text)).toEqual({ sentence, detail: text });
  });

  it.each(["Close the game before updating mods.", "The folder is gone.", ""])("leaves %j without a sentence", (text) => {
    expect(explainNetworkError(text)).toBeNull();
  });
});
